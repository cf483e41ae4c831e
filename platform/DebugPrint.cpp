#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstdarg>
#include <cstdio>

std::uint32_t g_dwPrintFlags = kDiagnosticFlag;

void dPrint(int /*level*/, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
