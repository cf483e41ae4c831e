#ifndef VYR_PLATFORM_DEBUGPRINT_H
#define VYR_PLATFORM_DEBUGPRINT_H

#include <cstdint>

// Diagnostic output of the runtime library.
//
// Library code prints a diagnostic only while bit 0x10 of g_dwPrintFlags is
// set, and always at level 16:
//
//     if (g_dwPrintFlags & 0x10) dPrint(16, "...", ...);
//
// The bit is set by default, so a user sees the diagnostics. dPrint writes to
// standard error and never to standard output, which belongs to the tool's
// own console text.

extern std::uint32_t g_dwPrintFlags;

// Level of every diagnostic of the INI library.
constexpr int kDiagnosticLevel = 16;
// Bit of g_dwPrintFlags that switches the INI library's diagnostics on.
constexpr std::uint32_t kDiagnosticFlag = 0x10;

// printf-style output of a diagnostic to standard error. The level is
// accepted for the callers' sake and does not filter anything.
void dPrint(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
