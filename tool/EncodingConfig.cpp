/*
 * Reads the password encoding and the Argon2id limits from the AUTH section of a configuration
 * file into an EncodingConfig. The config is reset to its defaults first. Each AUTH key line with
 * a non-empty value then sets one field, and a later line overrides an earlier one. The first
 * invalid value is reported when the diagnostic flag is set and makes the read fail. Fields that
 * earlier lines set keep those values.
 */
#include "VyrOpcUaAuth/tool/EncodingConfig.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstdint>

namespace {

// A decimal number of digits only, from `min` to `max`.
bool ParseLimit(std::string const& text, std::uint32_t min, std::uint32_t max, std::uint32_t& number)
{
    // An empty text has no digits and is refused.
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char const digit : text) {
        if (digit < '0' || digit > '9')
            return false;
        // Each digit is checked against max before the next one is read. The value before the
        // multiply never exceeds max, which fits in 32 bits, so the 64-bit sum cannot overflow.
        // With max 4294967295, "4294967296" is refused at its last digit. Signs, blanks and
        // leading text are refused, but leading zeros ("007") are taken.
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        if (value > max)
            return false;
    }
    if (value < min)
        return false;
    number = static_cast<std::uint32_t>(value);
    return true;
}

void ReportInvalidValue(std::string const& value, char const* key, std::string const& configPath, char const* what)
{
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Invalid value '%s' of %s in configuration file '%s'; use %s.\n", value.c_str(), key,
               configPath.c_str(), what);
}

} // namespace

bool ReadEncodingConfig(std::string const& configPath, EncodingConfig& config)
{
    using Vyr::Auth::PasswordEncoding;
    // Keys absent from the file, or given with empty values, keep these defaults.
    config = EncodingConfig();

    bool ok = true;
    Vyr::Ini::IniReader reader(configPath, ok);
    if (!ok)
        return false;

    // Key lines before any header fall under this name, not AUTH, and are skipped.
    std::string section = "UNKNOWN";
    std::string key;
    std::string value;
    bool gotSection = false;
    bool gotKey = false;
    while (reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
        if (!gotKey || section != "AUTH" || value.empty())
            continue;
        if (key == "PASSWORD_ENCODING") {
            if (value == "LEGACY") {
                config.encoding = PasswordEncoding::Legacy;
            } else if (value == "ARGON2ID") {
                config.encoding = PasswordEncoding::Argon2id;
            } else {
                ReportInvalidValue(value, "PASSWORD_ENCODING", configPath, "LEGACY or ARGON2ID");
                return false;
            }
        } else if (key == "ARGON2ID_OPSLIMIT") {
            if (!ParseLimit(value, Vyr::Auth::kArgon2idMinPasses, Vyr::Auth::kArgon2idMaxPasses,
                            config.limits.passes)) {
                ReportInvalidValue(value, "ARGON2ID_OPSLIMIT", configPath, "a whole number from 1 to 4294967295");
                return false;
            }
        } else if (key == "ARGON2ID_MEMLIMIT_KIB") {
            if (!ParseLimit(value, Vyr::Auth::kArgon2idMinMemoryKiB, Vyr::Auth::kArgon2idMaxMemoryKiB,
                            config.limits.memoryKiB)) {
                ReportInvalidValue(value, "ARGON2ID_MEMLIMIT_KIB", configPath,
                                   "a whole number of KiB from 8 to 4294967295");
                return false;
            }
        }
    }
    // A structure or read error below the part that ReadToolConfig read has
    // been reported by the reader; the keys above it count.
    return true;
}
