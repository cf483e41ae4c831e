#ifndef VYR_AUTH_ENCODINGFINGERPRINT_H
#define VYR_AUTH_ENCODINGFINGERPRINT_H

#include <string>

namespace Vyr::Auth {

// Eight letters from A to P that identify the build's encoding settings, the
// pepper (ENCODING_PEPPER) and the default salt (ENCODING_DEFAULT_SALT). Two
// builds with the same two settings have the same fingerprint, and builds
// with different settings differ in it (but for a chance of one in 2^32). A
// server logs it so that an administrator can compare it with what
// `VyrOpcUaAuth --version` prints: when every login is denied, different
// fingerprints mean that the server and the tool encode passwords
// differently. A salt set in the configuration (SetSalt) is not covered.
//
// The fingerprint reveals neither setting: it is derived from the encoding of
// a fixed probe, and testing one guess of the settings against it costs 65,537
// digests. Its definition stays the same from version to version:
//
//  1. E = the encoding of the password "fingerprint" for the user name
//     "VyrOpcUaAuth" under the default salt and the pepper.
//  2. 65,536 times: E = the letters of the MD5 digest of E followed by E
//     (64 bytes), written as the encoding writes a digest (low four bits of
//     each byte first, 'A' + 0 to 15).
//  3. The fingerprint is the first 8 letters of E.
//
// Computed once and kept; safe to call from any thread.
std::string const& EncodingFingerprint();

} // namespace Vyr::Auth

#endif
