#ifndef VYR_AUTH_DEFAULTSALT_H
#define VYR_AUTH_DEFAULTSALT_H

#include <string>

namespace Vyr::Auth {

// The salt that encodes passwords when the configuration gives none: the
// build setting ENCODING_DEFAULT_SALT. A server that verifies logins against
// files written by this tool constructs its CredentialStore with it.
std::string DefaultSalt();

} // namespace Vyr::Auth

#endif
