#include "ini/KeyFingerprints.h"

#include <algorithm>
#include <cmath>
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
    std::uint64_t const fingerprint =
        static_cast<std::uint64_t>(std::hash<std::string_view>()(key)) ^ 0x9E3779B97F4A7C15u;
    return fingerprint == 0 ? 1 : fingerprint;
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
