#include "tool/ToolConfig.h"

#include <cstdio>

bool ReadToolConfig(std::string const& configPath, Vyr::Auth::ServerConfig& config)
{
    switch (Vyr::Auth::ReadServerConfig(configPath, config)) {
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
