#ifndef VYR_PLATFORM_FILEREPLACEMENT_H
#define VYR_PLATFORM_FILEREPLACEMENT_H

#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/FileProblem.h"
#include "VyrOpcUaAuth/platform/SaveOutcome.h"
#include "platform/BackgroundFlush.h"
#include "platform/OriginalFile.h"
#include "platform/ReplacementFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vyr {

// A new content for a file, put in place only by Commit: until then the file
// is untouched, and a save that fails, is rolled back, or whose process dies,
// leaves it byte for byte as it was (see OSFile for the whole contract).
//
// Use: Hold; on true any number of Write; then Commit or Rollback. A
// replacement that ends without either is rolled back.
class FileReplacement
{
public:
    // The file at `location`; with a known `expected` identity, only that file.
    FileReplacement(FileLocation const& location, FileIdentity expected, bool unnamedAllowed);
    ~FileReplacement() = default;
    FileReplacement(FileReplacement const&) = delete;
    FileReplacement& operator=(FileReplacement const&) = delete;

    // Finds the file and prepares what receives the content: a new file
    // beside it with its attributes (the save will be atomic), or, when that
    // cannot be made, the file itself (the save will rewrite it in place). On
    // false the file can be neither replaced nor rewritten, or, when it does
    // not exist, cannot be created; Problem() tells why. Nothing that stands
    // at the name is changed.
    bool Hold();

    // Takes `size` bytes for the new content. On false Problem() tells why,
    // and every later Write and the Commit fail too.
    bool Write(char const* data, std::size_t size);

    // Takes the `size` bytes at `offset` of the file open at `source` for the
    // new content, as Write would take them: copied by the kernel from file
    // to file where it can (copy_file_range), read and written otherwise.
    // What the kernel copied goes on to the disk while the content goes on
    // (BackgroundFlush), so that Commit's flush has little left to wait for.
    // On false Problem() tells why (an end of `source` before the last byte:
    // EIO; a disk that refused an earlier part), and every later Write and the
    // Commit fail too.
    bool Copy(int source, off_t offset, std::size_t size);

    // Puts the content in place and tells how; the replacement is then done.
    SaveOutcome Commit();

    // Discards the content; the file stays as it was, and a later Commit
    // fails without a problem of its own.
    void Rollback();

    // Marks the replacement failed with `why`: it will not be committed.
    void Fail(FileProblem const& why);
    // Whether Write and Commit may still succeed.
    bool Usable() const { return !failed && !ended; }

    FileProblem const& Problem() const { return problem; }
    // Where the file stands: after Hold, for a name that is a link leading
    // nowhere, where the link leads.
    FileLocation const& Location() const { return location; }
    // After a Commit that published: the state of the file that holds the content.
    FileState const& State() const { return state; }

private:
    enum class Plan { Replace, InPlace };
    // How the replacement took the name: done, refused by the directory
    // (the content may still be written in place), or failed.
    enum class Publication { Done, Refused, Failed };

    // Appends `size` bytes to the replacement; on a failure the save fails.
    bool WriteThrough(char const* data, std::size_t size);
    // Copy, through the buffer.
    bool ReadThrough(int source, off_t offset, std::size_t size);
    // Asks the system to start writing the last `size` bytes of the
    // replacement to the disk.
    void StartWriteback(std::size_t size);
    bool FlushBuffer();
    bool SyncReplacement();
    Publication Publish(int& refusal);
    SaveOutcome FallBackInPlace(int refusal);
    SaveOutcome RewriteInPlace();
    // The longest wait for readers of a file to be rewritten in place, as
    // long as a run waits for the lock on the file.
    static constexpr std::chrono::seconds kReadersWait{10};

    // Before a rewrite in place: no reader may see the file half written. A
    // writer that expected to rename may have gone on past readers' locks;
    // this waits until a write lock keeps them out (this description's own,
    // held until it closes, or one the process holds already). False after
    // kReadersWait, with the save failed.
    bool KeepReadersOut();
    // Whether `size` more bytes fit the process's file-size limit; fails the
    // save with EFBIG when not. A write past the limit would end a process
    // that has not ignored SIGXFSZ (a server using the library); it fails
    // here first, as the write itself fails where the signal is ignored.
    bool WithinSizeLimit(std::size_t size);
    int SyncDirectory() const;
    SaveOutcome Failed(FileProblem const& why);

    FileLocation location;
    FileIdentity expected;
    bool unnamedAllowed;
    Plan plan = Plan::Replace;
    bool failed = false;
    bool ended = false;
    bool kernelCopies = true;             // copy_file_range was not refused
    bool hintWriteback = true;            // sync_file_range was not refused
    std::uint64_t written = 0;            // bytes in the replacement
    std::uint64_t sizeLimit = UINT64_MAX; // RLIMIT_FSIZE when the plan was chosen
    FileProblem problem;
    FileState state;
    OriginalFile original;
    ReplacementFile replacement;
    BackgroundFlush flush; // of the replacement; ends before it is closed
    std::string buffer;    // content not yet written to the replacement, or the
                           // whole content when rewriting in place
};

} // namespace Vyr

#endif
