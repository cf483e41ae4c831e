#include "VyrOpcUaAuth/auth/EncodingFingerprint.h"
#include "auth/PasswordEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Vyr::Auth::EncodingFingerprint;
using Vyr::Auth::Internal::FingerprintOf;

// Computed by tests/encoding_vectors.py with Python's hashlib, not with the
// code under test. They pin the definition: a build of another version with
// the same settings must show the same fingerprint.
TEST(EncodingFingerprintTest, MatchesKnownAnswers)
{
    struct
    {
        char const* pepper;
        char const* defaultSalt;
        char const* fingerprint;
    } const rows[] = {
        {"q7m2x9k4t1", "Vs8k2P", "LNLIEEMJ"},
        {"k3v9q2m7x1", "Rt5uW2", "BONBONPI"},
    };
    for (auto const& row : rows)
        EXPECT_EQ(FingerprintOf(row.pepper, row.defaultSalt), row.fingerprint) << row.pepper << " " << row.defaultSalt;
}

TEST(EncodingFingerprintTest, IsThatOfTheBuildSettings)
{
    std::string const fingerprint = EncodingFingerprint();
    EXPECT_EQ(fingerprint, FingerprintOf(VYR_TEST_ENCODING_PEPPER, VYR_TEST_ENCODING_DEFAULT_SALT));
    EXPECT_EQ(fingerprint.size(), 8u);
    EXPECT_EQ(fingerprint.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos) << fingerprint;
    EXPECT_EQ(&EncodingFingerprint(), &EncodingFingerprint()) << "computed once";
}

// Two builds agree exactly when both settings agree; a change of one
// character anywhere in either setting changes the fingerprint. (The
// settings have fixed lengths, 10 and 6, so no two pairs of settings make
// the same text.)
TEST(EncodingFingerprintTest, DiffersWhenASettingDiffers)
{
    std::string const pepper = "q7m2x9k4t1";
    std::string const salt = "Vs8k2P";
    std::string const reference = FingerprintOf(pepper, salt);
    EXPECT_EQ(FingerprintOf(std::string(pepper), std::string(salt)), reference) << "the same settings";
    struct
    {
        char const* name;
        char const* pepper;
        char const* defaultSalt;
    } const rows[] = {
        {"first pepper letter", "r7m2x9k4t1", "Vs8k2P"}, {"last pepper letter", "q7m2x9k4t2", "Vs8k2P"},
        {"first salt letter", "q7m2x9k4t1", "Ws8k2P"},   {"last salt letter", "q7m2x9k4t1", "Vs8k2p"},
        {"two letters swapped", "q7m2x9k41t", "Vs8k2P"}, {"both settings", "k3v9q2m7x1", "Rt5uW2"},
    };
    for (auto const& row : rows)
        EXPECT_NE(FingerprintOf(row.pepper, row.defaultSalt), reference) << row.name;
}

} // namespace
