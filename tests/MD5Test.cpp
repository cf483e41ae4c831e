/*
 * Checks the MD5 class against the RFC 1321 test vectors and against two-part Updates split at
 * every offset. Also checks that Encrypt on one 64-byte block gives what Update and Final give for
 * the same block.
 */
#include "VyrOpcUaAuth/platform/MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Vyr::MD5;

// Each of the 16 bytes becomes two lowercase hex digits, high nibble first: the byte 0xd4 gives
// "d4".
std::string Hex(unsigned char const* digest)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

// Hashes the message in a single Update; the empty message reaches Update with a size of 0.
std::string Digest(std::string const& message)
{
    MD5 md5;
    md5.Clear();
    md5.Update(reinterpret_cast<unsigned char const*>(message.data()), message.size());
    unsigned char digest[16];
    md5.Final(digest);
    return Hex(digest);
}

// The test suite of RFC 1321, appendix A.5.
struct Vector
{
    char const* message;
    char const* digest;
} const kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5Test, RfcTestSuite)
{
    for (Vector const& row : kRfcSuite)
        EXPECT_EQ(Digest(row.message), row.digest) << "message \"" << row.message << "\"";
}

TEST(MD5Test, DigestIsIndependentOfHowTheMessageIsSplit)
{
    std::string const message = kRfcSuite[6].message;
    // The 80-byte message is split at every offset from 0 to 80, so one part is empty at each end.
    // Splits at or past 64 put a whole block into the first Update.
    for (std::size_t split = 0; split <= message.size(); ++split) {
        MD5 md5;
        md5.Update(reinterpret_cast<unsigned char const*>(message.data()), split);
        md5.Update(reinterpret_cast<unsigned char const*>(message.data()) + split, message.size() - split);
        unsigned char digest[16];
        md5.Final(digest);
        EXPECT_EQ(Hex(digest), kRfcSuite[6].digest) << "split at " << split;
    }
}

TEST(MD5Test, EncryptDigestsExactlyOneBlock)
{
    // 64 bytes: the first 64 characters of the last RFC string; its MD5 as
    // computed by an independent implementation.
    std::string const block = std::string(kRfcSuite[6].message).substr(0, 64);
    MD5 md5(64, 16, 32);
    md5.Clear();
    unsigned char digest[16];
    md5.Encrypt(reinterpret_cast<unsigned char const*>(block.data()), digest);
    EXPECT_EQ(Hex(digest), Digest(block));
    // The object is reusable: a second block gives the same digest again.
    md5.Encrypt(reinterpret_cast<unsigned char const*>(block.data()), digest);
    EXPECT_EQ(Hex(digest), Digest(block));
}

} // namespace
