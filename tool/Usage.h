#ifndef VYR_TOOL_USAGE_H
#define VYR_TOOL_USAGE_H

// Prints the usage text, followed by an empty line, on standard output.
void PrintUsage();

// Prints the version and the fingerprint of the encoding settings on
// standard output:
//
//     VyrOpcUaAuth 1.1.0
//     Encoding fingerprint: LNLIEEMJ
void PrintVersion();

#endif
