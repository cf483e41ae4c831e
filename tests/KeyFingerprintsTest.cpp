// The fingerprints of a pass's keys (KeyFingerprints): a repeat is found
// wherever its two fingerprints were kept, and keys chosen to crowd one
// bucket cost memory in proportion to their number.
#include "ini/KeyFingerprints.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace {

using Vyr::Ini::KeyFingerprints;

// A fingerprint in bucket `bucket` (its top 8 bits), the rest from `n`.
std::uint64_t InBucket(std::uint64_t bucket, std::uint64_t n)
{
    return bucket << 56 | (n * 0x9E3779B97F4A7C15u >> 8) | 1;
}

bool AllDifferent(std::size_t expected, std::vector<std::uint64_t> const& fingerprints)
{
    KeyFingerprints keys(expected);
    for (std::uint64_t const fingerprint : fingerprints)
        keys.Add(fingerprint);
    return keys.AllDifferent();
}

TEST(KeyFingerprintsTest, FindsARepeatWhereverItsHalvesWereKept)
{
    struct Row
    {
        char const* name;
        std::size_t expected;
        std::function<std::vector<std::uint64_t>()> fingerprints;
        bool allDifferent;
    };
    auto spread = [](std::size_t count) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t n = 0; n < count; ++n)
            out.push_back(InBucket(n % 256, n));
        return out;
    };
    // Beyond the numbers that `spread` uses.
    auto crowded = [](std::size_t count) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t n = 0; n < count; ++n)
            out.push_back(InBucket(7, 1000000 + n));
        return out;
    };
    auto withRepeat = [](std::vector<std::uint64_t> out, std::size_t first) {
        out.push_back(out[first]);
        return out;
    };
    Row const rows[] = {
        {"none", 10, [] { return std::vector<std::uint64_t>(); }, true},
        {"spread, as expected", 100000, [&] { return spread(100000); }, true},
        {"spread, far more than expected", 1000, [&] { return spread(100000); }, true},
        {"repeat in a bucket", 100000, [&] { return withRepeat(spread(100000), 5); }, false},
        {"repeat after the buckets grew", 10, [&] { return withRepeat(spread(100000), 3); }, false},
        {"one bucket", 100000, [&] { return crowded(50000); }, true},
        {"repeat within the spill", 100000, [&] { return withRepeat(crowded(50000), 40000); }, false},
        {"repeat of a kept one in the spill", 100000, [&] { return withRepeat(crowded(50000), 0); }, false},
        {"same top bits, other buckets around", 100000,
         [&] {
             std::vector<std::uint64_t> out = spread(50000);
             std::vector<std::uint64_t> const more = crowded(20000);
             out.insert(out.end(), more.begin(), more.end());
             return out;
         },
         true},
    };
    for (Row const& row : rows)
        EXPECT_EQ(AllDifferent(row.expected, row.fingerprints()), row.allDifferent) << row.name;
}

// Two million keys in one bucket take tens of megabytes, not the room of
// 256 buckets as large as that one.
TEST(KeyFingerprintsTest, OneCrowdedBucketCostsMemoryInProportion)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    VyrTest::ChildOutcome const outcome = VyrTest::RunInChild([] {
        struct rlimit const limit = {512 << 20, 512 << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return 2;
        KeyFingerprints keys(1000);
        for (std::uint64_t n = 0; n < 2000000; ++n)
            keys.Add(InBucket(200, n));
        return keys.AllDifferent() ? 0 : 1;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
#endif
}

} // namespace
