#include "tool/PasswordInput.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bytes of a password, wiped before they are released, also the old storage
// when the buffer grows.
class SecretBuffer
{
public:
    SecretBuffer() = default;
    ~SecretBuffer() { Wipe(); }
    SecretBuffer(SecretBuffer const&) = delete;
    SecretBuffer& operator=(SecretBuffer const&) = delete;

    void Append(char byte)
    {
        if (size == capacity)
            Grow();
        data[size++] = byte;
    }
    void DropLast() { data[--size] = '\0'; }
    char const* Data() const { return data.get(); }
    std::size_t Size() const { return size; }
    bool operator==(SecretBuffer const& other) const
    {
        return size == other.size && (size == 0 || std::memcmp(data.get(), other.data.get(), size) == 0);
    }

private:
    void Grow()
    {
        std::size_t const grown = capacity == 0 ? 64 : 2 * capacity;
        std::unique_ptr<char[]> fresh(new char[grown]);
        if (size > 0)
            std::memcpy(fresh.get(), data.get(), size);
        Wipe();
        data = std::move(fresh);
        capacity = grown;
    }
    void Wipe()
    {
        if (data)
            ::explicit_bzero(data.get(), capacity);
    }

    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

enum class LineResult { Line, NoLine, Failed };

// The most bytes of a line that are read: as many as the library's C
// interface takes of any argument, and one more, so that the password is
// still too long for every change. An input that never ends is then no
// reason to run out of memory.
constexpr std::size_t kLongestLine = 65536 + 1;

// Reads one line from `fd` into `line`, without its LF or CR LF, or its first
// kLongestLine bytes. A byte at a time, so that nothing after the line is
// taken from a shared input. NoLine when the input ends before its first
// byte; Failed, with `error`, when a read fails.
LineResult ReadLine(int fd, SecretBuffer& line, int& error)
{
    LineResult result = LineResult::Line;
    bool any = false;
    char byte = '\0';
    for (;;) {
        ssize_t const count = ::read(fd, &byte, 1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            result = LineResult::Failed;
            break;
        }
        if (count == 0) {
            result = any ? LineResult::Line : LineResult::NoLine;
            break;
        }
        any = true;
        if (byte == '\n') {
            if (line.Size() > 0 && line.Data()[line.Size() - 1] == '\r')
                line.DropLast();
            break;
        }
        line.Append(byte);
        if (line.Size() == kLongestLine)
            break;
    }
    ::explicit_bzero(&byte, sizeof byte);
    return result;
}

// The terminal's settings before and while its echo is off, for the signal
// handlers.
int g_terminalFd = -1;
termios g_terminalSettings;
termios g_silentSettings;

// Signals whose default action ends the process: the terminal is restored
// first, and the process then ends by the signal.
int const kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGPIPE, SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
// Signals whose default action stops the process: the terminal is restored
// for the time of the stop, and its echo turned off again when the process
// goes on.
int const kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

extern "C" void RestoreTerminalAndDie(int signalNumber)
{
    // TCSAFLUSH also drops what was typed and not yet read: a password cut
    // short must neither be echoed now nor reach the shell as a command.
    ::tcsetattr(g_terminalFd, TCSAFLUSH, &g_terminalSettings);
    ssize_t const ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    // The signal is blocked while its handler runs: it is delivered again,
    // now with its default action, as soon as the handler returns.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Turns the echo off again, when the process is in the terminal's foreground
// (continued in the background, it leaves the terminal to the shell until a
// read brings it to the foreground again).
void SilenceIfForeground()
{
    if (::tcgetpgrp(g_terminalFd) == ::getpgrp())
        ::tcsetattr(g_terminalFd, TCSANOW, &g_silentSettings);
}

extern "C" void SilenceTerminal(int)
{
    int const savedErrno = errno;
    SilenceIfForeground();
    errno = savedErrno;
}

extern "C" void RestoreTerminalAndStop(int signalNumber)
{
    int const savedErrno = errno;
    // What was typed so far stays for the rest of the line after the stop.
    ::tcsetattr(g_terminalFd, TCSANOW, &g_terminalSettings);
    // Stops here with the default action, as the signal would have without
    // the handler; a process group that no shell can continue is not
    // stopped, as by the default action.
    struct sigaction stop;
    struct sigaction handler;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(signalNumber, &stop, &handler);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigset_t previous;
    ::raise(signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, &previous);
    // Continued, or not stopped at all.
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(signalNumber, &handler, nullptr);
    SilenceIfForeground();
    errno = savedErrno;
}

// Turns the echo of the terminal `fd` off for the lifetime of the object and
// restores its settings afterwards, when one of kEndingSignals ends the
// process, and for the time that one of kStopSignals stops it; SIGCONT turns
// the echo off again. Ok() is false, with Error(), when the echo could not be
// turned off; the terminal is then as it was.
class EchoOff
{
public:
    explicit EchoOff(int fd_) : fd(fd_)
    {
        if (::tcgetattr(fd, &g_terminalSettings) != 0) {
            error = errno;
            return;
        }
        g_terminalFd = fd;
        g_silentSettings = g_terminalSettings;
        g_silentSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        InstallHandlers();
        // TCSAFLUSH drops what was typed before the prompt, which would have
        // been echoed.
        termios now;
        if (::tcsetattr(fd, TCSAFLUSH, &g_silentSettings) != 0 || ::tcgetattr(fd, &now) != 0) {
            error = errno;
        } else if ((now.c_lflag & (ECHO | ECHONL)) != 0) {
            error = ENOTSUP; // the terminal took only part of the change
        }
        if (error != 0) {
            ::tcsetattr(fd, TCSANOW, &g_terminalSettings);
            RestoreHandlers();
            return;
        }
        ok = true;
    }

    ~EchoOff()
    {
        if (!ok)
            return;
        if (::tcsetattr(fd, TCSANOW, &g_terminalSettings) != 0)
            std::fprintf(stderr, "VyrOpcUaAuth: cannot restore the terminal's settings: %s.\n", std::strerror(errno));
        RestoreHandlers();
    }

    EchoOff(EchoOff const&) = delete;
    EchoOff& operator=(EchoOff const&) = delete;

    bool Ok() const { return ok; }
    int Error() const { return error; }

private:
    static constexpr std::size_t kHandled = std::size(kEndingSignals) + std::size(kStopSignals) + 1;

    void InstallHandlers()
    {
        // While one handler runs, every other waits: none of them sees the
        // terminal half changed. SIGCONT is not held back; it only turns the
        // echo off.
        sigset_t mask;
        sigemptyset(&mask);
        for (int signalNumber : kEndingSignals)
            sigaddset(&mask, signalNumber);
        for (int signalNumber : kStopSignals)
            sigaddset(&mask, signalNumber);
        std::size_t i = 0;
        for (int signalNumber : kEndingSignals)
            Install(i++, signalNumber, RestoreTerminalAndDie, mask);
        for (int signalNumber : kStopSignals)
            Install(i++, signalNumber, RestoreTerminalAndStop, mask);
        Install(i++, SIGCONT, SilenceTerminal, mask);
    }

    void Install(std::size_t i, int signalNumber, void (*handler)(int), sigset_t const& mask)
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        action.sa_mask = mask;
        // A read cut short by a stop goes on afterwards.
        action.sa_flags = SA_RESTART;
        signals[i] = signalNumber;
        installed[i] = ::sigaction(signalNumber, nullptr, &previous[i]) == 0 &&
                       previous[i].sa_handler != SIG_IGN && // an ignored signal stays ignored
                       ::sigaction(signalNumber, &action, nullptr) == 0;
    }

    void RestoreHandlers()
    {
        for (std::size_t i = 0; i < kHandled; ++i) {
            if (installed[i])
                ::sigaction(signals[i], &previous[i], nullptr);
        }
    }

    int fd;
    bool ok = false;
    int error = 0;
    int signals[kHandled] = {};
    struct sigaction previous[kHandled];
    bool installed[kHandled] = {};
};

void PrintFailure(LineResult result, int error)
{
    if (result == LineResult::NoLine)
        std::fputs("VyrOpcUaAuth: no password line on standard input.\n", stderr);
    else
        std::fprintf(stderr, "VyrOpcUaAuth: cannot read the password: %s.\n", std::strerror(error));
}

// Shows `prompt`, reads the answer with the echo off, and ends the line that
// the echo did not end; false, with the failure said, when no line was read.
bool Ask(char const* prompt, SecretBuffer& answer)
{
    std::fputs(prompt, stderr);
    int error = 0;
    LineResult const result = ReadLine(STDIN_FILENO, answer, error);
    std::fputs("\n", stderr);
    if (result != LineResult::Line)
        PrintFailure(result, error);
    return result == LineResult::Line;
}

bool ReadFromTerminal(bool confirm, SecretBuffer& password)
{
    EchoOff const echoOff(STDIN_FILENO);
    if (!echoOff.Ok()) {
        PrintFailure(LineResult::Failed, echoOff.Error());
        return false;
    }
    if (!Ask("Password: ", password))
        return false;
    if (!confirm)
        return true;
    SecretBuffer again;
    if (!Ask("Retype password: ", again))
        return false;
    if (!(again == password)) {
        std::fputs("VyrOpcUaAuth: the passwords do not match.\n", stderr);
        return false;
    }
    return true;
}

} // namespace

bool ReadPassword(bool confirm, std::string& password)
{
    password.clear();
    SecretBuffer line;
    if (::isatty(STDIN_FILENO)) {
        if (!ReadFromTerminal(confirm, line))
            return false;
    } else {
        int error = 0;
        LineResult const result = ReadLine(STDIN_FILENO, line, error);
        if (result != LineResult::Line) {
            PrintFailure(result, error);
            return false;
        }
    }
    // No operand can hold a NUL byte, and neither can a password read here.
    if (line.Size() > 0 && std::memchr(line.Data(), '\0', line.Size()) != nullptr) {
        std::fputs("VyrOpcUaAuth: the password contains a NUL byte.\n", stderr);
        return false;
    }
    if (line.Size() > 0)
        password.assign(line.Data(), line.Size());
    return true;
}

ScopedWipe::~ScopedWipe()
{
    if (!text.empty())
        ::explicit_bzero(&text[0], text.size());
}
