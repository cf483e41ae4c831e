#ifndef VYR_PLATFORM_MD5_H
#define VYR_PLATFORM_MD5_H

#include <cstddef>
#include <cstdint>

namespace Vyr {

// The MD5 message digest (RFC 1321).
//
// A digest object is set up with three sizes: the block size (64), the digest
// size (16) and a third size that is carried along and has no effect here
// (callers pass 32). Two ways to use it:
//
//  - Encrypt(block, digest): the digest of exactly one block of input, that is
//    the MD5 of blockSize bytes, padding included. Clear() first.
//  - Update(data, n) any number of times, then Final(digest): the MD5 of
//    everything passed to Update since the last Clear() or Final().
//
// Only the sizes 64 and 16 are supported; other sizes make IsValid() false and
// Encrypt() and Final() write nothing.
class MD5
{
public:
    MD5(int blockSize = 64, int digestSize = 16, int wordSize = 32);

    // Starts a new message.
    void Clear();

    // The digest of the blockSize bytes at `block` into the digestSize bytes
    // at `digest`. Starts a new message first and leaves the object cleared.
    void Encrypt(unsigned char const* block, unsigned char* digest);

    void Update(unsigned char const* data, std::size_t size);
    // Writes the 16-byte digest of the message and starts a new one.
    void Final(unsigned char* digest);

    bool IsValid() const;

private:
    void Transform(unsigned char const* block);

    int blockSize;
    int digestSize;
    [[maybe_unused]] int wordSize; // carried along, no effect
    std::uint32_t state[4];
    std::uint64_t byteCount;
    unsigned char pending[64];
};

} // namespace Vyr

#endif
