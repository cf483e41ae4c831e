#ifndef VYR_AUTH_PASSWORDENCODING_H
#define VYR_AUTH_PASSWORDENCODING_H

// Internal to vyr_auth and its tests; not installed. The password encoding
// and the fingerprint of the encoding settings, with the pepper as an
// argument instead of the build's, so that both can be computed for other
// settings than this build's.

#include <string>

namespace Vyr::Auth::Internal {

// The 32-letter encoding of `password` for `userName` under `salt` and
// `pepper` (CredentialStore::EncodePassword with the build's pepper).
// REQUIRES: the four together are not empty (the build's pepper never is).
std::string Encode(std::string const& userName, std::string const& password, std::string const& salt,
                   std::string const& pepper);

// The 8-letter fingerprint of a pepper and a default salt
// (EncodingFingerprint with the build's settings).
std::string FingerprintOf(std::string const& pepper, std::string const& defaultSalt);

} // namespace Vyr::Auth::Internal

#endif
