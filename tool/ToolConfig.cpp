#include "tool/ToolConfig.h"

#include "VyrOpcUaAuth/auth/ServerConfig.h"

#include <cstdio>

bool ReadToolConfig(std::string const& configPath, std::string& credentialsPath, std::string& salt)
{
    switch (Vyr::Auth::LookupCredentials(configPath, credentialsPath, salt)) {
    case Vyr::Auth::CredentialsLookup::Found:
        return true;
    case Vyr::Auth::CredentialsLookup::NoCredentialsPath:
        std::puts("Parameter CREDENTIALS_INI_PATH was not found.\n");
        return false;
    case Vyr::Auth::CredentialsLookup::Unusable:
        break;
    }
    return false;
}
