/*
 * Support code shared by the tests: temporary directories, whole-file reads and writes, fuzz seed
 * listing and small text lookups. It also runs programs as child processes with their output
 * captured. ChildProcess gives the child pipes for its standard output and standard error and
 * drains both in Wait. TerminalProcess gives it a pseudo-terminal to be driven through WaitFor and
 * Type, and both reap the child through Reap, which marks the pid as done. RunInChild forks a
 * function instead of a program, and BecomeNobody, SharedCopy and HeldLock set up tests run under
 * another user or against a locked file.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace VyrTest {

TempDir::TempDir()
{
    char const* base = std::getenv("TMPDIR");
    // The X's must end the template; mkdtemp replaces them in place with a unique suffix and
    // creates the directory, accessible only by its owner.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vyr-test-XXXXXX";
    char* created = ::mkdtemp(&pattern[0]);
    if (created == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    path = pattern;
}

// The shell restores the owner's permissions and clears immutable flags before removing the tree,
// since a test may have left files that rm could not delete. Errors are silenced and the status is
// ignored, so a failed cleanup never fails a test.
TempDir::~TempDir()
{
    // Permissions may have been taken away by a test; give them back first.
    std::string const command =
        "chmod -R u+rwx '" + path + "' 2>/dev/null; chattr -R -i '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    int const status = std::system(command.c_str());
    (void)status;
}

void WriteFile(std::string const& path, std::string const& content)
{
    // Binary mode keeps the bytes as given, with no translation of line ends, so CR LF content
    // reaches the file unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // The stream is closed before its state is checked, so an error while flushing at close is
    // also reported.
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<FuzzSeed> FuzzSeeds(std::string const& corpusRoot, std::vector<std::string> const& targets)
{
    // The seeds come in readdir order, which is not sorted. A corpus that cannot be opened records
    // a failure, but the remaining targets are still read.
    std::vector<FuzzSeed> seeds;
    for (std::string const& target : targets) {
        std::string const corpus = corpusRoot + "/" + target;
        DIR* const listing = ::opendir(corpus.c_str());
        EXPECT_NE(listing, nullptr) << corpus;
        if (listing == nullptr)
            continue;
        while (dirent const* entry = ::readdir(listing)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..")
                seeds.push_back(FuzzSeed{target + "/" + name, ReadFile(corpus + "/" + name)});
        }
        ::closedir(listing);
    }
    return seeds;
}

std::string ReadFileIfAny(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in)
        content << in.rdbuf();
    return content.str();
}

bool Exists(std::string const& path)
{
    struct stat st;
    // lstat does not follow a final link, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string StoredValue(std::string const& text, std::string const& userName)
{
    // The leading newline anchors the name at the start of a line, so a user on the first line is
    // never found and "bob" never matches "jim_bob=". For "[U]\r\nbob=xyz\r\n" the value is "xyz".
    // Without a CR LF after the value, find gives npos and substr takes the rest of the text.
    std::string const start = "\n" + userName + "=";
    std::size_t const at = text.find(start);
    if (at == std::string::npos)
        return "(no such user)";
    std::size_t const from = at + start.size();
    return text.substr(from, text.find("\r\n", from) - from);
}

std::string ListDirectory(std::string const& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorting makes the result independent of the order in which the file system lists its
    // entries; a directory that cannot be opened gives "".
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::string const& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

namespace {

// Writes a message of a failed child to its standard error and ends it.
[[noreturn]] void ChildFails(char const* what)
{
    // The reason is taken before any write, since each write may change errno. Only write and
    // _exit follow, so nothing touches the stdio buffers copied from the parent.
    char const* reason = std::strerror(errno);
    ssize_t ignored = ::write(STDERR_FILENO, what, std::strlen(what));
    ignored = ::write(STDERR_FILENO, ": ", 2);
    ignored = ::write(STDERR_FILENO, reason, std::strlen(reason));
    ignored = ::write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    ::_exit(127);
}

// Waits for the process `pid`, when there is one, and records how it ended.
void Reap(pid_t& pid, ProcessResult& result)
{
    // A pid of -1 means the child was never started or was already reaped, so calling Reap twice
    // is harmless.
    if (pid <= 0)
        return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    // Marking the pid as done keeps the destructors from killing or waiting for a process id that
    // may since belong to another process.
    pid = -1;
}

} // namespace

ChildProcess::ChildProcess(std::string const& program, std::vector<std::string> const& arguments,
                           std::string const& directory, std::function<void()> const& inChild)
{
    int outPipe[2];
    int errPipe[2];
    // With O_CLOEXEC the original pipe ends close at exec, so the program keeps only the copies on
    // descriptors 1 and 2, and other children do not inherit the parent's read ends.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return;
    }
    // The argument vector is built before the fork; it points into strings that stay alive in both
    // processes until execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid = ::fork();
    if (pid == 0) {
        int const input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(errPipe[1], STDERR_FILENO) < 0)
            ChildFails("redirect");
        if (::chdir(directory.c_str()) != 0)
            ChildFails("chdir");
        if (inChild)
            inChild();
        ::execv(program.c_str(), argv.data());
        ChildFails("execv");
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
    // When fork fails, both read ends are closed, and pid and the descriptors are left negative,
    // so Wait and the destructor do nothing.
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(outFd);
        ::close(errFd);
        outFd = errFd = -1;
    }
}

ChildProcess::~ChildProcess()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        // Wait after SIGKILL drains and closes the pipes and collects the exit status.
        Wait();
    }
}

ProcessResult ChildProcess::Wait()
{
    ProcessResult result;
    std::string* const sinks[] = {&result.out, &result.err};
    int* const fds[] = {&outFd, &errFd};
    // Both pipes are read together; reading only one could leave the child blocked on a full pipe
    // for the other while this side waits forever. poll skips a negative descriptor, so a stream
    // already at its end drops out of the loop.
    while (outFd >= 0 || errFd >= 0) {
        pollfd polled[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || polled[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t const count = ::read(*fds[i], buffer, sizeof buffer);
            // A read of 0 is end of file, and any error other than EINTR also closes that stream,
            // so the loop always ends once the child is gone.
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
    }
    Reap(pid, result);
    return result;
}

ProcessResult RunProcess(std::string const& program, std::vector<std::string> const& arguments,
                         std::string const& directory, std::function<void()> const& inChild)
{
    ChildProcess child(program, arguments, directory, inChild);
    return child.Wait();
}

TerminalProcess::TerminalProcess(std::string const& program, std::vector<std::string> const& arguments,
                                 std::string const& directory)
{
    int outPipe[2];
    // openpty gives the master end, which the test reads and types on, and the slave end, which
    // becomes the child's terminal.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "openpty or pipe2: " << std::strerror(errno);
        return;
    }
    if (!Echoes())
        ADD_FAILURE() << "a new pseudo-terminal does not echo";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid = ::fork();
    if (pid == 0) {
        // setsid starts a new session without a controlling terminal, and TIOCSCTTY then makes the
        // slave end that terminal, so output written straight to the terminal lands on the master.
        if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
            ChildFails("controlling terminal");
        if (::dup2(slave, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(slave, STDERR_FILENO) < 0)
            ChildFails("redirect");
        ::close(slave);
        ::close(master);
        if (::chdir(directory.c_str()) != 0)
            ChildFails("chdir");
        ::execv(program.c_str(), argv.data());
        ChildFails("execv");
    }
    ::close(outPipe[1]);
    outFd = outPipe[0];
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(outFd);
        outFd = -1;
    }
}

TerminalProcess::~TerminalProcess()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        Wait();
    }
    if (outFd >= 0)
        ::close(outFd);
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

void TerminalProcess::ReadTerminal(int timeoutMilliseconds)
{
    pollfd polled = {master, POLLIN, 0};
    int const ready = ::poll(&polled, 1, timeoutMilliseconds);
    // A timeout, an error or an event other than readable data adds nothing; at most one buffer of
    // 4096 bytes is read per call.
    if (ready <= 0 || (polled.revents & POLLIN) == 0)
        return;
    char buffer[4096];
    ssize_t const count = ::read(master, buffer, sizeof buffer);
    if (count > 0)
        screen.append(buffer, static_cast<std::size_t>(count));
}

bool TerminalProcess::WaitFor(std::string const& text)
{
    // Up to 2000 rounds of 10 ms give the 20 seconds. The test runs before each read, so text
    // already on the screen returns at once. Only a match at the end of the screen counts, so text
    // the process has shown and then written past is no longer found.
    for (int waited = 0; waited < 20000; waited += 10) {
        if (screen.size() >= text.size() && screen.compare(screen.size() - text.size(), text.size(), text) == 0)
            return true;
        ReadTerminal(10);
    }
    ADD_FAILURE() << "the terminal did not show '" << text << "'; it shows '" << screen << "'";
    return false;
}

void TerminalProcess::Type(std::string const& text)
{
    // A partial write counts as a failure; the text is not resent.
    if (::write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        ADD_FAILURE() << "cannot type on the terminal: " << std::strerror(errno);
}

bool TerminalProcess::Echoes() const
{
    termios settings;
    // The settings are read from the slave end that the parent keeps open, so they can still be
    // checked after the child has changed them.
    if (::tcgetattr(slave, &settings) != 0) {
        ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
        return false;
    }
    return (settings.c_lflag & ECHO) != 0;
}

void TerminalProcess::EchoOn()
{
    termios settings;
    if (::tcgetattr(slave, &settings) != 0) {
        ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
        return;
    }
    settings.c_lflag |= ECHO;
    if (::tcsetattr(slave, TCSANOW, &settings) != 0)
        ADD_FAILURE() << "tcsetattr: " << std::strerror(errno);
}

bool TerminalProcess::WaitStopped()
{
    int status = 0;
    pid_t waited;
    // WUNTRACED makes waitpid also report a stop. If the process ended instead, this call has
    // already reaped it.
    while ((waited = ::waitpid(pid, &status, WUNTRACED)) < 0 && errno == EINTR) {}
    if (waited == pid && WIFSTOPPED(status))
        return true;
    ADD_FAILURE() << "the process did not stop";
    return false;
}

ProcessResult TerminalProcess::Wait()
{
    ProcessResult result;
    if (outFd >= 0) {
        char buffer[4096];
        ssize_t count;
        // The loop reads standard output until end of file, so it blocks until every holder of the
        // pipe's write end has exited or closed it.
        while ((count = ::read(outFd, buffer, sizeof buffer)) != 0) {
            if (count > 0)
                result.out.append(buffer, static_cast<std::size_t>(count));
            else if (errno != EINTR)
                break;
        }
        ::close(outFd);
        outFd = -1;
    }
    Reap(pid, result);
    // What the process wrote before it ended is in the terminal by now.
    std::size_t shown;
    // The loop reads the terminal in 50 ms rounds until one round adds nothing; when the master
    // end reports an error after the child is gone, the screen stops growing too.
    do {
        shown = screen.size();
        ReadTerminal(50);
    } while (screen.size() != shown);
    result.err = screen;
    return result;
}

bool ProcessHasOpen(pid_t pid, std::string const& path)
{
    // realpath resolves links and relative parts, so the path compares with the absolute targets
    // of the descriptor links under /proc. A path that does not exist gives false.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return false;
    std::string const wanted = resolved;
    std::free(resolved);

    std::string const fdDirectory = "/proc/" + std::to_string(pid) + "/fd";
    bool found = false;
    if (DIR* dir = ::opendir(fdDirectory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            char target[PATH_MAX];
            std::string const link = fdDirectory + "/" + entry->d_name;
            // readlink does not add a terminating NUL, so the returned length bounds the string.
            // The "." and ".." entries are not links and fail here.
            ssize_t const length = ::readlink(link.c_str(), target, sizeof target);
            if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == wanted)
                found = true;
        }
        ::closedir(dir);
    }
    return found;
}

ChildOutcome RunInChild(std::function<int()> const& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    pid_t const pid = ::fork();
    // In the child, standard error is moved onto the pipe before the body runs, and _exit ends it
    // without running the parent's exit handlers or destructors.
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::_exit(body());
    }
    ::close(pipeFds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    ssize_t n;
    // End of file comes once the child has exited and closed its standard error. When fork failed,
    // the write end is already closed, so the read ends at once.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        outcome.err.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    // Only a normal exit sets status, and WEXITSTATUS keeps just the low 8 bits of body's result,
    // so a result of 256 reads as 0.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        ADD_FAILURE() << "fork or waitpid failed";
    else if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

bool BecomeNobody()
{
    // The order matters: the supplementary groups and the group ids must change first, because
    // once the user ids are no longer 0 the process may not change them.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

// path is initialized from dir, which is declared first and is therefore already created.
SharedCopy::SharedCopy(std::string const& program) : path(dir.File("program"))
{
    // The new temporary directory is open only to its owner; 0755 lets any user enter it and run
    // the copy.
    if (::chmod(dir.Path().c_str(), 0755) != 0)
        ADD_FAILURE() << "chmod " << dir.Path() << ": " << std::strerror(errno);
    WriteFile(path, ReadFile(program));
    if (::chmod(path.c_str(), 0755) != 0)
        ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
}

HeldLock::HeldLock(std::string const& path)
{
    // A zero length starting at offset 0 covers the whole file, including any bytes appended
    // later.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // F_OFD_SETLKW waits until the lock is granted. Because the lock belongs to this open file
    // description, it conflicts even with another descriptor opened for the same file in this
    // process, and closing fd releases it.
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
        ADD_FAILURE() << "cannot lock " << path << ": " << std::strerror(errno);
        Release();
    }
}

void HeldLock::Release()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace VyrTest
