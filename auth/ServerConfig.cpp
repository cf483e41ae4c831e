#include "VyrOpcUaAuth/auth/ServerConfig.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/ini/ValueHelpers.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

void ReportInvalidValue(std::string const& value, char const* key, std::string const& configPath,
                        std::string const& what)
{
    if (g_dwPrintFlags & kDiagnosticFlag)
        dPrint(kDiagnosticLevel, "Invalid value '%s' of %s in configuration file '%s'; use %s.\n", value.c_str(), key,
               configPath.c_str(), what.c_str());
}

// A refused value of a password setting, said only when the whole file is
// known to be usable otherwise.
struct InvalidSetting
{
    std::string value;
    char const* key = nullptr;
    std::string what;
};

// Takes one item of [AUTH] that may be a password setting into `settings`:
// true when it is none or its value is accepted (an empty value keeps what
// stands), false with `refused` filled when a non-empty value is not one of
// the accepted words or numbers.
bool TakePasswordSetting(std::string const& key, std::string const& value, PasswordSettings& settings,
                         LoginGuardSettings& guard, InvalidSetting& refused)
{
    if (value.empty())
        return true;
    auto const refuse = [&](char const* name, std::string what) {
        refused = InvalidSetting{value, name, std::move(what)};
        return false;
    };
    if (key == "PASSWORD_ENCODING") {
        if (value == "LEGACY")
            settings.encoding = PasswordEncoding::Legacy;
        else if (value == "ARGON2ID")
            settings.encoding = PasswordEncoding::Argon2id;
        else
            return refuse("PASSWORD_ENCODING", "LEGACY or ARGON2ID");
    } else if (key == "ARGON2ID_OPSLIMIT") {
        if (!ParseLimit(value, kArgon2idMinPasses, kArgon2idMaxPasses, settings.limits.passes))
            return refuse("ARGON2ID_OPSLIMIT", "a whole number from " + std::to_string(kArgon2idMinPasses) + " to " +
                                                   std::to_string(kArgon2idMaxPasses));
    } else if (key == "ARGON2ID_MEMLIMIT_KIB") {
        if (!ParseLimit(value, kArgon2idMinMemoryKiB, kArgon2idMaxMemoryKiB, settings.limits.memoryKiB))
            return refuse("ARGON2ID_MEMLIMIT_KIB", "a whole number of KiB from " +
                                                       std::to_string(kArgon2idMinMemoryKiB) + " to " +
                                                       std::to_string(kArgon2idMaxMemoryKiB));
    } else if (key == "PASSWORD_QUALITY") {
        if (value == "OFF")
            settings.checkQuality = false;
        else if (value == "PWQUALITY")
            settings.checkQuality = true;
        else
            return refuse("PASSWORD_QUALITY", "OFF or PWQUALITY");
    } else {
        struct LoginSetting
        {
            char const* key;
            std::uint32_t max;
            std::uint32_t* number;
        };
        LoginSetting const loginSettings[] = {
            {"LOGIN_FAILURE_LIMIT", LoginGuardSettings::kMaxFailureLimit, &guard.failureLimit},
            {"LOGIN_LOCKOUT_SECONDS", LoginGuardSettings::kMaxLockoutSeconds, &guard.lockoutSeconds},
            {"LOGIN_TRACKED_ENTRIES", LoginGuardSettings::kMaxTrackedEntries, &guard.trackedEntries},
            {"ARGON2ID_MAX_PARALLEL", LoginGuardSettings::kMaxArgon2idParallel, &guard.argon2idMaxParallel},
        };
        for (LoginSetting const& setting : loginSettings) {
            if (key == setting.key && !ParseLimit(value, 0, setting.max, *setting.number))
                return refuse(setting.key, "a whole number from 0 to " + std::to_string(setting.max));
        }
    }
    return true;
}

} // namespace

CredentialsLookup ReadServerConfig(std::string const& configPath, ServerConfig& config)
{
    config = ServerConfig();

    bool ok = true;
    Ini::IniReader reader(configPath, ok);
    if (!ok)
        return CredentialsLookup::Unusable;

    std::string section = "UNKNOWN";
    std::string key;
    std::string value;
    bool gotSection = false;
    bool gotKey = false;
    bool useRelative = false;
    bool metRelative = false;
    bool metPath = false;
    bool metSalt = false;
    // The lookup ends once the three keys of the credentials file have been met.
    bool inLookup = true;
    std::optional<InvalidSetting> refused;
    while (reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
        if (!gotKey)
            continue;
        if (inLookup && section == "APPLICATION" && key == "USE_RELATIVE_PATH") {
            metRelative = true;
            if (!value.empty() && !Ini::ParseBool(value, useRelative)) {
                ReportInvalidValue(value, "USE_RELATIVE_PATH", configPath, "Y, YES, ON, N, NO or OFF");
                return CredentialsLookup::Unusable;
            }
        } else if (inLookup && section == "AUTH" && key == "CREDENTIALS_INI_PATH") {
            metPath = true;
            if (!value.empty())
                config.credentialsPath = value;
        } else if (inLookup && section == "AUTH" && key == "OPTIONAL_ENCODING_SALT") {
            metSalt = true;
            if (!value.empty())
                config.salt = value;
        } else if (section == "AUTH" && !refused) {
            InvalidSetting invalid;
            if (!TakePasswordSetting(key, value, config.passwords, config.guard, invalid))
                refused = std::move(invalid);
        }
        if (inLookup && metRelative && metPath && metSalt) {
            inLookup = false;
            // Nothing more is needed without a path, or after a refused
            // setting: the file is unusable either way.
            if (config.credentialsPath.empty() || refused)
                break;
        }
        if (!inLookup && refused)
            break;
    }
    // A structure or read error in the lookup makes the file unusable; one
    // further down has been reported, and the settings above it count.
    if (!ok && inLookup)
        return CredentialsLookup::Unusable;
    if (config.credentialsPath.empty())
        return CredentialsLookup::NoCredentialsPath;
    if (refused) {
        ReportInvalidValue(refused->value, refused->key, configPath, refused->what);
        return CredentialsLookup::Unusable;
    }
    // Relative to the configuration file's directory, its separator included.
    std::string directory;
    if (useRelative && Ini::DirectoryOf(configPath, directory))
        config.credentialsPath.insert(0, configPath, 0, directory.size() + 1);
    return CredentialsLookup::Found;
}

std::string ServerConfig::EffectiveSalt() const
{
    return salt.empty() ? DefaultSalt() : salt;
}

} // namespace Vyr::Auth
