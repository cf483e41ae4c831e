/*
 * Computes an MD5 digest incrementally. Update feeds in bytes, keeps any tail shorter than a
 * 64-byte block in pending, and passes each full block to Transform, which mixes it into the
 * four-word state. Final pads the message, appends the bit length, writes the state out
 * little-endian and calls Clear so the object can hash again. Encrypt is a one-call form over
 * exactly one block. Final and Encrypt do nothing unless the sizes given at construction are 64
 * and 16.
 */
#include "VyrOpcUaAuth/platform/MD5.h"

#include <cstring>

namespace Vyr {

namespace {

// Per-round shift amounts.
constexpr unsigned kShift[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

// T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

std::uint32_t RotateLeft(std::uint32_t x, unsigned n)
{
    // n is always a kShift value from 4 to 23, so neither shift reaches 32, which would be
    // undefined for a 32-bit value.
    return (x << n) | (x >> (32 - n));
}

std::uint32_t LoadLittleEndian(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void StoreLittleEndian(std::uint32_t v, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

} // namespace

MD5::MD5(int blockSize_, int digestSize_, int wordSize_)
    : blockSize(blockSize_), digestSize(digestSize_), wordSize(wordSize_)
{
    Clear();
}

bool MD5::IsValid() const
{
    return blockSize == 64 && digestSize == 16;
}

void MD5::Clear()
{
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    byteCount = 0;
    std::memset(pending, 0, sizeof pending);
}

void MD5::Transform(unsigned char const* block)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLittleEndian(block + 4 * i);

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // There are four rounds of 16 steps, each with its own mixing function f and its own order g
    // of message words; for example, step 17 takes word (5*17+1)%16 = 6.
    for (unsigned i = 0; i < 64; ++i) {
        std::uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // a, b, c and d move one place each step, and only b takes the newly mixed value.
        std::uint32_t const next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::Update(unsigned char const* data, std::size_t size)
{
    // used is how many bytes already wait in pending; with 60 waiting and 10 given, 4 complete the
    // block for Transform and the other 6 are kept.
    std::size_t used = static_cast<std::size_t>(byteCount % 64);
    byteCount += size;
    if (used != 0) {
        std::size_t const take = size < 64 - used ? size : 64 - used;
        std::memcpy(pending + used, data, take);
        data += take;
        size -= take;
        used += take;
        if (used < 64)
            return;
        Transform(pending);
    }
    for (; size >= 64; data += 64, size -= 64)
        Transform(data);
    if (size != 0)
        std::memcpy(pending, data, size);
}

void MD5::Final(unsigned char* digest)
{
    if (!IsValid())
        return;
    std::uint64_t const bitCount = byteCount * 8;
    unsigned char padding[72] = {0x80};
    std::size_t const used = static_cast<std::size_t>(byteCount % 64);
    // Padding brings the length to 56 mod 64 so that the 8 length bytes end a block. With 10 bytes
    // used, 46 pad bytes reach 56 and the length makes 64; with 60 used, 60 pad bytes reach 120
    // and the length makes 128. padLength is at most 64, within the 72-byte padding.
    std::size_t const padLength = used < 56 ? 56 - used : 120 - used;
    Update(padding, padLength);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bitCount >> (8 * i));
    Update(length, 8);
    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(state[i], digest + 4 * i);
    Clear();
}

void MD5::Encrypt(unsigned char const* block, unsigned char* digest)
{
    if (!IsValid())
        return;
    Clear();
    Update(block, static_cast<std::size_t>(blockSize));
    Final(digest);
}

} // namespace Vyr
