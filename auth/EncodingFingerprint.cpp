#include "VyrOpcUaAuth/auth/EncodingFingerprint.h"

#include "VyrOpcUaAuth/platform/MD5.h"
#include "auth/PasswordEncoding.h"

namespace Vyr::Auth {

namespace Internal {

std::string FingerprintOf(std::string const& pepper, std::string const& defaultSalt)
{
    // Each round makes a test of one guessed setting that much dearer, for
    // whoever sees the fingerprint in a log; the rounds are part of the
    // definition and never change.
    constexpr int kRounds = 65536;
    constexpr std::size_t kLetters = 32;
    std::string letters = Encode("VyrOpcUaAuth", "fingerprint", defaultSalt, pepper);
    unsigned char block[2 * kLetters];
    unsigned char digest[kLetters / 2];
    MD5 md5(64, 16, 32);
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < kLetters; ++i)
            block[i] = block[kLetters + i] = static_cast<unsigned char>(letters[i]);
        md5.Clear();
        md5.Encrypt(block, digest);
        for (std::size_t i = 0; i < sizeof digest; ++i) {
            letters[2 * i] = static_cast<char>('A' + (digest[i] & 0x0F));
            letters[2 * i + 1] = static_cast<char>('A' + (digest[i] >> 4));
        }
    }
    return letters.substr(0, 8);
}

} // namespace Internal

std::string const& EncodingFingerprint()
{
    static std::string const fingerprint = Internal::FingerprintOf(ENCODING_PEPPER, ENCODING_DEFAULT_SALT);
    return fingerprint;
}

} // namespace Vyr::Auth
