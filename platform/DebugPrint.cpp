#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

std::uint32_t g_dwPrintFlags = kDiagnosticFlag;

namespace {

// The sink and its context, changed and used only under sinkMutex. The mutex
// is recursive so that a sink may set another sink without a deadlock.
std::recursive_mutex sinkMutex;
DiagnosticSink currentSink = nullptr;
void* currentContext = nullptr;

// Whether this thread is inside a call of the sink; a dPrint call made from
// there goes to standard error instead of into the sink again.
thread_local bool insideSink = false;

class InsideSink
{
public:
    InsideSink() { insideSink = true; }
    ~InsideSink() { insideSink = false; }
    InsideSink(InsideSink const&) = delete;
    InsideSink& operator=(InsideSink const&) = delete;
};

__attribute__((format(printf, 1, 0))) void PrintToStandardError(const char* format, va_list args)
{
    // A diagnostic that cannot be written to standard error has nowhere left
    // to be reported; the result is not consulted.
    std::vfprintf(stderr, format, args);
}

// Hands text[0, length) to the sink one line at a time, without the newlines.
// text[length] is a NUL byte; each newline is overwritten by one in turn.
void DeliverLines(DiagnosticSink sink, void* context, int level, char* text, std::size_t length)
{
    std::size_t start = 0;
    while (start < length) {
        auto const* newline = static_cast<char const*>(std::memchr(text + start, '\n', length - start));
        std::size_t const end = newline != nullptr ? static_cast<std::size_t>(newline - text) : length;
        text[end] = '\0';
        sink(context, level, text + start, end - start);
        start = end + 1;
    }
}

} // namespace

void SetDiagnosticSink(DiagnosticSink sink, void* context)
{
    std::lock_guard<std::recursive_mutex> lock(sinkMutex);
    currentSink = sink;
    currentContext = context;
}

void dPrint(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (insideSink) {
        PrintToStandardError(format, args);
        va_end(args);
        return;
    }

    std::unique_lock<std::recursive_mutex> lock(sinkMutex);
    DiagnosticSink const sink = currentSink;
    void* const context = currentContext;
    if (sink == nullptr) {
        lock.unlock();
        PrintToStandardError(format, args);
        va_end(args);
        return;
    }

    char small[512];
    std::unique_ptr<char[]> large;
    char* text = small;
    std::size_t length = 0;
    va_list firstTry;
    va_copy(firstTry, args);
    int const needed = std::vsnprintf(small, sizeof small, format, firstTry);
    va_end(firstTry);
    if (needed < 0) {
        length = std::strlen(format);
        large = std::make_unique<char[]>(length + 1);
        std::memcpy(large.get(), format, length + 1);
        text = large.get();
    } else {
        length = static_cast<std::size_t>(needed);
        if (length >= sizeof small) {
            large = std::make_unique<char[]>(length + 1);
            std::vsnprintf(large.get(), length + 1, format, args);
            text = large.get();
        }
    }
    va_end(args);

    InsideSink const inside;
    DeliverLines(sink, context, level, text, length);
}
