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

// Reads one line from `fd` into `line`, without its LF or CR LF. A byte at a
// time, so that nothing after the line is taken from a shared input. NoLine
// when the input ends before its first byte; Failed, with `error`, when a
// read fails.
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
    }
    ::explicit_bzero(&byte, sizeof byte);
    return result;
}

// The terminal's settings while its echo is off, for the signal handler.
int g_terminalFd = -1;
termios g_terminalSettings;

int const kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

// Turns the echo of the terminal `fd` off for the lifetime of the object and
// restores its settings afterwards, or when one of kPromptSignals ends the
// process. Ok() is false, with Error(), when the echo could not be turned
// off; the terminal is then as it was.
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
        InstallHandlers();
        termios silent = g_terminalSettings;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        // TCSAFLUSH drops what was typed before the prompt, which would have
        // been echoed.
        termios now;
        if (::tcsetattr(fd, TCSAFLUSH, &silent) != 0 || ::tcgetattr(fd, &now) != 0) {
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
            std::fprintf(stderr, "VyrOpcUaAuth: cannot restore the terminal's settings: %s.\n",
                         std::strerror(errno));
        RestoreHandlers();
    }

    EchoOff(EchoOff const&) = delete;
    EchoOff& operator=(EchoOff const&) = delete;

    bool Ok() const { return ok; }
    int Error() const { return error; }

private:
    void InstallHandlers()
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RestoreTerminalAndDie;
        sigemptyset(&action.sa_mask);
        for (int signalNumber : kPromptSignals)
            sigaddset(&action.sa_mask, signalNumber);
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
            installed[i] = ::sigaction(kPromptSignals[i], nullptr, &previous[i]) == 0 &&
                           previous[i].sa_handler != SIG_IGN && // an ignored signal stays ignored
                           ::sigaction(kPromptSignals[i], &action, nullptr) == 0;
        }
    }

    void RestoreHandlers()
    {
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
            if (installed[i])
                ::sigaction(kPromptSignals[i], &previous[i], nullptr);
        }
    }

    int fd;
    bool ok = false;
    int error = 0;
    struct sigaction previous[std::size(kPromptSignals)];
    bool installed[std::size(kPromptSignals)] = {};
};

void PrintFailure(LineResult result, int error)
{
    if (result == LineResult::NoLine)
        std::fputs("VyrOpcUaAuth: no password line on standard input.\n", stderr);
    else
        std::fprintf(stderr, "VyrOpcUaAuth: cannot read the password: %s.\n", std::strerror(error));
}

// Shows `prompt`, reads the answer with the echo off, and ends the line that
// the echo did not end.
LineResult Ask(char const* prompt, SecretBuffer& answer, int& error)
{
    std::fputs(prompt, stderr);
    LineResult const result = ReadLine(STDIN_FILENO, answer, error);
    std::fputs("\n", stderr);
    return result;
}

bool ReadFromTerminal(bool confirm, SecretBuffer& password)
{
    EchoOff const echoOff(STDIN_FILENO);
    if (!echoOff.Ok()) {
        PrintFailure(LineResult::Failed, echoOff.Error());
        return false;
    }
    int error = 0;
    LineResult result = Ask("Password: ", password, error);
    if (result != LineResult::Line) {
        PrintFailure(result, error);
        return false;
    }
    if (!confirm)
        return true;
    SecretBuffer again;
    result = Ask("Retype password: ", again, error);
    if (result != LineResult::Line) {
        PrintFailure(result, error);
        return false;
    }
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
