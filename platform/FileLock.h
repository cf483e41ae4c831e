#ifndef VYR_PLATFORM_FILELOCK_H
#define VYR_PLATFORM_FILELOCK_H

#include <string>

// An exclusive lock on the file at a path, held from Acquire() until the
// object is destroyed. The kernel releases it when the process ends, however
// it ends, so no stale lock can block anyone after a crash.
//
// The lock belongs to the file, not to the path: a save replaces the file at
// the path with a new one. Acquire() therefore checks, once it holds the lock,
// that the file it locked is still the one at the path, and starts again on
// the new file when it is not. A file that this process may only read can be
// locked all the same.
class FileLock
{
public:
    enum class Result {
        Locked,   // the lock is held
        NoFile,   // the path cannot be opened for reading; Error() tells why
        TimedOut, // another process held the lock for the whole wait
        Failed,   // the lock could not be taken; Error() tells why
    };

    FileLock() = default;
    ~FileLock();

    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;

    // Waits at most `timeoutMilliseconds` for the lock on the file at `path`.
    Result Acquire(std::string const& path, int timeoutMilliseconds);

    // Gives the lock up; destruction does the same.
    void Release();

    int Error() const { return error; }

private:
    int fd = -1;
    int error = 0;
};

#endif
