#ifndef VYR_AUTH_SERVERCONFIG_H
#define VYR_AUTH_SERVERCONFIG_H

#include "VyrOpcUaAuth/auth/Argon2id.h"

#include <cstdint>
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
//     LOGIN_FAILURE_LIMIT=5            ; failed logins before a client is locked out, 0 to 1000000 (0: off)
//     LOGIN_LOCKOUT_SECONDS=300        ; how long, 0 to 31536000 (0: no lockout of clients)
//     LOGIN_TRACKED_ENTRIES=10000      ; clients and names kept track of, 0 to 10000000 (0: none)
//     ARGON2ID_MAX_PARALLEL=4          ; Argon2id computations at once in the process, 0 to 65536
//                                      ; (0: no bound; missing: the number of processors)
//
// Nothing here prints to standard output; the reasons for a refusal go
// through the diagnostics (DebugPrint.h).

// Outcome of reading the configuration file.
enum class CredentialsLookup {
    Found,             // the path is set
    Unusable,          // the file cannot be read, or a value is refused
    NoCredentialsPath, // read, but no non-empty CREDENTIALS_INI_PATH
};

// How new passwords are checked and stored.
struct PasswordSettings
{
    PasswordEncoding encoding = PasswordEncoding::Legacy;
    Argon2idLimits limits = kArgon2idInteractiveLimits;
    // New passwords must also meet the system's quality rules
    // (PasswordQuality).
    bool checkQuality = false;
};

// How a server's checks of logins hold off guessing (LoginGuard.h).
struct LoginGuardSettings
{
    std::uint32_t failureLimit = 5;
    std::uint32_t lockoutSeconds = 300;
    std::uint32_t trackedEntries = 10000;
    // The most Argon2id computations at once in the process; 0 for no bound,
    // kArgon2idParallelProcessors for the number of processors.
    std::uint32_t argon2idMaxParallel = kArgon2idParallelProcessors;

    static constexpr std::uint32_t kArgon2idParallelProcessors = UINT32_MAX;
    static constexpr std::uint32_t kMaxFailureLimit = 1000000;
    static constexpr std::uint32_t kMaxLockoutSeconds = 31536000;
    static constexpr std::uint32_t kMaxTrackedEntries = 10000000;
    static constexpr std::uint32_t kMaxArgon2idParallel = 65536;

    bool operator==(LoginGuardSettings const& other) const
    {
        return failureLimit == other.failureLimit && lockoutSeconds == other.lockoutSeconds &&
               trackedEntries == other.trackedEntries && argon2idMaxParallel == other.argon2idMaxParallel;
    }
};

// Everything above, as the tool and the C interface take it from one
// configuration file.
struct ServerConfig
{
    std::string credentialsPath; // resolved as ReadServerConfig says
    std::string salt;            // as configured; empty when none is
    PasswordSettings passwords;
    LoginGuardSettings guard; // read by the library; the tool ignores it

    // The salt that encodes passwords: the configured one, or the build's
    // default salt when none is configured.
    std::string EffectiveSalt() const;
};

// Reads the configuration file once, item by item, into `config`. The file
// falls into two stretches: the lookup ends with the item at which the three keys
// USE_RELATIVE_PATH of [APPLICATION], CREDENTIALS_INI_PATH and
// OPTIONAL_ENCODING_SALT of [AUTH] have all been met (even with empty
// values), or at the end of the file; the rest follows it.
//
// The three keys count only in the lookup. `credentialsPath` is the last
// non-empty CREDENTIALS_INI_PATH, prefixed with the configuration file's
// directory (up to its last '/' or '\', the first character never counting)
// when USE_RELATIVE_PATH is true; `salt` the last non-empty
// OPTIONAL_ENCODING_SALT, or empty.
//
// PASSWORD_ENCODING, ARGON2ID_OPSLIMIT, ARGON2ID_MEMLIMIT_KIB,
// PASSWORD_QUALITY and the login settings (LOGIN_FAILURE_LIMIT,
// LOGIN_LOCKOUT_SECONDS, LOGIN_TRACKED_ENTRIES, ARGON2ID_MAX_PARALLEL) of
// [AUTH] count in both stretches. Words and numbers are
// compared exactly: no blank, sign or other case. A missing key or an empty
// value keeps the default; when a key stands more than once, the last
// non-empty value counts.
//
// The outcome, by the first rule that applies:
//  1. Unusable when the file cannot be opened (the reader's diagnostic),
//     when the lookup holds a USE_RELATIVE_PATH that is not a boolean (at once,
//     with the diagnostic
//         Invalid value '<value>' of USE_RELATIVE_PATH in configuration file '<path>'; use Y, YES, ON, N, NO or OFF.
//     ), or a line that is not INI text or a read error (the reader's
//     diagnostic).
//  2. NoCredentialsPath, without a diagnostic, when the lookup gives no
//     credentials path: the caller says so where its user looks. Nothing of
//     the rest is read.
//  3. Unusable when a non-empty value of a password setting is not one of
//     the accepted words or numbers, with the diagnostic
//         Invalid value '<value>' of <KEY> in configuration file '<path>'; use <what>.
//     where <what> is "LEGACY or ARGON2ID", "a whole number from 1 to
//     4294967295", "a whole number of KiB from 8 to 4294967295" (the ranges
//     of Argon2id.h), "OFF or PWQUALITY", or "a whole number from 0 to <max>"
//     for a login setting. Only the first refused value is
//     said, and nothing after it is read.
//  4. Found otherwise. A line that is not INI text, or a read error, in
//     the rest ends the reading there, with the reader's diagnostic: the
//     settings above it count.
// Nothing here prints to standard output. On failure `config` is
// unspecified.
CredentialsLookup ReadServerConfig(std::string const& configPath, ServerConfig& config);

} // namespace Vyr::Auth

#endif
