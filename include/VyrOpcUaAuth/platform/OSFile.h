#ifndef VYR_PLATFORM_OSFILE_H
#define VYR_PLATFORM_OSFILE_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "VyrOpcUaAuth/platform/SaveOutcome.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace Vyr {

class FileReader;
class FileReplacement;

enum OSFileReadWriteMode {
    OSFileRead = 0,  // read the file
    OSFileWrite = 1, // write the file
};

enum OSFileOpenMode {
    OSFileOpenExisting = 3, // the file must exist; its content is read
    OSFileReplace = 4,      // the content written replaces the file's whole content
};

// A regular file of the operating system, found through a path.
//
// The file is found once (FileLocation): the directory that holds it is kept
// open and every step works relative to it, so a path that changes while the
// file is in use never redirects a read or a write. Only regular files are
// used: a directory, FIFO, socket or device is refused at Open, without
// blocking and without opening it.
//
// Reading (OSFileRead with OSFileOpenExisting) hands out the bytes of an
// existing file in the order of the file.
//
// Writing (OSFileWrite with OSFileReplace) produces a new content for the file
// that takes effect only when Close() returns true. Until then the file is
// untouched, and a writer that fails, or a process that dies, leaves it byte
// for byte as it was:
//  - Normally the content goes to a new file in the same directory that has
//    no name yet (O_TMPFILE; where the file system lacks that, a short-named
//    temporary file that SIGINT, SIGTERM and SIGHUP remove). It gets the old
//    file's owner, group, permission bits, ACLs and every extended attribute
//    this process can read, is flushed to the disk and is renamed over the
//    file; the directory is then flushed too. The unnamed file gets its
//    temporary name and is renamed in a short-lived child process that
//    shares this process's memory (as vfork does), so
//    that nothing that ends this process between the two steps, SIGKILL
//    included, leaves that name behind. That child has every signal blocked
//    for its whole life, so no handler of the program ever runs in it; the
//    calling thread holds them too while it waits for the child, and gets
//    what arrived meanwhile afterwards. A path that is a symbolic link
//    stays a link: the file it leads to is replaced, or, when there is none
//    yet, created where the link leads. Open then only finds that place (the
//    directory, held open, and the name; FileLocation::FollowLink) and
//    creates nothing; Close() creates the file there as any new file, and
//    fails, writing nothing, when something stands at that name by then.
//  - Where that cannot be done (no file may be created in the directory, an
//    attribute cannot be carried over, the rename is refused, or the file has
//    further hard links that must keep seeing it), Close() rewrites the file
//    in place instead, which keeps all its attributes: it first reserves the
//    space the new content needs, then writes it, truncates the file to its
//    new length and flushes it; LastSave() then tells that the save was not
//    atomic (the INI writer prints a warning about it). A failure before the first byte changed leaves the file
//    as it was.
// A file that this process may not write is never replaced. Before anything
// is replaced, the name is checked to refer still to the file that Open found
// (or, with an expected identity, to that file); when another file, a link or
// nothing stands there now, Close() fails and writes nothing anywhere.
//
// Every operation reports failure through its result; Problem() then tells
// why. A writer that is destroyed without Close() puts its content in place
// as Close() would, unless a write failed or the destructor runs because an
// exception is passing; then the content is discarded.
class OSFile
{
public:
    // A file found through `path` when it is opened.
    explicit OSFile(char const* path);

    // The file at `location`. With a known `expected` identity, Open fails
    // (FileProblem::Kind::Replaced) unless the name refers to exactly that
    // file, and a writer replaces only that file.
    OSFile(FileLocation const& location, FileIdentity expected);

    ~OSFile();

    OSFile(OSFile const&) = delete;
    OSFile& operator=(OSFile const&) = delete;

    // Opens the file in one of the two combinations above; any other
    // combination fails. False means the file is not usable. A writer's Open
    // fails when the file can neither be replaced nor rewritten, and, for a
    // file that does not exist yet, when it cannot be created; nothing is
    // created or changed by Open itself. It also fails (EAGAIN) when the
    // replacement would need a temporary name and every slot that protects
    // such names against signals is taken (TemporaryNames): a save never
    // stands with a name that SIGINT, SIGTERM or SIGHUP would leave behind.
    bool Open(OSFileReadWriteMode readWriteMode, OSFileOpenMode openMode);

    // Reads up to `size` bytes into `buffer`. On success stores the number of
    // bytes read in *count, 0 at the end of the file, and returns true. On
    // failure (a read error, or a file not open for reading) stores 0 and
    // returns false.
    bool Read(void* buffer, int size, int* count);

    // Takes `size` bytes from `buffer` for the new content. On success stores
    // `size` in *count and returns true. On failure stores 0 and returns
    // false; the failure is sticky: every later Write and the Close of this
    // writer fail too.
    bool Write(void const* buffer, int size, int* count);

    // A writer: takes the `size` bytes at `offset` of `source`, a reader, for
    // the new content, as Write would take them (the kernel copies them from
    // file to file where it can); the place where `source` reads is left
    // alone. The same results as Write; a `source` that ends before the last
    // byte fails the writer (EIO).
    bool CopyFrom(OSFile const& source, std::uint64_t offset, std::size_t size);

    // A reader: whether the file it opened is still as it was then (its
    // size, modification and change time); false, with Problem(), when it
    // changed or cannot be asked.
    bool Unchanged();

    // A reader: goes back to the first byte of the file it opened, or to the
    // byte at `offset`, so that a further pass reads the very file the first
    // one read. False on a failure or for a file not open for reading.
    bool Rewind(std::uint64_t offset = 0);

    // Ends the use of the file. For a reader it releases the file. For a
    // writer it puts the new content in place as described above and returns
    // true only when every write and the replacement succeeded; on false the
    // file is as it was before the Open. LastSave() then tells how. Closing a
    // file that is not open returns true.
    bool Close();

    // Ends the use of the file without putting a writer's new content in
    // place: the file stays as it was before the Open, and nothing the writer
    // made is left behind. For a reader, the same as Close.
    void Discard();

    // How the last Close of a writer ended: published atomically (with the
    // result of the flush of the directory) or in place, or not at all, and
    // why. Kind::None after an Open, and for a reader. This class prints
    // nothing: what the administrator is told is up to the caller.
    SaveOutcome const& LastSave() const { return lastSave; }

    char const* GetPath() const { return path.c_str(); }

    // Why the last operation failed; Kind::None when nothing failed.
    FileProblem const& Problem() const { return problem; }

    // Where the file stands, once Open found it: for a path through a
    // symbolic link, where the link leads.
    FileLocation const& Location() const { return location; }

    // Whether a replacement may be a file without a name (O_TMPFILE); true
    // by default. False makes every replacement take the short temporary name
    // that file systems without unnamed files need; tests use it to exercise
    // that way.
    static void AllowUnnamedReplacements(bool allowed);

    // A reader: the state of the file it opened. A writer, after a successful
    // Close: the state of the file that now holds the content. Unknown
    // otherwise.
    FileState const& State() const { return state; }

private:
    bool Fail(FileProblem const& what);

    std::string path;
    FileLocation location;
    FileIdentity expected;
    FileProblem problem;
    FileState state;
    SaveOutcome lastSave;
    int uncaughtAtOpen = 0;
    // At most one of them while the file is open.
    std::unique_ptr<FileReader> reader;
    std::unique_ptr<FileReplacement> replacement;
};

} // namespace Vyr

#endif
