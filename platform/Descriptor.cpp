/*
 * Owns a file descriptor and moves whole file contents through it. Interrupted calls are retried
 * until every byte is written or the end of the file is read. EntryPath gives a directory
 * descriptor's current path through /proc, for messages.
 */
#include "platform/Descriptor.h"

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace Vyr {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this check, Reset would close the descriptor it is about to keep.
    if (this != &other) {
        Reset(other.fd);
        other.fd = -1;
    }
    return *this;
}

void Descriptor::Reset(int other)
{
    if (fd >= 0)
        ::close(fd);
    fd = other;
}

bool Descriptor::WriteAll(char const* data, std::size_t size, off_t offset, int& errorNumber) const
{
    while (size > 0) {
        // A partial write is not an error: the loop resumes after the n bytes taken and also
        // advances an explicit offset.
        ssize_t const n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            return false;
        }
        if (n == 0) {
            errorNumber = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}

bool Descriptor::ReadAll(std::string& content, int& errorNumber) const
{
    content.clear();
    std::vector<char> block(kBlockSize);
    off_t offset = 0;
    for (;;) {
        // Reading at explicit offsets from byte 0 leaves the file position untouched.
        ssize_t const n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            errorNumber = errno;
            return false;
        }
        if (n == 0)
            return true;
        content.append(block.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

std::string EntryPath(int directory, std::string const& name)
{
    char buffer[PATH_MAX];
    std::string const descriptor = "/proc/self/fd/" + std::to_string(directory);
    ssize_t const length = ::readlink(descriptor.c_str(), buffer, sizeof buffer);
    // readlink adds no NUL. A length that fills the buffer may be cut short, and a target not
    // starting with '/' is no directory path, so both cases fall back to the bare name.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return name;
    std::string path(buffer, static_cast<std::size_t>(length));
    if (path != "/")
        path += '/';
    return path + name;
}

} // namespace Vyr
