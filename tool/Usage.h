#ifndef VYR_TOOL_USAGE_H
#define VYR_TOOL_USAGE_H

// Prints the usage text, followed by an empty line, on standard output.
void PrintUsage();

#endif
