/*
 * Turns the library's credentials lookup into a yes-or-no result for the tool.
 */
#include "tool/ToolConfig.h"

#include <cstdio>

bool ReadToolConfig(std::string const& configPath, Vyr::Auth::ServerConfig& config)
{
    Vyr::Auth::CredentialsLookup const lookup = Vyr::Auth::ReadServerConfig(configPath, config);
    // Only this outcome is reported here; the others leave reporting to the library.
    if (lookup == Vyr::Auth::CredentialsLookup::NoCredentialsPath)
        std::puts("Parameter CREDENTIALS_INI_PATH was not found.\n");
    return lookup == Vyr::Auth::CredentialsLookup::Found;
}
