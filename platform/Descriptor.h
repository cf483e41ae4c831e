#ifndef VYR_PLATFORM_DESCRIPTOR_H
#define VYR_PLATFORM_DESCRIPTOR_H

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace Vyr {

// An open file descriptor, closed when its owner ends, with the two loops
// that move whole contents through it.
class Descriptor
{
public:
    // Size of the blocks in which files are read from and written to the system.
    static constexpr std::size_t kBlockSize = 1 << 16;

    Descriptor() = default;
    explicit Descriptor(int owned) : fd(owned) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    // Closes the descriptor held, if any, and holds `other` instead.
    void Reset(int other = -1);

    // Writes all `size` bytes at `offset` (at the file position when `offset`
    // is negative). On failure returns false with the errno value in
    // `errorNumber`; some of the bytes may have been written. A write that
    // makes no progress counts as a failure (EIO).
    bool WriteAll(char const* data, std::size_t size, off_t offset, int& errorNumber) const;

    // Reads the whole content from the first byte into `content`. On failure
    // returns false with the errno value in `errorNumber`; `content` is then
    // unspecified.
    bool ReadAll(std::string& content, int& errorNumber) const;

private:
    int fd = -1;
};

// "directory/name" for a message, the directory (a descriptor) as the kernel
// names it now; the bare name when it cannot say.
std::string EntryPath(int directory, std::string const& name);

} // namespace Vyr

#endif
