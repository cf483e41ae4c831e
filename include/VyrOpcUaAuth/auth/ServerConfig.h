#ifndef VYR_AUTH_SERVERCONFIG_H
#define VYR_AUTH_SERVERCONFIG_H

#include "VyrOpcUaAuth/auth/Argon2id.h"

#include <string>

namespace Vyr::Auth {

// What the server's configuration file says about its credentials file, read
// by the same rules in the tool and in a server that links the library:
//
//     [APPLICATION]
//     USE_RELATIVE_PATH=YES            ; Y/YES/ON or N/NO/OFF
//     [AUTH]
//     CREDENTIALS_INI_PATH=users.ini
//     OPTIONAL_ENCODING_SALT=...
//     PASSWORD_ENCODING=ARGON2ID       ; LEGACY (the default) or ARGON2ID
//     ARGON2ID_OPSLIMIT=2              ; passes, 1 to 4294967295
//     ARGON2ID_MEMLIMIT_KIB=65536      ; memory in KiB, 8 to 4294967295
//     PASSWORD_QUALITY=PWQUALITY       ; OFF (the default) or PWQUALITY
//
// Nothing here prints to standard output; the reasons for a refusal go
// through the diagnostics (DebugPrint.h).

// Outcome of the lookup of the credentials file.
enum class CredentialsLookup {
    Found,             // the path is set
    Unusable,          // the file cannot be read, or a value is refused
    NoCredentialsPath, // read, but no non-empty CREDENTIALS_INI_PATH
};

// Reads the configuration file item by item and stops as soon as the three
// keys USE_RELATIVE_PATH, CREDENTIALS_INI_PATH and OPTIONAL_ENCODING_SALT
// have been met (even with empty values). Found: `credentialsPath` is
// non-empty, prefixed with the configuration file's directory (up to its
// last '/' or '\', the first character never counting) when
// USE_RELATIVE_PATH is true, and `salt` holds the last non-empty
// OPTIONAL_ENCODING_SALT, or is empty. Unusable when the file cannot be read,
// holds a structure error in the part read (the reader's diagnostic), or has
// a USE_RELATIVE_PATH that is not a boolean, with the diagnostic
//
//     Invalid value '<value>' of USE_RELATIVE_PATH in configuration file '<path>'; use Y, YES, ON, N, NO or OFF.
//
// NoCredentialsPath when the part read gives no credentials path, without a
// diagnostic: the caller says so where its user looks. Both strings are
// emptied first; on failure they hold what was assigned before it.
CredentialsLookup LookupCredentials(std::string const& configPath, std::string& credentialsPath, std::string& salt);

// How new passwords are checked and stored.
struct PasswordSettings
{
    PasswordEncoding encoding = PasswordEncoding::Legacy;
    Argon2idLimits limits = kArgon2idInteractiveLimits;
    // New passwords must also meet the system's quality rules
    // (PasswordQuality).
    bool checkQuality = false;
};

// Reads PASSWORD_ENCODING, ARGON2ID_OPSLIMIT, ARGON2ID_MEMLIMIT_KIB and
// PASSWORD_QUALITY of [AUTH] from the whole configuration file, item by
// item, wherever they
// stand. Words and numbers are compared exactly: no blank, sign or other
// case. A missing key or an empty value keeps the default; when a key stands
// more than once, the last non-empty value counts.
//
// Returns true with `settings` filled (the defaults for missing keys). A line
// that is not INI text, or a read error, ends the lookup: its diagnostic is
// printed ("Invalid structure in INI file '<path>' on line <n>."), and the
// keys above it count. Returns false, with `settings` unspecified, when the
// file cannot be opened (with the reader's diagnostic), or when a non-empty
// value is not one of the accepted words or numbers, with the diagnostic
//
//     Invalid value '<value>' of <KEY> in configuration file '<path>'; use <what>.
//
// where <what> is "LEGACY or ARGON2ID", "a whole number from 1 to
// 4294967295", "a whole number of KiB from 8 to 4294967295", or "OFF or
// PWQUALITY".
bool ReadPasswordSettings(std::string const& configPath, PasswordSettings& settings);

// Everything above, as the tool takes it from one configuration file.
struct ServerConfig
{
    std::string credentialsPath; // resolved as LookupCredentials says
    std::string salt;            // as configured; empty when none is
    PasswordSettings passwords;

    // The salt that encodes passwords: the configured one, or the build's
    // default salt when none is configured.
    std::string EffectiveSalt() const;
};

// LookupCredentials and then, when it found the path, ReadPasswordSettings
// (a failure of the second gives Unusable), with their diagnostics in that
// order. On failure `config` is unspecified.
CredentialsLookup ReadServerConfig(std::string const& configPath, ServerConfig& config);

} // namespace Vyr::Auth

#endif
