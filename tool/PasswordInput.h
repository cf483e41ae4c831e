#ifndef VYR_TOOL_PASSWORDINPUT_H
#define VYR_TOOL_PASSWORDINPUT_H

#include <string>

// Reads the password that the operand "-" stands for, into `password`.
//
// When standard input is a terminal, prompts on standard error with the
// terminal's echo off: "Password: ", and when `confirm` is true once more
// "Retype password: ", both answers to be equal. The terminal's settings are
// restored before returning, and also when a signal whose default action ends
// the process arrives during the prompt (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU,
// SIGXFSZ; one that the process ignores stays ignored): the process then ends
// by that signal. SIGTSTP, SIGTTIN and SIGTTOU restore the settings for the
// time of the stop; when the process goes on in the terminal's foreground
// (SIGCONT), the echo is off again and the prompt goes on where it was.
//
// Otherwise reads one line of standard input, up to and without its line end
// (LF or CR LF; the last line may lack it), and nothing after it; of a line
// longer than 65,536 bytes, only its first 65,537 bytes.
//
// Returns false with `password` empty after printing one line on standard
// error: "VyrOpcUaAuth: the passwords do not match.", "VyrOpcUaAuth: no
// password line on standard input." (nothing before the end of the input),
// "VyrOpcUaAuth: the password contains a NUL byte." or "VyrOpcUaAuth: cannot
// read the password: <reason>.". Every buffer that held the password is wiped
// before it is released, apart from `password` itself.
bool ReadPassword(bool confirm, std::string& password);

// Wipes the bytes of a string when it goes out of scope, so that a password
// does not stay behind in freed memory.
class ScopedWipe
{
public:
    explicit ScopedWipe(std::string& text_) : text(text_) {}
    ~ScopedWipe();
    ScopedWipe(ScopedWipe const&) = delete;
    ScopedWipe& operator=(ScopedWipe const&) = delete;

private:
    std::string& text;
};

#endif
