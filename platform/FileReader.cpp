/*
 * Opens a regular file only after its directory entry shows one, then hands out its bytes through
 * a buffer of one block. Open stats the name, opens it without following links or blocking, checks
 * the opened file again with fstat and records its state. Read, Rewind and Unchanged all work on
 * that one descriptor, so they need a successful Open first.
 */
#include "platform/FileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyr {

bool FileReader::Open(FileLocation const& location, FileIdentity expected, FileProblem& problem)
{
    // Look at the name first: a FIFO or a device is never opened.
    struct stat entry;
    if (!location.StatName(entry)) {
        // With a known identity, a vanished name means the expected file was removed while in use
        // (Replaced(0)); without one it is the plain system error.
        problem = expected.known && errno == ENOENT ? FileProblem::Replaced(0) : FileProblem::System(errno);
        return false;
    }
    if (!S_ISREG(entry.st_mode)) {
        if (expected.known)
            problem = FileProblem::Replaced(entry.st_mode);
        else // a symbolic link still here leads nowhere: nothing to read
            problem = S_ISLNK(entry.st_mode) ? FileProblem::System(ENOENT) : FileProblem::NotRegular(entry.st_mode);
        return false;
    }
    fd.Reset(::openat(location.Directory(), location.Name().c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        // O_NOFOLLOW fails with ELOOP when the name became a symbolic link after the stat, which
        // is reported as a replacement by a link.
        problem = errno == ELOOP ? FileProblem::Replaced(S_IFLNK) : FileProblem::System(errno);
        return false;
    }
    struct stat status;
    // The name may have changed between the stat and the open, so the opened file itself is
    // checked; O_NONBLOCK keeps the open from hanging if a FIFO appeared there meanwhile.
    if (::fstat(fd.Get(), &status) != 0)
        problem = FileProblem::System(errno);
    else if (!S_ISREG(status.st_mode) || (expected.known && FileIdentity::Of(status) != expected))
        problem = FileProblem::Replaced(status.st_mode);
    else {
        state = FileState::Of(status);
        return true;
    }
    // Every failure after the open closes the descriptor, so nothing stays open on false.
    fd.Reset();
    return false;
}

// One read(2) of up to `size` bytes into `destination`, resumed when a
// signal interrupts it; -1 with `problem` set on a failure.
ssize_t FileReader::ReadOnce(void* destination, std::size_t size, FileProblem& problem) const
{
    ssize_t n;
    do {
        n = ::read(fd.Get(), destination, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        problem = FileProblem::System(errno);
    return n;
}

bool FileReader::Read(void* destination, std::size_t size, std::size_t& count, FileProblem& problem)
{
    count = 0;
    // The buffer is bypassed only when it is empty. For example, with 10 bytes still buffered, a
    // request of one block gets those 10 bytes and the next call reads directly.
    if (position == buffer.size() && size >= Descriptor::kBlockSize) {
        // Nothing is held back: a large request is read straight into the
        // caller's buffer, without a copy.
        ssize_t const n = ReadOnce(destination, size, problem);
        if (n < 0)
            return false;
        count = static_cast<std::size_t>(n);
        return true;
    }
    if (position == buffer.size()) {
        // The buffer is shrunk to the bytes actually read; at the end of the file n is 0, so take
        // and count are 0.
        buffer.resize(Descriptor::kBlockSize);
        position = 0;
        ssize_t const n = ReadOnce(&buffer[0], Descriptor::kBlockSize, problem);
        if (n < 0) {
            // Clearing the buffer keeps position equal to its size (both 0), so the next Read
            // starts a fresh system read.
            buffer.clear();
            return false;
        }
        buffer.resize(static_cast<std::size_t>(n));
    }
    std::size_t const available = buffer.size() - position;
    std::size_t const take = available < size ? available : size;
    std::memcpy(destination, buffer.data() + position, take);
    position += take;
    count = take;
    return true;
}

bool FileReader::Unchanged(FileProblem& problem) const
{
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0) {
        problem = FileProblem::System(errno);
        return false;
    }
    if (FileState::Of(status) != state) {
        problem = FileProblem::Replaced(status.st_mode);
        return false;
    }
    return true;
}

bool FileReader::Rewind(std::uint64_t offset, FileProblem& problem)
{
    // Buffered bytes are dropped before anything can fail, so even a failed Rewind hands out no
    // bytes from the old place.
    buffer.clear();
    position = 0;
    // off_t is signed: a larger offset would turn negative when cast, so it is refused with
    // EINVAL.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        problem = FileProblem::System(EINVAL);
        return false;
    }
    // lseek returns the new offset; any other result, including -1, counts as a failure.
    if (::lseek(fd.Get(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        problem = FileProblem::System(errno);
        return false;
    }
    return true;
}

} // namespace Vyr
