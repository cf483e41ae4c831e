#include "platform/FileLock.h"

#include "platform/SignalsHeld.h"
#include "platform/TemporaryNames.h"
#include "platform/Waiting.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The writers' lock file beside the file `name`: ".<name>.lock", the name cut
// short so that the whole fits within NAME_MAX bytes.
std::string WritersFileNameFor(std::string const& name)
{
    static char const kSuffix[] = ".lock";
    std::size_t const keep = std::min(name.size(), static_cast<std::size_t>(NAME_MAX) - 1 - (sizeof kSuffix - 1));
    return "." + name.substr(0, keep) + kSuffix;
}

// Whether a save of the file `status` by this process will rewrite it in
// place rather than rename a new file over it, as far as can be told before
// the save: further hard links must keep seeing the file, and a new file must
// get the file's owner and group, which only root can give another user's.
bool SaveMayRewriteInPlace(struct stat const& status)
{
    if (status.st_nlink > 1)
        return true;
    uid_t const user = ::geteuid();
    if (user == 0)
        return false;
    if (status.st_uid != user)
        return true;
    if (status.st_gid == ::getegid())
        return false;
    int const count = ::getgroups(0, nullptr);
    if (count <= 0)
        return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    int const got = ::getgroups(count, groups.data());
    return got < 0 || std::find(groups.begin(), groups.begin() + got, status.st_gid) == groups.begin() + got;
}

// Whether the name `name` in `directory` still refers to the file open as `fd`.
bool StillNamed(int directory, std::string const& name, int fd)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Gives up a held lock file: the name goes first, then the lock, so that a
// run that opened the file and waits finds it no longer named and starts
// again. A name that another file has taken meanwhile is left alone.
void ReleaseLockFile(int directory, std::string const& name, Descriptor& lockFile)
{
    if (StillNamed(directory, name, lockFile.Get()))
        ::unlinkat(directory, name.c_str(), 0);
    lockFile.Reset();
}

} // namespace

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
    file.Reset(); // closing the descriptor releases its lock
    if (writersFile.IsOpen()) {
        // No longer removed at a signal before it is removed here: a signal
        // in between must not take a name that another writer has taken.
        // Held back meanwhile, so that no signal ends the run between the
        // two and leaves the name behind.
        SignalsHeld const held(SignalsHeld::Which::Interruptions);
        TemporaryNames::Unregister(writersFileSlot);
        writersFileSlot = -1;
        ReleaseLockFile(writersDirectory.Get(), writersFileName, writersFile);
    }
    writersDirectory.Reset();
    if (runFile.IsOpen())
        ReleaseLockFile(runDirectory.Get(), runFileName, runFile);
    runDirectory.Reset();
    identity = FileIdentity();
}

FileLock::Result FileLock::Acquire(FileLocation const& location, Kind kind, int timeoutMilliseconds,
                                   std::function<void()> const& stillWaiting)
{
    Release();
    problem = FileProblem();
    blockingFile.clear();
    Waiting waiting(std::chrono::milliseconds(timeoutMilliseconds), stillWaiting);
    // Failed: a lock file could not be used; the lock on the file still holds
    // other runs back, and the caller says what went wrong.
    Result firstResult = Result::Locked;
    FileProblem firstProblem;
    if (kind == Kind::Exclusive) {
        writersFileName = WritersFileNameFor(location.Name());
        Result const runResult = ::geteuid() == 0 ? LockRunFile(location, waiting) : Result::Locked;
        firstProblem = problem;
        Result const writersResult = runResult == Result::TimedOut ? runResult : LockWritersFile(location, waiting);
        if (writersResult == Result::TimedOut) {
            Release();
            return writersResult;
        }
        if (runResult == Result::Failed || writersResult == Result::Failed) {
            firstResult = Result::Failed;
            firstProblem = runResult == Result::Failed ? firstProblem : problem;
        }
    }
    Result const result = LockFile(location, kind, waiting);
    if (result == Result::NoFile || result == Result::TimedOut) {
        Release();
        return result;
    }
    if (result == Result::Locked && firstResult == Result::Failed) {
        problem = firstProblem;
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
    runDirectory.Reset(::open(RunDirectory(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat directory;
    if (!runDirectory.IsOpen() || ::fstat(runDirectory.Get(), &directory) != 0) {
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
    return LockNamedFile(runDirectory.Get(), runFileName, 0600, runFile, nullptr, waiting);
}

FileLock::Result FileLock::LockWritersFile(FileLocation const& location, Waiting& waiting)
{
    writersDirectory.Reset(::fcntl(location.Directory(), F_DUPFD_CLOEXEC, 0));
    if (!writersDirectory.IsOpen()) {
        problem = FileProblem::System(errno);
        return Result::Failed;
    }
    Result const result =
        LockNamedFile(writersDirectory.Get(), writersFileName, 0644, writersFile, &writersFileSlot, waiting);
    if (result == Result::Locked)
        return result;
    if (result == Result::TimedOut && problem.GetKind() != FileProblem::Kind::None)
        blockingFile = EntryPath(location.Directory(), writersFileName);
    int const error = problem.Error();
    if (result == Result::Failed && (error == EACCES || error == EPERM || error == EROFS)) {
        // No files may be created here, so the save rewrites the file in
        // place: the write lock alone keeps writers apart (LockFile).
        problem = FileProblem();
        return Result::Locked;
    }
    return result;
}

FileLock::Result FileLock::LockNamedFile(int directory, std::string const& name, mode_t mode, Descriptor& lockFile,
                                         int* slot, Waiting& waiting)
{
    for (;;) {
        Attempt attempt;
        {
            // A name that this run creates and locks is registered for
            // removal at a signal before a signal can end the run.
            SignalsHeld const held(SignalsHeld::Which::Interruptions);
            attempt = TryNamedFile(directory, name, mode, lockFile, slot);
        }
        if (attempt == Attempt::Locked)
            return Result::Locked;
        if (attempt == Attempt::Failed)
            return Result::Failed;
        if (attempt == Attempt::Again) {
            if (waiting.Expired())
                return Result::TimedOut;
            continue;
        }
        if (!waiting.Pause())
            return Result::TimedOut;
    }
}

FileLock::Attempt FileLock::TryNamedFile(int directory, std::string const& name, mode_t mode, Descriptor& lockFile,
                                         int* slot)
{
    int const flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // A new lock file is made by the run that holds it, readable by its owner
    // alone until it is locked: nobody else can take it first.
    Descriptor fd(::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0600));
    bool const created = fd.IsOpen();
    if (!created) {
        int error = errno;
        if (error == EEXIST) {
            // A standing lock file is opened for reading where it may not be
            // written (another user's): a lock needs no more.
            fd.Reset(::openat(directory, name.c_str(), O_RDWR | flags));
            if (!fd.IsOpen() && (errno == EACCES || errno == EPERM))
                fd.Reset(::openat(directory, name.c_str(), O_RDONLY | flags));
            error = errno;
            if (!fd.IsOpen() && error == ENOENT)
                return Attempt::Again; // removed meanwhile
        }
        if (!fd.IsOpen()) {
            problem = FileProblem::System(error);
            // A standing lock file that this process may not even read (one
            // of an earlier version, mode 0600) is waited for: whether anyone
            // holds it cannot be told. Problem() stays set.
            struct stat standing;
            if ((error == EACCES || error == EPERM) &&
                ::fstatat(directory, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0)
                return Attempt::Held;
            return Attempt::Failed;
        }
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        int const error = errno; // never locked, so closed and never removed
        if (error != EWOULDBLOCK && error != EINTR) {
            problem = FileProblem::System(error);
            return Attempt::Failed;
        }
        problem = FileProblem();
        return Attempt::Held;
    }
    // Only an empty regular file is a lock file: a file with content at the
    // name is never taken, and never removed.
    struct stat locked;
    if (::fstat(fd.Get(), &locked) != 0 || !S_ISREG(locked.st_mode) || locked.st_size != 0) {
        problem = FileProblem::System(EEXIST);
        return Attempt::Failed;
    }
    // The holder removes the name before it lets go: a file no longer named
    // is no lock.
    if (!StillNamed(directory, name, fd.Get()))
        return Attempt::Again;
    if (!created) {
        // Named and held by nobody else: a run that was killed left it. Its
        // name goes while this process holds it, as at a release, so that a
        // run that opened it and waits starts again; a new one is then made.
        // Where the name may not be removed (a directory that this process
        // may not write), the file is not taken.
        int const removed = ::unlinkat(directory, name.c_str(), 0);
        int const error = errno;
        fd.Reset();
        if (removed != 0 && error != ENOENT) {
            problem = FileProblem::System(error);
            return Attempt::Failed;
        }
        return Attempt::Again;
    }
    // Readable by all once held: whoever has to wait for it can tell whether
    // its holder is still there (WritersFileHeld). It holds nothing secret.
    if (::fchmod(fd.Get(), mode) != 0) {
        int const error = errno;
        ReleaseLockFile(directory, name, fd);
        problem = FileProblem::System(error);
        return Attempt::Failed;
    }
    problem = FileProblem();
    if (slot != nullptr)
        *slot = TemporaryNames::Register(directory, name.c_str());
    lockFile = std::move(fd);
    return Attempt::Locked;
}

bool FileLock::WritersFileHeld(FileLocation const& location) const
{
    Descriptor const standing(::openat(location.Directory(), writersFileName.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!standing.IsOpen()) {
        // Nothing there, or a symbolic link, which no writer holds; one that
        // may not be read (of an earlier version) may be held.
        return errno != ENOENT && errno != ELOOP;
    }
    // A shared lock is had at once unless a writer holds it: let go at once,
    // a look only.
    return ::flock(standing.Get(), LOCK_SH | LOCK_NB) != 0;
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
        file.Reset(::openat(location.Directory(), location.Name().c_str(), (writer ? O_RDWR : O_RDONLY) | openFlags));
        if (!file.IsOpen() && writer && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            writer = false; // may not write: no lock, and the save will fail
            file.Reset(::openat(location.Directory(), location.Name().c_str(), O_RDONLY | openFlags));
        }
        struct stat locked;
        if (!file.IsOpen() || ::fstat(file.Get(), &locked) != 0) {
            problem = FileProblem::System(errno == ELOOP ? ENOENT : errno);
            return Result::NoFile;
        }
        if (!S_ISREG(locked.st_mode)) {
            problem = FileProblem::NotRegular(locked.st_mode);
            return Result::NoFile;
        }

        bool const wantsLock = writer || kind == Kind::Shared;
        bool held = false;
        while (wantsLock) {
            struct flock lock = WholeFile(kind == Kind::Exclusive ? F_WRLCK : F_RDLCK);
            if (::fcntl(file.Get(), F_OFD_SETLK, &lock) == 0) {
                held = true;
                break;
            }
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
                problem = FileProblem::System(errno); // no lock to be had: go on without
                break;
            }
            if (kind == Kind::Exclusive && writersFile.IsOpen() && !SaveMayRewriteInPlace(locked)) {
                // Other writers are kept out by the writers' lock file, and
                // the save renames a new file into place, which no reader
                // sees half done: read locks are not worth waiting for.
                struct flock holder = WholeFile(F_WRLCK);
                if (::fcntl(file.Get(), F_OFD_GETLK, &holder) == 0 && holder.l_type == F_RDLCK)
                    break;
            }
            if (!waiting.Pause())
                return Result::TimedOut;
        }

        // A writer without the writers' lock file gives way to one with it,
        // which may be writing without the write lock.
        if (held && kind == Kind::Exclusive && !writersFile.IsOpen() && WritersFileHeld(location)) {
            file.Reset();
            if (!waiting.Pause()) {
                blockingFile = EntryPath(location.Directory(), writersFileName);
                return Result::TimedOut;
            }
            continue;
        }

        // The holder may have replaced the file while this run waited: the
        // lock counts only for the file that is at the name now.
        if (location.NameIdentity() == FileIdentity::Of(locked)) {
            identity = FileIdentity::Of(locked);
            return problem.GetKind() == FileProblem::Kind::None ? Result::Locked : Result::Failed;
        }
        problem = FileProblem();
        file.Reset();
        if (waiting.Expired())
            return Result::TimedOut;
    }
}

} // namespace Vyr
