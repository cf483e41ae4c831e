#include "ini/KeyFingerprints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace Vyr::Ini {

namespace {

// The fewest fingerprints that a bucket is made for, but in a small pass.
constexpr std::size_t kBucketShare = 4096;

} // namespace

KeyFingerprints::KeyFingerprints(std::size_t expected)
{
    while (bucketBits < kMostBucketBits && expected >> (bucketBits + 1) >= kBucketShare)
        ++bucketBits;
    buckets = std::size_t{1} << bucketBits;
    // The buckets fill evenly, give or take a few times the square root of
    // their share.
    double const share = static_cast<double>(expected) / static_cast<double>(buckets);
    perBucket = static_cast<std::size_t>(share + 8 * std::sqrt(share)) + 16;
    stored.resize(perBucket * buckets);
}

std::uint64_t KeyFingerprints::Of(std::string_view key)
{
    // Eight bytes at a time, each step a bijection of the state, so that two
    // keys of one length that differ in one word never agree (the length is
    // in the first state, the last word read whole); the end mixes
    // every bit into the top ones, which choose the bucket. A few steps for a
    // user name, where a general string hash takes several times as many.
    char const* const bytes = key.data();
    std::size_t const size = key.size();
    std::uint64_t state = 0x9E3779B97F4A7C15u ^ (static_cast<std::uint64_t>(size) * 0xFF51AFD7ED558CCDu);
    std::size_t at = 0;
    for (; size - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        state = (state ^ word) * 0xBF58476D1CE4E5B9u;
        state ^= state >> 31;
    }
    if (at < size) {
        // The last bytes, read as one word: the last eight (overlapping the
        // words before), or two overlapping halves, or three bytes.
        std::uint64_t word = 0;
        if (size >= 8) {
            std::memcpy(&word, bytes + size - 8, sizeof word);
        } else if (size >= 4) {
            std::uint32_t low = 0, high = 0;
            std::memcpy(&low, bytes, sizeof low);
            std::memcpy(&high, bytes + size - 4, sizeof high);
            word = static_cast<std::uint64_t>(high) << 32 | low;
        } else {
            word = static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[0])) |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[size / 2])) << 8 |
                   static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[size - 1])) << 16;
        }
        state = (state ^ word) * 0xBF58476D1CE4E5B9u;
        state ^= state >> 31;
    }
    state ^= state >> 32;
    state *= 0x94D049BB133111EBu;
    state ^= state >> 29;
    return state == 0 ? 1 : state;
}

bool KeyFingerprints::Room(std::uint64_t fingerprint)
{
    // The buckets grow when three quarters of their room is taken; until
    // then a full one spills over.
    if (4 * (count + 1) <= 3 * perBucket * buckets) {
        overflow.push_back(fingerprint);
        ++count;
        return false;
    }
    std::size_t const larger = perBucket * 2;
    Table moved(larger * buckets);
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        std::copy(stored.begin() + static_cast<std::ptrdiff_t>(bucket * perBucket),
                  stored.begin() + static_cast<std::ptrdiff_t>(bucket * perBucket + filled[bucket]),
                  moved.begin() + static_cast<std::ptrdiff_t>(bucket * larger));
    }
    stored.swap(moved);
    perBucket = larger;
    return true;
}

bool KeyFingerprints::AllDifferent()
{
    // The overflow in bucket order: each bucket's spill is one stretch.
    std::sort(overflow.begin(), overflow.end());
    auto spilled = overflow.cbegin();
    // Open addressing, at most half full, by the fingerprints' low bits (the
    // top ones chose the bucket). Sorting each bucket in place and comparing
    // neighbours would need no table, but takes three (a one-byte radix pass
    // and insertion sorts) to seven (std::sort) times as long at a million
    // keys.
    std::vector<std::uint64_t> slots;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        auto const spillEnd = std::find_if(spilled, overflow.cend(), [this, bucket](std::uint64_t fingerprint) {
            return Bucket(fingerprint) != bucket;
        });
        std::size_t const here = filled[bucket] + static_cast<std::size_t>(spillEnd - spilled);
        std::size_t size = 16;
        while (size < 2 * here)
            size *= 2;
        slots.assign(size, 0);
        std::size_t const mask = size - 1;
        auto const place = [&slots, mask](std::uint64_t fingerprint) {
            std::size_t at = static_cast<std::size_t>(fingerprint) & mask;
            for (; slots[at] != 0; at = (at + 1) & mask) {
                if (slots[at] == fingerprint)
                    return false;
            }
            slots[at] = fingerprint;
            return true;
        };
        std::uint64_t const* const first = stored.data() + bucket * perBucket;
        if (!std::all_of(first, first + filled[bucket], place) || !std::all_of(spilled, spillEnd, place))
            return false;
        spilled = spillEnd;
    }
    return true;
}

std::vector<std::uint64_t> KeyFingerprints::Repeated() const
{
    std::vector<std::uint64_t> all(overflow);
    for (std::size_t bucket = 0; bucket < buckets; ++bucket)
        all.insert(all.end(), stored.begin() + static_cast<std::ptrdiff_t>(bucket * perBucket),
                   stored.begin() + static_cast<std::ptrdiff_t>(bucket * perBucket + filled[bucket]));
    std::sort(all.begin(), all.end());
    std::vector<std::uint64_t> repeated;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i] == all[i - 1] && (repeated.empty() || repeated.back() != all[i]))
            repeated.push_back(all[i]);
    }
    return repeated;
}

} // namespace Vyr::Ini
