#ifndef VYR_TESTS_TESTSUPPORT_H
#define VYR_TESTS_TESTSUPPORT_H

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace VyrTest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object is destroyed.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& Path() const { return path; }
    // Path of `name` inside the directory.
    std::string File(std::string const& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Writes `content` to `path`, replacing it; fails the test on error.
void WriteFile(std::string const& path, std::string const& content);

// The whole content of `path`; fails the test on error.
std::string ReadFile(std::string const& path);

// One seed file of a fuzzer's corpus: "<target>/<file>" and its bytes.
struct FuzzSeed
{
    std::string name;
    std::string text;
};

// Every seed of the corpora of `targets` under `corpusRoot`, the seed
// corpora of fuzz/; fails the test when a corpus cannot be listed.
std::vector<FuzzSeed> FuzzSeeds(std::string const& corpusRoot, std::vector<std::string> const& targets);

// The whole content of `path`, or "" when it cannot be read (a file of /proc
// that a process took with it, say).
std::string ReadFileIfAny(std::string const& path);

// Whether `path` exists (without following a final symbolic link).
bool Exists(std::string const& path);

// Polls until `condition` holds; false after 20 s, so that a broken program
// fails the test instead of hanging it.
template <typename Condition>
bool Eventually(Condition condition)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The stored value of `userName` in the text of a credentials file as a save
// writes it (CR LF line ends), or "(no such user)".
std::string StoredValue(std::string const& text, std::string const& userName);

// Names of the entries of a directory, "." and ".." left out, sorted.
std::string ListDirectory(std::string const& path);

// What a finished process left behind.
struct ProcessResult
{
    std::string out;   // everything it wrote to standard output
    std::string err;   // everything it wrote to standard error
    int exitCode = -1; // its exit status, or -1 when a signal ended it
    int signal = 0;    // the signal that ended it, or 0
};

// A process running `program` with `arguments` (argv[0] is `program`) in the
// directory `directory`, standard input from /dev/null, standard output and
// standard error captured apart. `inChild` runs in the child after the change
// of directory and before the exec (a file-size limit, another user, ...); it
// may end the child with _exit() when it fails. The destructor kills and
// reaps a child that has not been waited for.
class ChildProcess
{
public:
    ChildProcess(std::string const& program, std::vector<std::string> const& arguments, std::string const& directory,
                 std::function<void()> const& inChild = {});
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t Pid() const { return pid; }

    // Collects the output until the child closes it and waits for the end.
    ProcessResult Wait();

private:
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
};

// Runs a ChildProcess to its end.
ProcessResult RunProcess(std::string const& program, std::vector<std::string> const& arguments,
                         std::string const& directory, std::function<void()> const& inChild = {});

// A process running `program` as ChildProcess does, but with a new
// pseudo-terminal as its controlling terminal, standard input and standard
// error; standard output is captured apart. The terminal starts with the
// system's default settings, echo on. The test plays the user: it
// waits for text on the terminal and types. The destructor kills and reaps a
// child that has not been waited for.
class TerminalProcess
{
public:
    TerminalProcess(std::string const& program, std::vector<std::string> const& arguments,
                    std::string const& directory);
    ~TerminalProcess();
    TerminalProcess(TerminalProcess const&) = delete;
    TerminalProcess& operator=(TerminalProcess const&) = delete;

    pid_t Pid() const { return pid; }

    // Reads what the process shows on the terminal until that ends with
    // `text`; false after 20 seconds without it.
    bool WaitFor(std::string const& text);
    // Types `text` on the terminal's keyboard.
    void Type(std::string const& text);
    // Whether the terminal echoes what is typed (its ECHO flag), now.
    bool Echoes() const;
    // Turns the terminal's echo on, as a shell does when its job stops.
    void EchoOn();
    // Waits until the process has stopped (SIGSTOP and the like); false when
    // it ended instead.
    bool WaitStopped();

    // Waits for the end. `out` is standard output, `err` everything the
    // terminal showed, with the terminal's CR LF line ends.
    ProcessResult Wait();

private:
    void ReadTerminal(int timeoutMilliseconds);

    pid_t pid = -1;
    int master = -1;
    int slave = -1; // kept open to look at the terminal's settings
    int outFd = -1;
    std::string screen;
};

// Whether process `pid` has the file at `path` open now: one of its
// descriptors names exactly `path` (a replaced file does not count). A
// forked child that has not yet exec'd still holds its parent's descriptors.
bool ProcessHasOpen(pid_t pid, std::string const& path);

// What a forked child that ran a function left behind.
struct ChildOutcome
{
    int status = -1; // exit status, -1 when a signal ended the child
    std::string err; // what the child wrote to standard error
};

// Runs `body` in a forked child with its standard error captured; the child
// exits with body's result. Assertions cannot cross the fork: the child
// reports through its status and standard error.
ChildOutcome RunInChild(std::function<int()> const& body);

// In a child: becomes uid and gid 65534 without supplementary groups. False
// when that cannot be done.
bool BecomeNobody();

// A copy of the executable `program` in a fresh directory that every user may
// enter, for running it as another user: the build tree may lie in a
// directory that only its owner may enter (root's home, say).
class SharedCopy
{
public:
    explicit SharedCopy(std::string const& program);
    std::string const& Path() const { return path; }

private:
    TempDir dir;
    std::string path;
};

// The write lock that a run changing the file at `path` takes on it (an
// open-file-description lock, F_WRLCK, on a descriptor opened for reading and
// writing), held until Release() or the end of the object. The descriptor is
// not inherited by child processes.
class HeldLock
{
public:
    explicit HeldLock(std::string const& path);
    ~HeldLock() { Release(); }
    HeldLock(HeldLock const&) = delete;
    HeldLock& operator=(HeldLock const&) = delete;

    bool Held() const { return fd >= 0; }
    void Release();

private:
    int fd = -1;
};

} // namespace VyrTest

#endif
