#ifndef VYR_TOOL_ENCODINGCONFIG_H
#define VYR_TOOL_ENCODINGCONFIG_H

#include "VyrOpcUaAuth/auth/Argon2id.h"

#include <string>

// How the tool stores new passwords, from the section [AUTH] of the server's
// configuration file:
//
//     [AUTH]
//     PASSWORD_ENCODING=ARGON2ID       ; LEGACY (the default) or ARGON2ID
//     ARGON2ID_OPSLIMIT=2              ; passes, 1 to 4294967295
//     ARGON2ID_MEMLIMIT_KIB=65536      ; memory in KiB, 8 to 4294967295
//
// Words and numbers are compared exactly: no blank, sign or other case. A
// missing key or an empty value keeps the default; when a key stands more
// than once, the last non-empty value counts.
struct EncodingConfig
{
    Vyr::Auth::PasswordEncoding encoding = Vyr::Auth::PasswordEncoding::Legacy;
    Vyr::Auth::Argon2idLimits limits = Vyr::Auth::kArgon2idInteractiveLimits;
};

// Reads the three keys above from the whole configuration file, item by
// item, wherever they stand; ReadToolConfig, which stops early, knows
// nothing of them.
//
// Returns true with `config` filled (the defaults for missing keys). A line
// that is not INI text, or a read error, ends the lookup: its diagnostic is
// printed ("Invalid structure in INI file '<path>' on line <n>."), and the
// keys above it count. Returns false, with `config` unspecified, when the
// file cannot be opened (with the reader's diagnostic), or when a non-empty
// value is not one of the accepted words or numbers, with the diagnostic
//
//     Invalid value '<value>' of <KEY> in configuration file '<path>'; use <what>.
//
// where <what> is "LEGACY or ARGON2ID", "a whole number from 1 to
// 4294967295", or "a whole number of KiB from 8 to 4294967295".
bool ReadEncodingConfig(std::string const& configPath, EncodingConfig& config);

#endif
