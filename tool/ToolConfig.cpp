#include "VyrOpcUaAuth/tool/ToolConfig.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstdio>

bool ReadToolConfig(std::string const& configPath, std::string& credentialsPath, std::string& salt)
{
    credentialsPath.clear();
    salt.clear();

    bool ok = true;
    Vyr::Ini::IniReader reader(configPath, ok);
    if (!ok)
        return false;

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
            if (!value.empty() && !Vyr::Ini::ParseBool(value, useRelative)) {
                if (g_dwPrintFlags & kDiagnosticFlag)
                    dPrint(kDiagnosticLevel,
                           "Invalid value '%s' of USE_RELATIVE_PATH in configuration file '%s'; use Y, YES, ON, N, "
                           "NO or OFF.\n",
                           value.c_str(), configPath.c_str());
                return false;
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
        return false;
    if (credentialsPath.empty()) {
        std::puts("Parameter CREDENTIALS_INI_PATH was not found.\n");
        return false;
    }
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
    return true;
}
