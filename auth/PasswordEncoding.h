#ifndef VYR_AUTH_PASSWORDENCODING_H
#define VYR_AUTH_PASSWORDENCODING_H

// Internal to vyr_auth and its tests; not installed. The password encodings
// and the fingerprint of the encoding settings, with the pepper as an
// argument instead of the build's, so that they can be computed for other
// settings than this build's.

#include "VyrOpcUaAuth/auth/Argon2id.h"

#include <string>
#include <string_view>

namespace Vyr::Auth::Internal {

// The 32-letter encoding of `password` for `userName` under `salt` and
// `pepper` (CredentialStore::EncodePassword with the build's pepper).
// REQUIRES: the four together are not empty (the build's pepper never is).
std::string Encode(std::string const& userName, std::string const& password, std::string const& salt,
                   std::string const& pepper);

// The 8-letter fingerprint of a pepper and a default salt
// (EncodingFingerprint with the build's settings).
std::string FingerprintOf(std::string const& pepper, std::string const& defaultSalt);

// What Argon2id hashes instead of the password itself: the 64 lower-case
// hexadecimal digits of HMAC-SHA-256 with the bytes of `pepper` as the key
// and the bytes of `password` as the message. The caller wipes it.
std::string PepperedPassword(std::string const& password, std::string const& pepper);

// On true, `value` holds the Argon2id string of PepperedPassword(password,
// pepper) with a new random salt of 16 bytes, a hash of 32 bytes, `limits`
// and parallelism 1. On false `value` is unchanged: libsodium could not
// compute it, because the memory it needs could not be had, or because the
// limits are not valid (AreValidArgon2idLimits).
bool EncodeArgon2id(std::string const& password, std::string const& pepper, Argon2idLimits limits, std::string& value);

// Whether `value` is an Argon2id string (IsArgon2idValue, and no NUL byte)
// that libsodium verifies for PepperedPassword(password, pepper), with the
// parameters, salt and hash that the string holds. False for every other
// value, and when the memory that the string asks for cannot be had.
// Compares the hashes in constant time. Safe to call from several threads.
bool VerifyArgon2id(std::string const& value, std::string const& password, std::string const& pepper);

// Whether `value` is an Argon2id string that libsodium can read: the form
// "$argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>" with values it
// accepts, and no NUL byte. Verifying such a value costs what its
// parameters ask for; any other value is refused by libsodium at once.
bool IsWellFormedArgon2idValue(std::string const& value);

// The limits that an Argon2id string names, its t= and m=, read from its
// head "$argon2id$[v=<version>$]m=<KiB>,t=<passes>,p=<lanes>$" alone; false,
// with `limits` unchanged, when the head is not of that form or a number
// lies outside the valid limits (AreValidArgon2idLimits). Whether libsodium
// can read the rest is IsWellFormedArgon2idValue's question.
bool ReadArgon2idLimits(std::string_view value, Argon2idLimits& limits);

// A well-formed Argon2id string with `limits`, a random salt and a random
// hash, computed without hashing anything: checking a password against it
// costs what checking one against a value stored with `limits` costs, and it
// verifies no password (but for a chance of one in 2^256).
// REQUIRES: AreValidArgon2idLimits(limits).
std::string DummyArgon2idValue(Argon2idLimits limits);

} // namespace Vyr::Auth::Internal

#endif
