#ifndef VYR_INI_KEYFINGERPRINTS_H
#define VYR_INI_KEYFINGERPRINTS_H

#include "VyrOpcUaAuth/ini/IniSection.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Vyr::Ini {

// The keys met in one pass over a file whose text is not kept, as 64-bit
// fingerprints of each key, whatever its section, to tell whether a key may
// stand twice. A fingerprint met twice means a repeated key or, about
// once in ten million passes over a million keys, two keys whose
// fingerprints agree: either way the caller leaves the decision to a load
// that compares the keys themselves.
//
// A table of a million fingerprints is far larger than the processor's
// caches, and filling it would wait for memory at every key. So the
// fingerprints are first only written down, each after the others of its
// bucket (one of up to 256, by its top bits; a few thousand keys share one),
// and compared bucket by bucket at the end, in a table small enough to stay
// in the cache. A bucket that fills
// before the others (keys chosen to share their top bits) goes on in a list
// of its own, so that the memory stays in proportion to the keys whatever
// they are.
class KeyFingerprints
{
public:
    // Sized for `expected` fingerprints; it grows beyond.
    explicit KeyFingerprints(std::size_t expected);

    // A guess at the number of keys of a file of `size` bytes: a line of a
    // credentials file takes some 45 bytes.
    static std::size_t ExpectedIn(std::size_t size) { return size / 40; }

    // The fingerprint of `key`; never 0.
    static std::uint64_t Of(std::string_view key);

    void Add(std::uint64_t fingerprint)
    {
        std::size_t const bucket = Bucket(fingerprint);
        if (filled[bucket] == perBucket && !Room(fingerprint))
            return;
        stored[bucket * perBucket + filled[bucket]++] = fingerprint;
        ++count;
    }

    // Whether no fingerprint was added twice.
    bool AllDifferent();

    // The fingerprints added more than once, sorted; for the rare pass where
    // AllDifferent() is false.
    std::vector<std::uint64_t> Repeated() const;

private:
    static constexpr int kMostBucketBits = 8;

    std::size_t Bucket(std::uint64_t fingerprint) const
    {
        return static_cast<std::size_t>(fingerprint >> (63 - bucketBits) >> 1);
    }
    // For a fingerprint whose bucket is full: true when the buckets grew and
    // it goes there, false when it went to `overflow`.
    bool Room(std::uint64_t fingerprint);

    using Table = std::vector<std::uint64_t, TableAllocator<std::uint64_t>>;
    Table stored; // bucket b holds its fingerprints from b * perBucket on
    std::size_t perBucket = 0;
    int bucketBits = 0;
    std::size_t buckets = 1;
    std::size_t filled[std::size_t{1} << kMostBucketBits] = {};
    std::size_t count = 0;               // fingerprints in all, `overflow` included
    std::vector<std::uint64_t> overflow; // of full buckets, while the others have room
};

} // namespace Vyr::Ini

#endif
