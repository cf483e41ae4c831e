#ifndef VYR_AUTH_ARGON2ID_H
#define VYR_AUTH_ARGON2ID_H

#include <cstdint>
#include <string>

namespace Vyr::Auth {

// How CreateUser and ChangePassword store a new password. Stored values of
// either form verify whatever is chosen here (CredentialStore::VerifyUser).
enum class PasswordEncoding {
    // The 32 letters of the salted MD5 encoding (EncodePassword): the default.
    Legacy,
    // An Argon2id string, "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$<salt>$<hash>",
    // of the password under the build's pepper, with a random salt of its
    // own. The exact derivation is in VyrOpcUaAuth-credentials(5).
    Argon2id,
};

// The cost of one Argon2id encoding: the number of passes over the memory
// (libsodium's opslimit, the string's t=) and the memory in KiB (libsodium's
// memlimit divided by 1024, the string's m=). The parallelism is always 1.
// Verification takes the cost from the stored string, so a change of limits
// leaves every stored value verifying.
struct Argon2idLimits
{
    std::uint32_t passes;
    std::uint32_t memoryKiB;
};

// libsodium's interactive limits, the default: 2 passes over 64 MiB.
inline constexpr Argon2idLimits kArgon2idInteractiveLimits = {2, 65536};

// The range that libsodium accepts on a 64-bit system, both ends included.
inline constexpr std::uint32_t kArgon2idMinPasses = 1;
inline constexpr std::uint32_t kArgon2idMaxPasses = 4294967295u;
inline constexpr std::uint32_t kArgon2idMinMemoryKiB = 8;
inline constexpr std::uint32_t kArgon2idMaxMemoryKiB = 4294967295u;

// Whether both limits lie in the ranges above.
bool AreValidArgon2idLimits(Argon2idLimits limits);

// Whether a stored value is of the Argon2id form: it starts with
// "$argon2id$". Whether it verifies any password is another matter.
bool IsArgon2idValue(std::string const& value);

} // namespace Vyr::Auth

#endif
