#ifndef VYR_PLATFORM_DEBUGPRINT_H
#define VYR_PLATFORM_DEBUGPRINT_H

#include <cstddef>
#include <cstdint>

// Diagnostic output of the runtime library.
//
// Library code prints a diagnostic only while bit 0x10 of g_dwPrintFlags is
// set, and always at level 16:
//
//     if (g_dwPrintFlags & 0x10) dPrint(16, "...", ...);
//
// Every diagnostic of the libraries is one line that ends with a newline.
// The bit is set by default, so a user sees the diagnostics. By default
// dPrint writes to standard error and never to standard output, which
// belongs to the tool's own console text. A program that keeps a log of its
// own (a server) hands the diagnostics to it instead through
// SetDiagnosticSink below.

extern std::uint32_t g_dwPrintFlags;

// Level of every diagnostic of the INI library.
constexpr int kDiagnosticLevel = 16;
// Bit of g_dwPrintFlags that switches the INI library's diagnostics on.
constexpr std::uint32_t kDiagnosticFlag = 0x10;

// printf-style output of a diagnostic: to the sink when one is set, to
// standard error otherwise. The level is passed on to the sink and does not
// filter anything.
void dPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives one line of diagnostic text.
//
// `line` is the line without its newline; `length` is its number of bytes,
// and line[length] is a terminating NUL byte. `level` is the
// level passed to dPrint (16 for every diagnostic of the libraries).
// `context` is the pointer given to SetDiagnosticSink, passed on untouched.
// `line` is valid only during the call: copy what is kept.
//
// Each dPrint call is formatted once and cut at each newline; every line of
// it is one call of the sink, in order. Standard error would have received
// exactly these lines, each followed by a newline, except that a text that
// does not end with a newline still gives its last piece as a line, and
// that an empty text gives no call. So each diagnostic of the libraries
// reaches the sink as one call. A format that cannot be formatted
// (vsnprintf fails) is delivered as it stands, unformatted.
using DiagnosticSink = void (*)(void* context, int level, const char* line, std::size_t length);

// Sends every later dPrint call to `sink` with `context`, instead of to
// standard error; a null `sink` sends them to standard error again.
//
// A program usually sets it once at start-up, before its other threads use
// the libraries. It may be changed at any time; a change applies to every
// dPrint call that starts after SetDiagnosticSink returns.
//
// While a sink is set, dPrint writes nothing to standard error, with one
// exception: a dPrint call made from inside the sink (directly, or through
// any library function the sink uses) goes to standard error, so that a
// sink that fails while logging cannot recurse.
//
// The flags keep their meaning: library code calls dPrint only while bit
// 0x10 of g_dwPrintFlags is set, so clearing the bit silences the sink as
// it silences standard error. dPrint itself delivers every call it gets.
//
// Threads: the sink is called on the thread that called dPrint, one call
// at a time: calls from several threads are serialised, so the sink needs
// no locking of its own for that. When SetDiagnosticSink returns, no call
// of the previous sink is running any more on another thread (it waits for
// one that is), and none starts later: its context may then be released.
// The sink may call SetDiagnosticSink itself; the change applies from the
// next dPrint call on.
void SetDiagnosticSink(DiagnosticSink sink, void* context);

#endif
