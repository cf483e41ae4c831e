#ifndef VYR_TOOL_TOOL_H
#define VYR_TOOL_TOOL_H

// One run of VyrOpcUaAuth on its command line:
//
//     VyrOpcUaAuth configFile -c|-p|-a|-r|-d|-l [operands]
//
// Prints the outcome on standard output and returns the exit status: 0 when
// the action succeeded, 1 on every failure. The password operand of -c and -p
// is wiped from `argv` as soon as it has been copied.
int RunTool(int argc, char** argv);

#endif
