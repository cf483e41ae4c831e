#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using VyrTest::ProcessResult;
using VyrTest::RunProcess;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// What a sink received: one "<level>|<line>" entry per call.
struct Received
{
    std::vector<std::string> lines;
};

void Record(void* context, int level, const char* line, std::size_t length)
{
    auto* received = static_cast<Received*>(context);
    EXPECT_EQ(line[length], '\0');
    received->lines.push_back(std::to_string(level) + "|" + std::string(line, length));
}

// Sets a sink for one scope and sends the diagnostics to standard error
// again at its end.
class ScopedSink
{
public:
    ScopedSink(DiagnosticSink sink, void* context) { SetDiagnosticSink(sink, context); }
    ~ScopedSink() { SetDiagnosticSink(nullptr, nullptr); }
    ScopedSink(ScopedSink const&) = delete;
    ScopedSink& operator=(ScopedSink const&) = delete;
};

void ReadMissingFile(std::string const& path)
{
    bool ok = true;
    Vyr::Ini::IniReader reader(path, ok);
    EXPECT_FALSE(ok);
}

// The same failures in two real processes: one with the default output, one
// with a sink. The sink's lines, each with its newline, are exactly what the
// first process wrote to standard error, and the second wrote nothing there.
TEST(DiagnosticSinkTest, SinkReceivesExactlyTheLinesOfStandardError)
{
    TempDir dir;
    WriteFile(dir.File("structure.ini"), "[ADMIN]\r\nnot a key line\r\n");

    ProcessResult const plain = RunProcess(VYR_CHILD_PATH, {"stderr", dir.Path()}, dir.Path());
    ProcessResult const routed = RunProcess(VYR_CHILD_PATH, {"sink", dir.Path()}, dir.Path());
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(routed.exitCode, 0) << routed.err;
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(routed.err, "");

    // Each failure printed something, so the comparison below compares lines.
    std::string const structure = "Invalid structure in INI file '" + dir.File("structure.ini") + "' on line 2.\n";
    EXPECT_NE(plain.err.find("'" + dir.File("missing.ini") + "'"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find(std::string(200, 'f') + ".ini'"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find(structure + structure), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("no-such-directory"), std::string::npos) << plain.err;

    std::string rebuilt;
    std::istringstream records(routed.out);
    for (std::string record; std::getline(records, record);) {
        ASSERT_EQ(record.compare(0, 3, "16 "), 0) << record;
        rebuilt += record.substr(3) + "\n";
    }
    EXPECT_EQ(rebuilt, plain.err);
}

// How the text of one dPrint call is cut into the sink's lines.
TEST(DiagnosticSinkTest, OneCallIsCutAtEachNewline)
{
    std::string const longText(3000, 'x');
    struct
    {
        char const* name;
        std::function<void()> print;
        std::vector<std::string> lines;
    } const cases[] = {
        {"one line",
         [] { dPrint(16, "Missing configuration file '%s'.\n", "a.ini"); },
         {"16|Missing configuration file 'a.ini'."}},
        {"level passed on", [] { dPrint(3, "x\n"); }, {"3|x"}},
        {"two lines", [] { dPrint(16, "first\nsecond\n"); }, {"16|first", "16|second"}},
        {"empty line between", [] { dPrint(16, "a\n\nb\n"); }, {"16|a", "16|", "16|b"}},
        {"newline alone", [] { dPrint(16, "\n"); }, {"16|"}},
        {"no newline at the end", [] { dPrint(16, "a\nrest"); }, {"16|a", "16|rest"}},
        {"empty text", [] { dPrint(16, "%s", ""); }, {}},
        {"longer than the stack buffer", [&] { dPrint(16, "<%s>\n", longText.c_str()); }, {"16|<" + longText + ">"}},
    };
    for (auto const& row : cases) {
        Received received;
        testing::internal::CaptureStderr();
        {
            ScopedSink const sink(Record, &received);
            row.print();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << row.name;
        EXPECT_EQ(received.lines, row.lines) << row.name;
    }
}

// Clearing the flag bit silences the library whether or not a sink is set;
// without a sink the diagnostics go to standard error again.
TEST(DiagnosticSinkTest, FlagsGateTheSinkAndNoSinkMeansStandardError)
{
    TempDir dir;
    std::string const path = dir.File("missing.ini");
    std::string const line = "Missing configuration file '" + path + "'.";
    Received received;

    std::uint32_t const saved = g_dwPrintFlags;
    testing::internal::CaptureStderr();
    {
        ScopedSink const sink(Record, &received);
        g_dwPrintFlags = ~kDiagnosticFlag;
        ReadMissingFile(path);
        g_dwPrintFlags = saved;
        ReadMissingFile(path);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(received.lines, std::vector<std::string>{"16|" + line});

    testing::internal::CaptureStderr();
    ReadMissingFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");
    EXPECT_EQ(received.lines.size(), 1u);
}

// A sink that prints a diagnostic itself, and one that replaces itself: the
// inner diagnostic goes to standard error instead of round again, and the
// replacement applies from the next call on.
TEST(DiagnosticSinkTest, CallsFromInsideTheSink)
{
    struct Context
    {
        Received received;
        int calls = 0;
    } context;
    auto printing = [](void* raw, int level, const char* line, std::size_t length) {
        auto* c = static_cast<Context*>(raw);
        ++c->calls;
        dPrint(16, "inside %d\n", c->calls);
        Record(&c->received, level, line, length);
        if (c->calls == 2)
            SetDiagnosticSink(Record, &c->received);
    };

    testing::internal::CaptureStderr();
    {
        ScopedSink const sink(printing, &context);
        dPrint(16, "one\n");
        dPrint(16, "two\n");
        dPrint(16, "three\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "inside 1\ninside 2\n");
    EXPECT_EQ(context.calls, 2);
    EXPECT_EQ(context.received.lines, (std::vector<std::string>{"16|one", "16|two", "16|three"}));
}

// Calls from several threads reach the sink one at a time and whole, and
// SetDiagnosticSink waits for a call that is running.
TEST(DiagnosticSinkTest, ThreadsAreSerialisedAndAChangeWaitsForARunningCall)
{
    struct Context
    {
        std::atomic<int> active{0};
        std::atomic<bool> overlapped{false};
        std::vector<std::string> lines; // written without a lock of its own
    } context;
    auto counting = [](void* raw, int /*level*/, const char* line, std::size_t length) {
        auto* c = static_cast<Context*>(raw);
        if (c->active.fetch_add(1) != 0)
            c->overlapped = true;
        c->lines.emplace_back(line, length);
        std::this_thread::yield();
        c->active.fetch_sub(1);
    };
    constexpr int kThreads = 4;
    constexpr int kCalls = 500;
    {
        ScopedSink const sink(counting, &context);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kCalls; ++i)
                    dPrint(16, "thread %d call %d\nsecond line\n", t, i);
            });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_FALSE(context.overlapped);
    ASSERT_EQ(context.lines.size(), 2u * kThreads * kCalls);
    for (std::size_t i = 0; i < context.lines.size(); i += 2) {
        EXPECT_EQ(context.lines[i].compare(0, 7, "thread "), 0) << context.lines[i];
        EXPECT_EQ(context.lines[i + 1], "second line");
    }

    // A call held inside the sink: the change waits until it has returned.
    struct Blocking
    {
        std::promise<void> entered;
        std::promise<void> release;
    } blocking;
    auto held = [](void* raw, int, const char*, std::size_t) {
        auto* b = static_cast<Blocking*>(raw);
        b->entered.set_value();
        b->release.get_future().wait();
    };
    SetDiagnosticSink(held, &blocking);
    std::thread printer([] { dPrint(16, "held\n"); });
    blocking.entered.get_future().wait();
    std::atomic<bool> changed{false};
    std::thread changer([&] {
        SetDiagnosticSink(nullptr, nullptr);
        changed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(changed) << "SetDiagnosticSink returned while the sink was still running";
    blocking.release.set_value();
    printer.join();
    changer.join();
    EXPECT_TRUE(changed);
}

} // namespace
