#include "platform/FileReplacement.h"

#include "platform/FileAttributes.h"
#include "platform/InPlaceRewrite.h"
#include "platform/PublishChild.h"
#include "platform/PublishSteps.h"
#include "platform/TemporaryName.h"
#include "platform/Waiting.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyr {

FileReplacement::FileReplacement(FileLocation const& location_, FileIdentity expected_, bool unnamedAllowed_)
    : location(location_), expected(expected_), unnamedAllowed(unnamedAllowed_)
{
}

bool FileReplacement::Hold()
{
    if (!original.Find(location, expected, problem)) {
        failed = true;
        return false;
    }
    // Further hard links must keep seeing the file: rewrite it in place.
    if (original.Exists() && original.Status().st_nlink > 1) {
        plan = Plan::InPlace;
        return true;
    }
    // A new file is created as any file is (mode 0666 less the umask); a
    // replacement is private until it has the old file's attributes.
    // A save never stands with a name that a signal would leave behind:
    // without a slot to protect it, it fails rather than wait for one (the
    // slots may be held by replacements that this very thread has open) or
    // give up atomicity for a passing shortage.
    FileProblem notCreated;
    ReplacementFile::Creation const creation =
        replacement.Create(location, original.Exists() ? 0600 : 0666, unnamedAllowed, notCreated);
    if (creation == ReplacementFile::Creation::Failed && original.Exists()) {
        plan = Plan::InPlace;
        return true;
    }
    if (creation != ReplacementFile::Creation::Made) {
        Fail(notCreated); // no slot, or the file can be neither created nor rewritten
        return false;
    }
    if (original.Exists() &&
        !FileAttributes::Carry(original.File().Get(), original.Status(), replacement.File().Get())) {
        replacement.Discard();
        plan = Plan::InPlace;
        return true;
    }
    buffer.reserve(Descriptor::kBlockSize);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        sizeLimit = static_cast<std::uint64_t>(limit.rlim_cur);
    plan = Plan::Replace;
    return true;
}

bool FileReplacement::Write(char const* data, std::size_t size)
{
    if (failed || ended)
        return false;
    // A large block goes to the replacement as it is, without a copy.
    if (plan == Plan::Replace && buffer.empty() && size >= Descriptor::kBlockSize)
        return WriteThrough(data, size);
    buffer.append(data, size);
    return plan == Plan::InPlace || buffer.size() < Descriptor::kBlockSize || FlushBuffer();
}

bool FileReplacement::Copy(int source, off_t offset, std::size_t size)
{
    if (failed || ended)
        return false;
    if (plan == Plan::InPlace || !kernelCopies)
        return ReadThrough(source, offset, size);
    if (!FlushBuffer() || !WithinSizeLimit(size))
        return false;
    loff_t from = offset;
    std::size_t const whole = size;
    while (size > 0) {
        ssize_t const n = ::copy_file_range(source, &from, replacement.File().Get(), nullptr, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // The kernel does not copy between these files: the bytes go
            // through the buffer, now and from now on.
            kernelCopies = false;
            return ReadThrough(source, static_cast<off_t>(from), size);
        }
        if (n <= 0) {
            Fail(FileProblem::System(n < 0 ? errno : EIO));
            return false;
        }
        size -= static_cast<std::size_t>(n);
        written += static_cast<std::uint64_t>(n);
    }
    StartWriteback(whole);
    if (int const flushError = flush.Error(); flushError != 0) {
        Fail(FileProblem::System(flushError));
        return false;
    }
    return true;
}

void FileReplacement::StartWriteback(std::size_t size)
{
    // The disk may start on the bytes just taken while the content goes on;
    // only a hint, which fsync at Commit makes good whatever it did: a
    // refusal ends the hints, and the save goes on.
    if (!hintWriteback)
        return;
    off_t const end = ::lseek(replacement.File().Get(), 0, SEEK_CUR);
    if (end < 0 || static_cast<std::size_t>(end) < size ||
        ::sync_file_range(replacement.File().Get(), end - static_cast<off_t>(size), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        hintWriteback = false;
        return;
    }
    // And the disk takes them from its cache while the content goes on.
    flush.Request(replacement.File().Get());
}

bool FileReplacement::ReadThrough(int source, off_t offset, std::size_t size)
{
    while (size > 0) {
        std::size_t const step = size < Descriptor::kBlockSize ? size : Descriptor::kBlockSize;
        std::size_t const held = buffer.size();
        buffer.resize(held + step);
        ssize_t n;
        do {
            n = ::pread(source, &buffer[held], step, offset);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            buffer.resize(held);
            Fail(FileProblem::System(n < 0 ? errno : EIO));
            return false;
        }
        buffer.resize(held + static_cast<std::size_t>(n));
        offset += n;
        size -= static_cast<std::size_t>(n);
        if (plan == Plan::Replace && buffer.size() >= Descriptor::kBlockSize && !FlushBuffer())
            return false;
    }
    return true;
}

// The save, step by step. Each step either holds what it promises or ends
// the save with the file as it was.
SaveOutcome FileReplacement::Commit()
{
    if (failed || ended)
        return Failed(problem);
    ended = true;
    if (plan == Plan::InPlace)
        return RewriteInPlace();
    // 1. The whole content is in the replacement, and on the disk.
    if (!FlushBuffer() || !SyncReplacement())
        return Failed(problem);
    // 2. The name still refers to the file found by Hold (or still to nothing).
    if (!original.StillAtName(location, problem))
        return Failed(problem);
    // 3. The replacement takes the name at once, in a child that nothing
    //    stops halfway; a rename that the directory refuses changes nothing.
    int refusal = 0;
    switch (Publish(refusal)) {
    case Publication::Done:
        break;
    case Publication::Failed:
        return Failed(problem);
    case Publication::Refused:
        // 3a. The name cannot be replaced: the content is written in place.
        return FallBackInPlace(refusal);
    }
    // 4. The state of the new file, and its directory entry on the disk; a
    //    failure of that flush cannot undo the save and is only reported.
    SaveOutcome outcome;
    outcome.kind = SaveOutcome::Kind::Atomic;
    struct stat status;
    if (::fstat(replacement.File().Get(), &status) == 0) {
        state = FileState::Of(status);
        // The rename took whatever stood at the temporary name: another file
        // put there after the child looked is no save of ours.
        struct stat atName;
        if (location.StatName(atName) && FileIdentity::Of(atName) != state.identity)
            return Failed(FileProblem::Replaced(atName.st_mode));
    }
    outcome.directoryFlushError = SyncDirectory();
    replacement.Discard();
    return outcome;
}

void FileReplacement::Rollback()
{
    ended = true;
    flush.Finish();
    replacement.Discard();
    buffer.clear();
    buffer.shrink_to_fit();
}

void FileReplacement::Fail(FileProblem const& why)
{
    failed = true;
    problem = why;
}

SaveOutcome FileReplacement::Failed(FileProblem const& why)
{
    Fail(why);
    flush.Finish();
    replacement.Discard();
    return SaveOutcome::NotSaved(why);
}

bool FileReplacement::WriteThrough(char const* data, std::size_t size)
{
    if (!WithinSizeLimit(size))
        return false;
    int errorNumber = 0;
    if (replacement.File().WriteAll(data, size, -1, errorNumber)) {
        written += size;
        return true;
    }
    Fail(FileProblem::System(errorNumber));
    return false;
}

bool FileReplacement::WithinSizeLimit(std::size_t size)
{
    if (written <= sizeLimit && size <= sizeLimit - written)
        return true;
    Fail(FileProblem::System(EFBIG));
    return false;
}

bool FileReplacement::FlushBuffer()
{
    if (!WriteThrough(buffer.data(), buffer.size()))
        return false;
    buffer.clear();
    return true;
}

bool FileReplacement::SyncReplacement()
{
    int const flushError = flush.Finish();
    if (flushError == 0 && ::fsync(replacement.File().Get()) == 0)
        return true;
    Fail(FileProblem::System(flushError != 0 ? flushError : errno));
    return false;
}

// Gives the replacement the file's name. Refused, with the reason in
// `refusal`, when the directory refused the rename itself (a file mounted on
// its own, a directory that refuses renames, no way to name an unnamed file)
// and the content may still be written in place; Failed when the save must
// end.
FileReplacement::Publication FileReplacement::Publish(int& refusal)
{
    PublishSteps steps;
    steps.directory = location.Directory();
    steps.file = replacement.File().Get();
    steps.name = location.Name().c_str();
    steps.replace = original.Exists();
    std::string const self = "/proc/self/fd/" + std::to_string(steps.file);
    steps.self = self.c_str();
    std::string temporary = replacement.Name();
    for (int attempt = 0; attempt < TemporaryName::kAttempts; ++attempt) {
        // An unnamed file gets a temporary name first: a rename needs one.
        steps.named = !replacement.Name().empty();
        if (!steps.named)
            temporary = TemporaryName::Beside(location.Name());
        steps.temporary = temporary.c_str();
        PublishChild::Run(steps);
        if (steps.failedStep != PublishSteps::kNaming || steps.error != EEXIST)
            break;
    }
    refusal = steps.error;
    switch (steps.failedStep) {
    case PublishSteps::kNone:
        replacement.Published();
        return Publication::Done;
    case PublishSteps::kLost:
        Fail(FileProblem::System(steps.error));
        return Publication::Failed;
    case PublishSteps::kTaken:
        // Another file was put at the replacement's name: the file stays.
        Fail(FileProblem::Replaced(S_IFREG));
        return Publication::Failed;
    case PublishSteps::kRenaming:
        if (!steps.replace && refusal == EEXIST) {
            // Something took the name of the new file meanwhile.
            struct stat now;
            Fail(FileProblem::Replaced(location.StatName(now) ? now.st_mode : 0));
            return Publication::Failed;
        }
        if (refusal == ENOENT) {
            Fail(FileProblem::System(refusal)); // the temporary name was removed meanwhile
            return Publication::Failed;
        }
        return Publication::Refused;
    default:
        return Publication::Refused;
    }
}

SaveOutcome FileReplacement::FallBackInPlace(int refusal)
{
    if (!original.Exists())
        return Failed(FileProblem::System(refusal));
    int errorNumber = 0;
    if (!replacement.File().ReadAll(buffer, errorNumber))
        return Failed(FileProblem::System(errorNumber));
    replacement.Discard();
    return RewriteInPlace();
}

SaveOutcome FileReplacement::RewriteInPlace()
{
    if (!original.Exists())
        return Failed(FileProblem::System(ENOENT));
    if (!KeepReadersOut())
        return Failed(problem);
    if (!original.StillAtName(location, problem) || !InPlaceRewrite::Run(original.File(), buffer, problem))
        return Failed(problem);
    struct stat status;
    if (::fstat(original.File().Get(), &status) == 0)
        state = FileState::Of(status);
    SaveOutcome outcome;
    outcome.kind = SaveOutcome::Kind::InPlace;
    return outcome;
}

bool FileReplacement::KeepReadersOut()
{
    Waiting waiting(kReadersWait);
    for (;;) {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(original.File().Get(), F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return true; // no locks on this file system: none to wait for
        lock.l_type = F_WRLCK;
        if (::fcntl(original.File().Get(), F_OFD_GETLK, &lock) == 0 && lock.l_type == F_WRLCK)
            return true; // a writer's lock keeps the readers out already
        if (!waiting.Pause()) {
            Fail(FileProblem::System(EBUSY));
            return false;
        }
    }
}

// Flushes the directory, so that the new name reaches the disk. Returns 0,
// or the errno value of the failure.
int FileReplacement::SyncDirectory() const
{
    Descriptor const directory(::openat(location.Directory(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsOpen())
        return errno;
    return ::fsync(directory.Get()) == 0 ? 0 : errno;
}

} // namespace Vyr
