#ifndef VYR_TOOL_TOOLCONFIG_H
#define VYR_TOOL_TOOLCONFIG_H

#include <string>

// Finds the credentials file and the encoding salt in the server's
// configuration file by the library's rules (Vyr::Auth::LookupCredentials;
// the form of new passwords: Vyr::Auth::ReadPasswordSettings), and says on
// standard output when the file gives no credentials path:
//
//     [APPLICATION]
//     USE_RELATIVE_PATH=YES          ; Y/YES/ON or N/NO/OFF
//     [AUTH]
//     CREDENTIALS_INI_PATH=users.ini
//     OPTIONAL_ENCODING_SALT=...
//
// Reads item by item and stops as soon as all three keys have been met (even
// with empty values). Returns true with a non-empty `credentialsPath`, taken
// relative to the configuration file's directory when USE_RELATIVE_PATH is
// true, and `salt` holding the last non-empty OPTIONAL_ENCODING_SALT (or
// empty). Returns false when the file cannot be read, holds a structure error
// in the part read, has a non-boolean USE_RELATIVE_PATH (with the diagnostic
// "Invalid value '<value>' of USE_RELATIVE_PATH in configuration file
// '<path>'; use Y, YES, ON, N, NO or OFF."), or gives no
// credentials path; the last case prints "Parameter CREDENTIALS_INI_PATH was
// not found." and an empty line on standard output. Both strings are emptied
// first; on false they hold what was assigned before the failure.
bool ReadToolConfig(std::string const& configPath, std::string& credentialsPath, std::string& salt);

#endif
