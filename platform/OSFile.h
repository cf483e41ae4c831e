#ifndef VYR_PLATFORM_OSFILE_H
#define VYR_PLATFORM_OSFILE_H

#include <string>
#include <sys/types.h>

enum OSFileReadWriteMode {
    OSFileRead = 0,  // read the file
    OSFileWrite = 1, // write the file
};

enum OSFileOpenMode {
    OSFileOpenExisting = 3, // the file must exist; its content is read
    OSFileReplace = 4,      // the content written replaces the file's whole content
};

// A file of the operating system, bound to a path.
//
// Reading (OSFileRead with OSFileOpenExisting) opens an existing file and
// hands out its bytes in the order of the file.
//
// Writing (OSFileWrite with OSFileReplace) produces a new content for the path
// that takes effect only when Close() returns true. Until then the file at the
// path is untouched, and a writer that fails, or a process that dies, leaves
// it byte for byte as it was:
//  - Normally the content goes to a new temporary file in the same directory,
//    created exclusively under an unpredictable name, given the old file's
//    permission bits, owner and group, flushed to the disk and renamed over
//    the path; the directory is then flushed too. A path that is a symbolic
//    link stays a link: the file it points to is replaced, or created where
//    it points when there is none yet.
//  - Where that cannot be done (no file may be created in the directory, the
//    old owner or group cannot be given to a new file, the rename is refused,
//    or the file has further hard links that must keep seeing it), Close()
//    rewrites the file in place instead: it first reserves the space the new
//    content needs, then writes it, truncates the file to its new length and
//    flushes it, and reports on standard error that the save was not atomic.
//    A failure before the first byte changed leaves the file as it was.
// A file that this process may not write is never replaced.
//
// Every operation reports failure through its result; Error() then tells the
// errno value of the failure. The destructor closes the file; a write that was
// not closed successfully is discarded.
class OSFile
{
public:
    explicit OSFile(char const* path);
    ~OSFile();

    OSFile(OSFile const&) = delete;
    OSFile& operator=(OSFile const&) = delete;

    // Opens the file in one of the two combinations above; any other
    // combination fails. False means the file is not usable.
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

    // Ends the use of the file. For a reader it releases the file. For a
    // writer it puts the new content in place as described above and returns
    // true only when every write and the replacement succeeded; on false the
    // file at the path is as it was before the Open. Closing a file that is
    // not open returns true.
    bool Close();

    char const* GetPath() const { return path.c_str(); }

    // errno value of the last failure, 0 if none.
    int Error() const { return error; }

private:
    enum class State { Closed, Reading, WritingTemporary, WritingInPlace };

    bool OpenForReading();
    bool OpenForReplacing();
    bool FlushWriteBuffer();
    bool CommitTemporary();
    bool CommitInPlace();
    void DiscardTemporary();
    bool Fail(int errorNumber);

    std::string path;
    State state = State::Closed;
    int fd = -1;
    int error = 0;
    bool failed = false;

    // Reading: bytes read from the system and not yet handed out.
    std::string readBuffer;
    std::size_t readPosition = 0;

    // Writing.
    std::string target;        // the regular file that the content replaces
    std::string temporaryPath; // the temporary file while one is in use
    std::string writeBuffer;   // content not yet written to the temporary file,
                               // or the whole content when writing in place
    bool targetExists = false;
    mode_t targetMode = 0;
};

#endif
