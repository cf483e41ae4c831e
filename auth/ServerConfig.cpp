#include "VyrOpcUaAuth/auth/ServerConfig.h"

#include "VyrOpcUaAuth/auth/DefaultSalt.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstdint>

namespace Vyr::Auth {

namespace {

// A decimal number of digits only, from `min` to `max`.
bool ParseLimit(std::string const& text, std::uint32_t min, std::uint32_t max, std::uint32_t& number)
{
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char const digit : text) {
        if (digit < '0' || digit > '9')
            return false;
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

CredentialsLookup LookupCredentials(std::string const& configPath, std::string& credentialsPath, std::string& salt)
{
    credentialsPath.clear();
    salt.clear();

    bool ok = true;
    Ini::IniReader reader(configPath, ok);
    if (!ok)
        return CredentialsLookup::Unusable;

    std::string section = "UNKNOWN";
    std::string key;
    std::string value;
    bool useRelative = false;
    bool metRelative = false;
    bool metPath = false;
    bool metSalt = false;
    bool gotSection = false;
    bool gotKey = false;
    while (reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
        if (!gotKey)
            continue;
        if (section == "APPLICATION" && key == "USE_RELATIVE_PATH") {
            metRelative = true;
            if (!value.empty() && !Ini::ParseBool(value, useRelative)) {
                if (g_dwPrintFlags & kDiagnosticFlag)
                    dPrint(kDiagnosticLevel,
                           "Invalid value '%s' of USE_RELATIVE_PATH in configuration file '%s'; use Y, YES, ON, N, "
                           "NO or OFF.\n",
                           value.c_str(), configPath.c_str());
                return CredentialsLookup::Unusable;
            }
        } else if (section == "AUTH" && key == "CREDENTIALS_INI_PATH") {
            if (!value.empty())
                credentialsPath = value;
            metPath = true;
        } else if (section == "AUTH" && key == "OPTIONAL_ENCODING_SALT") {
            metSalt = true;
            if (!value.empty())
                salt = value;
        }
        if (metRelative && metPath && metSalt)
            break;
    }
    if (!ok)
        return CredentialsLookup::Unusable;
    if (credentialsPath.empty())
        return CredentialsLookup::NoCredentialsPath;
    if (useRelative) {
        // The directory prefix: up to the last slash or backslash, searched
        // back to the second character; the first character is never examined.
        for (std::size_t i = configPath.size(); i-- > 1;) {
            if (configPath[i] == '/' || configPath[i] == '\\') {
                credentialsPath.insert(0, configPath, 0, i + 1);
                break;
            }
        }
    }
    return CredentialsLookup::Found;
}

bool ReadPasswordSettings(std::string const& configPath, PasswordSettings& config)
{
    config = PasswordSettings();

    bool ok = true;
    Ini::IniReader reader(configPath, ok);
    if (!ok)
        return false;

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
            if (!ParseLimit(value, kArgon2idMinPasses, kArgon2idMaxPasses,
                            config.limits.passes)) {
                ReportInvalidValue(value, "ARGON2ID_OPSLIMIT", configPath, "a whole number from 1 to 4294967295");
                return false;
            }
        } else if (key == "ARGON2ID_MEMLIMIT_KIB") {
            if (!ParseLimit(value, kArgon2idMinMemoryKiB, kArgon2idMaxMemoryKiB,
                            config.limits.memoryKiB)) {
                ReportInvalidValue(value, "ARGON2ID_MEMLIMIT_KIB", configPath,
                                   "a whole number of KiB from 8 to 4294967295");
                return false;
            }
        } else if (key == "PASSWORD_QUALITY") {
            if (value == "OFF") {
                config.checkQuality = false;
            } else if (value == "PWQUALITY") {
                config.checkQuality = true;
            } else {
                ReportInvalidValue(value, "PASSWORD_QUALITY", configPath, "OFF or PWQUALITY");
                return false;
            }
        }
    }
    // A structure or read error below the part that LookupCredentials read
    // has been reported by the reader; the keys above it count.
    return true;
}

std::string ServerConfig::EffectiveSalt() const
{
    return salt.empty() ? DefaultSalt() : salt;
}

CredentialsLookup ReadServerConfig(std::string const& configPath, ServerConfig& config)
{
    CredentialsLookup const found = LookupCredentials(configPath, config.credentialsPath, config.salt);
    if (found != CredentialsLookup::Found)
        return found;
    return ReadPasswordSettings(configPath, config.passwords) ? CredentialsLookup::Found : CredentialsLookup::Unusable;
}

} // namespace Vyr::Auth
