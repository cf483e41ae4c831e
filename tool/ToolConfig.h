#ifndef VYR_TOOL_TOOLCONFIG_H
#define VYR_TOOL_TOOLCONFIG_H

#include "VyrOpcUaAuth/auth/ServerConfig.h"

#include <string>

// Reads the server's configuration file into `config` by the library's rules
// (Vyr::Auth::ReadServerConfig: the credentials file, the salt and the form of
// new passwords, in one pass), and says on standard output when the file
// gives no credentials path:
//
//     [APPLICATION]
//     USE_RELATIVE_PATH=YES          ; Y/YES/ON or N/NO/OFF
//     [AUTH]
//     CREDENTIALS_INI_PATH=users.ini
//     OPTIONAL_ENCODING_SALT=...
//
// Returns true with a non-empty credentials path. Returns false when the
// library finds the file unusable (its diagnostics say why), or when it gives
// no credentials path; the last case prints "Parameter CREDENTIALS_INI_PATH
// was not found." and an empty line on standard output. On false `config` is
// unspecified.
bool ReadToolConfig(std::string const& configPath, Vyr::Auth::ServerConfig& config);

#endif
