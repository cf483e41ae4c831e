#include "VyrOpcUaAuth/platform/FileLock.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Vyr {

namespace {

using Clock = std::chrono::steady_clock;

// A whole-file lock of the given type, for F_OFD_SETLK and F_OFD_GETLK.
struct flock WholeFile(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// 64-bit FNV-1a of a name: lock file names of a fixed length for names of any
// length. Two names that share a hash only share a lock.
std::uint64_t HashName(std::string const& name)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (char const character : name) {
        auto const byte = static_cast<unsigned char>(character);
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace

// The deadline of one Acquire, and the note after the first second.
class FileLock::Waiting
{
public:
    Waiting(int timeoutMilliseconds, std::function<void()> const& stillWaiting_)
        : start(Clock::now()), deadline(start + std::chrono::milliseconds(timeoutMilliseconds)),
          stillWaiting(stillWaiting_)
    {
    }

    // Sleeps a little before the next try; false once the deadline has passed.
    bool Pause()
    {
        Clock::time_point const now = Clock::now();
        if (now >= deadline)
            return false;
        if (!noted && stillWaiting && now - start >= std::chrono::seconds(1)) {
            noted = true;
            stillWaiting();
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20))
            pause *= 2;
        return true;
    }

    bool Expired() const { return Clock::now() >= deadline; }

private:
    Clock::time_point start;
    Clock::time_point deadline;
    std::function<void()> const& stillWaiting;
    std::chrono::microseconds pause{200};
    bool noted = false;
};

FileLock::~FileLock()
{
    Release();
}

char const* FileLock::RunDirectory()
{
    return "/run/VyrOpcUaAuth";
}

void FileLock::Release()
{
    if (fileFd >= 0) {
        ::close(fileFd); // closing the descriptor releases its lock
        fileFd = -1;
    }
    if (runFileFd >= 0) {
        // The name goes first, then the lock: a run that opened the file and
        // waits finds it no longer named and starts again.
        ::unlinkat(runDirectoryFd, runFileName.c_str(), 0);
        ::close(runFileFd);
        runFileFd = -1;
    }
    if (runDirectoryFd >= 0) {
        ::close(runDirectoryFd);
        runDirectoryFd = -1;
    }
    identity = FileIdentity();
}

FileLock::Result FileLock::Acquire(FileLocation const& location, Kind kind, int timeoutMilliseconds,
                                   std::function<void()> const& stillWaiting)
{
    Release();
    problem = FileProblem();
    Waiting waiting(timeoutMilliseconds, stillWaiting);
    Result runResult = Result::Locked;
    if (kind == Kind::Exclusive && ::geteuid() == 0) {
        // Failed: no lock directory here; the lock on the file still holds
        // other runs back, and the caller says what went wrong.
        runResult = LockRunFile(location, waiting);
        if (runResult == Result::TimedOut) {
            Release();
            return runResult;
        }
    }
    FileProblem const runProblem = problem;
    Result const result = LockFile(location, kind, waiting);
    if (result == Result::NoFile || result == Result::TimedOut) {
        Release();
        return result;
    }
    if (result == Result::Locked && runResult == Result::Failed) {
        problem = runProblem;
        return Result::Failed;
    }
    return result;
}

FileLock::Result FileLock::LockRunFile(FileLocation const& location, Waiting& waiting)
{
    if (::mkdir(RunDirectory(), 0700) != 0 && errno != EEXIST) {
        problem = FileProblem::System(errno);
        return Result::Failed;
    }
    runDirectoryFd = ::open(RunDirectory(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat directory;
    if (runDirectoryFd < 0 || ::fstat(runDirectoryFd, &directory) != 0) {
        problem = FileProblem::System(errno);
        return Result::Failed;
    }
    // Only a directory that root alone may change can hold root's locks.
    if (directory.st_uid != 0 || (directory.st_mode & 022) != 0) {
        problem = FileProblem::System(EPERM);
        return Result::Failed;
    }
    struct stat holder;
    if (!location.StatDirectory(holder)) {
        problem = FileProblem::System(errno);
        return Result::Failed;
    }
    char name[80];
    std::snprintf(name, sizeof name, "%" PRIx64 "-%" PRIx64 "-%016" PRIx64 ".lock",
                  static_cast<std::uint64_t>(holder.st_dev), static_cast<std::uint64_t>(holder.st_ino),
                  HashName(location.Name()));
    runFileName = name;

    for (;;) {
        runFileFd = ::openat(runDirectoryFd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (runFileFd < 0) {
            problem = FileProblem::System(errno);
            return Result::Failed;
        }
        while (::flock(runFileFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                problem = FileProblem::System(errno);
                return Result::Failed;
            }
            if (!waiting.Pause())
                return Result::TimedOut;
        }
        // The holder removes the name before it lets go: a file no longer
        // named is no lock.
        struct stat locked;
        struct stat named;
        if (::fstat(runFileFd, &locked) == 0 && ::fstatat(runDirectoryFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
            return Result::Locked;
        ::close(runFileFd);
        runFileFd = -1;
        if (waiting.Expired())
            return Result::TimedOut;
    }
}

FileLock::Result FileLock::LockFile(FileLocation const& location, Kind kind, Waiting& waiting)
{
    int const openFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    problem = FileProblem();
    for (;;) {
        // Look before opening: a FIFO or a device is never opened.
        struct stat entry;
        if (!location.StatName(entry)) {
            problem = FileProblem::System(errno);
            return Result::NoFile;
        }
        if (!S_ISREG(entry.st_mode)) {
            problem = S_ISLNK(entry.st_mode) ? FileProblem::System(ENOENT) : FileProblem::NotRegular(entry.st_mode);
            return Result::NoFile;
        }
        bool writer = kind == Kind::Exclusive;
        fileFd = ::openat(location.Directory(), location.Name().c_str(), (writer ? O_RDWR : O_RDONLY) | openFlags);
        if (fileFd < 0 && writer && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            writer = false; // may not write: no lock, and the save will fail
            fileFd = ::openat(location.Directory(), location.Name().c_str(), O_RDONLY | openFlags);
        }
        struct stat locked;
        if (fileFd < 0 || ::fstat(fileFd, &locked) != 0) {
            problem = FileProblem::System(errno == ELOOP ? ENOENT : errno);
            return Result::NoFile;
        }
        if (!S_ISREG(locked.st_mode)) {
            problem = FileProblem::NotRegular(locked.st_mode);
            return Result::NoFile;
        }

        bool const wantsLock = writer || kind == Kind::Shared;
        for (;;) {
            if (!wantsLock)
                break;
            struct flock lock = WholeFile(kind == Kind::Exclusive ? F_WRLCK : F_RDLCK);
            if (::fcntl(fileFd, F_OFD_SETLK, &lock) == 0)
                break;
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
                problem = FileProblem::System(errno); // no lock to be had: go on without
                break;
            }
            if (kind == Kind::Exclusive) {
                // Only a writer's lock is worth waiting for; read locks are
                // anyone's who may read the file.
                struct flock holder = WholeFile(F_WRLCK);
                if (::fcntl(fileFd, F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK)
                    break;
            }
            if (!waiting.Pause())
                return Result::TimedOut;
        }

        // The holder may have replaced the file while this run waited: the
        // lock counts only for the file that is at the name now.
        if (location.NameIdentity() == FileIdentity::Of(locked)) {
            identity = FileIdentity::Of(locked);
            return problem.GetKind() == FileProblem::Kind::None ? Result::Locked : Result::Failed;
        }
        problem = FileProblem();
        ::close(fileFd);
        fileFd = -1;
        if (waiting.Expired())
            return Result::TimedOut;
    }
}

} // namespace Vyr
