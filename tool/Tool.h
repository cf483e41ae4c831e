#ifndef VYR_TOOL_TOOL_H
#define VYR_TOOL_TOOL_H

// One run of VyrOpcUaAuth on its command line:
//
//     VyrOpcUaAuth configFile -c|-p|-a|-r|-d|-l|-v|-L|-U|-S [operands]
//
// The run's steps: parse the command line (and take the password operand out
// of it), read the configuration, find and lock the credentials file, load
// the store, run the action's function, and record the outcome in the audit
// trail. Prints the outcome on standard output and returns the exit status: 0
// when the action succeeded, 1 on every failure. The password operand is
// wiped from `argv` as soon as it has been copied.
//
// Unless the build defines VYR_FREE_AT_EXIT (sanitizer and fuzzing builds),
// the loaded store is not freed: the process is to end right after the call.
int RunTool(int argc, char** argv);

// After a write to standard output failed with `error`: when that is EPIPE,
// the reader of the output is gone, and the run ends by SIGPIPE, as the
// writer of a pipeline does. main ignores the signal otherwise, so that a
// standard error whose reader is gone cannot end a run between its save and
// its audit record.
void EndWhenOutputReaderGone(int error);

#endif
