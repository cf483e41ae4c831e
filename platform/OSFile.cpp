/*
 * OSFile binds a path to at most one of two helpers: a FileReader when opened for reading, or a
 * FileReplacement when opened for replacing. Read, Rewind and Unchanged go to the reader, while
 * Write and CopyFrom go to the replacement. Close commits the replacement, keeping the outcome in
 * lastSave and, when it published, the new file's state. Failures land in problem and, through
 * Fail, also mark the replacement failed so that it is never committed.
 */
#include "VyrOpcUaAuth/platform/OSFile.h"

#include "platform/FileReader.h"
#include "platform/FileReplacement.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>

namespace Vyr {

namespace {

// Read at each Open and handed to the FileReplacement, so a change affects only replacements
// opened after it.
std::atomic<bool> unnamedReplacements{true};

} // namespace

void OSFile::AllowUnnamedReplacements(bool allowed)
{
    unnamedReplacements.store(allowed, std::memory_order_relaxed);
}

OSFile::OSFile(char const* path_) : path(path_ != nullptr ? path_ : "") {}

OSFile::OSFile(FileLocation const& location_, FileIdentity expected_)
    : path(location_.Path()), location(location_), expected(expected_)
{
}

// uncaughtAtOpen lets this tell unwinding from an exception thrown after Open apart from one that
// was already in flight when Open ran; only the former rolls back.
OSFile::~OSFile()
{
    // A content cut short by an exception never takes the file's place.
    if (replacement && std::uncaught_exceptions() > uncaughtAtOpen)
        replacement->Rollback();
    Close();
}

bool OSFile::Fail(FileProblem const& what)
{
    problem = what;
    if (replacement)
        replacement->Fail(what);
    return false;
}

bool OSFile::Open(OSFileReadWriteMode readWriteMode, OSFileOpenMode openMode)
{
    if (reader || replacement)
        return Fail(FileProblem::System(EBUSY));
    problem = FileProblem();
    state = FileState();
    lastSave = SaveOutcome();
    uncaughtAtOpen = std::uncaught_exceptions();
    // The location is resolved from the path only once and then reused by later Opens.
    if (!location.IsSet() && !FileLocation::Resolve(path, location, problem))
        return false;
    if (readWriteMode == OSFileRead && openMode == OSFileOpenExisting) {
        reader = std::make_unique<FileReader>();
        if (!reader->Open(location, expected, problem)) {
            reader.reset();
            return false;
        }
        state = reader->State();
        return true;
    }
    if (readWriteMode == OSFileWrite && openMode == OSFileReplace) {
        replacement =
            std::make_unique<FileReplacement>(location, expected, unnamedReplacements.load(std::memory_order_relaxed));
        bool const held = replacement->Hold();
        // Taken even when Hold fails, since Hold may have followed a dangling link to where it
        // leads.
        location = replacement->Location();
        if (!held) {
            problem = replacement->Problem();
            replacement.reset();
        }
        return held;
    }
    return Fail(FileProblem::System(EINVAL));
}

bool OSFile::Read(void* buffer, int size, int* count)
{
    *count = 0;
    if (!reader || size < 0)
        return Fail(FileProblem::System(EBADF));
    std::size_t taken = 0;
    bool const ok = reader->Read(buffer, static_cast<std::size_t>(size), taken, problem);
    *count = static_cast<int>(taken);
    return ok;
}

bool OSFile::Rewind(std::uint64_t offset)
{
    if (!reader)
        return Fail(FileProblem::System(EBADF));
    return reader->Rewind(offset, problem);
}

bool OSFile::Write(void const* buffer, int size, int* count)
{
    *count = 0;
    if (!replacement)
        return Fail(FileProblem::System(EBADF));
    // A replacement that has already failed returns false without touching problem, so the first
    // failure stays the reported one.
    if (!replacement->Usable())
        return false;
    if (size < 0)
        return Fail(FileProblem::System(EINVAL));
    if (!replacement->Write(static_cast<char const*>(buffer), static_cast<std::size_t>(size))) {
        problem = replacement->Problem();
        return false;
    }
    *count = size;
    return true;
}

bool OSFile::CopyFrom(OSFile const& source, std::uint64_t offset, std::size_t size)
{
    if (!replacement || !source.reader)
        return Fail(FileProblem::System(EBADF));
    if (!replacement->Usable())
        return false;
    // An offset beyond the range of off_t would wrap in the cast below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return Fail(FileProblem::System(EINVAL));
    if (!replacement->Copy(source.reader->Handle(), static_cast<off_t>(offset), size)) {
        problem = replacement->Problem();
        return false;
    }
    return true;
}

bool OSFile::Unchanged()
{
    if (!reader)
        return Fail(FileProblem::System(EBADF));
    return reader->Unchanged(problem);
}

bool OSFile::Close()
{
    if (reader) {
        reader.reset();
        return true;
    }
    if (!replacement)
        return true;
    // Closing a writer always ends the replacement: it is reset whether or not Commit published,
    // so a second Close returns true.
    lastSave = replacement->Commit();
    if (lastSave.Published())
        state = replacement->State();
    else
        problem = lastSave.problem;
    replacement.reset();
    return lastSave.Published();
}

void OSFile::Discard()
{
    if (replacement) {
        replacement->Rollback();
        replacement.reset();
    }
    reader.reset();
}

} // namespace Vyr
