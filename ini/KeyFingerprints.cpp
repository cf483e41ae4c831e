#include "ini/KeyFingerprints.h"

#include <cmath>
#include <functional>

namespace Vyr::Ini {

KeyFingerprints::KeyFingerprints(std::size_t expected)
{
    // The buckets fill evenly, give or take a few times the square root of
    // their share.
    double const share = static_cast<double>(expected) / kBuckets;
    perBucket = static_cast<std::size_t>(share + 8 * std::sqrt(share)) + 16;
    stored.resize(perBucket * kBuckets);
}

std::uint64_t KeyFingerprints::Of(std::size_t section, std::string_view key)
{
    std::uint64_t const fingerprint =
        static_cast<std::uint64_t>(std::hash<std::string_view>()(key)) ^ (section + 1) * 0x9E3779B97F4A7C15u;
    return fingerprint == 0 ? 1 : fingerprint;
}

void KeyFingerprints::Grow()
{
    std::size_t const larger = perBucket * 2;
    Table moved(larger * kBuckets);
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
        std::copy(stored.begin() + static_cast<std::ptrdiff_t>(bucket * perBucket),
                  stored.begin() + static_cast<std::ptrdiff_t>(bucket * perBucket + filled[bucket]),
                  moved.begin() + static_cast<std::ptrdiff_t>(bucket * larger));
    }
    stored.swap(moved);
    perBucket = larger;
}

bool KeyFingerprints::AllDifferent() const
{
    // Open addressing, at most half full, by the fingerprints' low bits (the
    // top ones chose the bucket).
    std::vector<std::uint64_t> slots;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
        std::size_t size = 16;
        while (size < 2 * filled[bucket])
            size *= 2;
        slots.assign(size, 0);
        std::size_t const mask = size - 1;
        std::uint64_t const* const first = stored.data() + bucket * perBucket;
        for (std::uint64_t const* fingerprint = first; fingerprint != first + filled[bucket]; ++fingerprint) {
            std::size_t at = static_cast<std::size_t>(*fingerprint) & mask;
            for (; slots[at] != 0; at = (at + 1) & mask) {
                if (slots[at] == *fingerprint)
                    return false;
            }
            slots[at] = *fingerprint;
        }
    }
    return true;
}

} // namespace Vyr::Ini
