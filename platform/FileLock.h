#ifndef VYR_PLATFORM_FILELOCK_H
#define VYR_PLATFORM_FILELOCK_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "platform/Descriptor.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace Vyr {

class Waiting;

// Keeps runs that work on the same file out of each other's way, in a way
// that nobody who may only read the file can hold up. Held from Acquire()
// until Release() or destruction; the kernel releases every lock when the
// process ends, however it ends.
//
// Who waits for whom:
//  - A writer (Exclusive) waits for every other writer. Writers that may
//    create files in the file's directory keep each other out with a writers'
//    lock file there, ".<name>.lock" (flock), which exists only while a
//    writer holds it. Its holder makes it, unreadable to others until it is
//    locked, and then gives it mode 0644, so that nobody can take it first
//    and whoever has to wait for it can tell whether a live process holds
//    it. Root first takes a lock file of its own in /run/VyrOpcUaAuth, a
//    directory only root may enter, so that no other user can hold root up.
//  - Then the writer takes a write lock (an open-file-description lock,
//    F_WRLCK) on the file itself, which holds readers off while it writes.
//    A writer with the writers' lock file does not wait for read locks when
//    its save will be an atomic rename (one link, an owner and group that it
//    can give a new file): readers never delay it and see the old file or
//    the new one.
//  - A writer that may not create files in the directory (its save rewrites
//    the file in place) has only the write lock: it waits for read locks too,
//    and once it holds the lock it also waits while a live process holds a
//    writers' lock file beside the file, letting the lock go meanwhile.
//  - A lock file that no live process holds (its run was killed) delays no
//    one: a writer that may remove it locks it, checks that the name still
//    refers to the file it locked, removes it and makes its own; a writer
//    that may not remove it goes on as one that may not create files there.
//    A lock file that a live process holds is never taken or removed.
//  - A writers' lock file that this process may not even read (mode 0600, of
//    an earlier version) is waited for; a wait that times out names it
//    (BlockingFile()), so that a stale one can be removed.
//  - A process that may not write the file takes no lock on it; its save
//    fails.
//  - A reader (Shared) takes a read lock (F_RDLCK), which waits only while a
//    writer holds its write lock, and never looks at the writers' lock file.
//
// The lock belongs to a file, not to a name: a save puts a new file in place.
// Acquire() therefore checks, once it holds the lock, that the file it locked
// is still the one at the name, and starts again on the new file when it is
// not; lock files are checked the same way. Identity() is the file that was
// locked; the caller reads and replaces exactly that file.
class FileLock
{
public:
    enum class Kind { Shared, Exclusive };

    enum class Result {
        Locked,   // locked as far as this process may; Identity() is the file
        NoFile,   // the file cannot be opened; Problem() tells why
        TimedOut, // a writer held the lock for the whole wait; BlockingFile()
                  // may name the writers' lock file that stood in the way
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
    // After TimedOut: the path of the writers' lock file that stood in the
    // way when this process could not take it (one it may not read, or one
    // beside a directory this process may not write); empty otherwise.
    std::string const& BlockingFile() const { return blockingFile; }

    // The directory that holds root's lock files.
    static char const* RunDirectory();

private:
    // One try at a lock file: Locked; Failed (Problem() tells why); Held by
    // another process, to be waited for; or Again at once, the name having
    // changed meanwhile.
    enum class Attempt { Locked, Failed, Held, Again };

    Result LockRunFile(FileLocation const& location, Waiting& waiting);
    Result LockWritersFile(FileLocation const& location, Waiting& waiting);
    // The lock file `name` in `directory`, of mode `mode` once held.
    Result LockNamedFile(int directory, std::string const& name, mode_t mode, Descriptor& lockFile, int* slot,
                         Waiting& waiting);
    Attempt TryNamedFile(int directory, std::string const& name, mode_t mode, Descriptor& lockFile, int* slot);
    Result LockFile(FileLocation const& location, Kind kind, Waiting& waiting);
    // Whether a live process holds the writers' lock file beside the file.
    bool WritersFileHeld(FileLocation const& location) const;

    Descriptor file;         // the locked file; closing it releases its lock
    Descriptor runDirectory; // RunDirectory(), while root's lock file is held there
    Descriptor runFile;      // root's held lock file
    std::string runFileName;
    Descriptor writersDirectory; // the file's directory, for the writers' lock file
    Descriptor writersFile;      // held writers' lock file
    int writersFileSlot = -1;    // its registration for removal at a signal
    std::string writersFileName;
    std::string blockingFile;
    FileIdentity identity;
    FileProblem problem;
};

} // namespace Vyr

#endif
