#ifndef VYR_PLATFORM_FILELOCK_H
#define VYR_PLATFORM_FILELOCK_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"

#include <functional>

namespace Vyr {

// Keeps runs that work on the same file out of each other's way, in a way
// that only those who may write the file can hold up. Held from Acquire()
// until Release() or destruction; the kernel releases it when the process
// ends, however it ends, so no stale lock outlives a crash.
//
// Exclusive (a run that changes the file):
//  - As root, first a lock file of its own in /run/VyrOpcUaAuth (a directory
//    only root may enter), named after the file's directory and name: no
//    other user can hold it, so root runs on one file take turns whatever
//    anyone else does.
//  - Then a write lock (an open-file-description lock, F_WRLCK) on the file
//    itself, taken on a descriptor opened for writing: only a process that
//    may write the file can hold one, and the wait is for such a lock alone.
//    Read locks that readers hold on the file never make a change wait: when
//    only they stand in the way, the change goes on without the write lock.
//    A process that may not write the file takes no lock; its change fails
//    when it saves.
// Shared (a run that only reads): a read lock (F_RDLCK), which waits only
// while a writer holds its write lock, so that a file rewritten in place is
// never read half-written; no change ever waits for it.
//
// The lock belongs to a file, not to a name: a save puts a new file in place.
// Acquire() therefore checks, once it holds the lock, that the file it locked
// is still the one at the name, and starts again on the new file when it is
// not. Identity() is the file that was locked; the caller reads and replaces
// exactly that file.
class FileLock
{
public:
    enum class Kind { Shared, Exclusive };

    enum class Result {
        Locked,   // locked as far as this process may; Identity() is the file
        NoFile,   // the file cannot be opened; Problem() tells why
        TimedOut, // a writer held the lock for the whole wait
        Failed,   // a lock could not be taken (Problem() tells why), but the file
                  // was found (Identity()) and the run may go on without it
    };

    FileLock() = default;
    ~FileLock();

    FileLock(FileLock const&) = delete;
    FileLock& operator=(FileLock const&) = delete;

    // Waits at most `timeoutMilliseconds` for the lock on the file at
    // `location`. `stillWaiting`, when given, is called once if the wait has
    // lasted a second.
    Result Acquire(FileLocation const& location, Kind kind, int timeoutMilliseconds,
                   std::function<void()> const& stillWaiting = {});

    // Gives the lock up; destruction does the same.
    void Release();

    FileIdentity Identity() const { return identity; }
    FileProblem const& Problem() const { return problem; }

    // The directory that holds root's lock files.
    static char const* RunDirectory();

private:
    class Waiting;

    Result LockRunFile(FileLocation const& location, Waiting& waiting);
    Result LockFile(FileLocation const& location, Kind kind, Waiting& waiting);

    int fileFd = -1;
    int runDirectoryFd = -1;
    int runFileFd = -1;
    std::string runFileName;
    FileIdentity identity;
    FileProblem problem;
};

} // namespace Vyr

#endif
