/*
 * Keeps the names of the sections this manager accepts, as one list that is looked up in order and
 * replaced whole; both constructors pass false as the base's last argument.
 */
#include "VyrOpcUaAuth/ini/StrictIniManager.h"

#include <algorithm>

namespace Vyr::Ini {

StrictIniManager::StrictIniManager(std::string const& filePath, bool& ok) : IniManager(filePath, ok, false) {}

StrictIniManager::StrictIniManager(FileLocation const& fileLocation, FileIdentity expected, bool& ok)
    : IniManager(fileLocation, expected, ok, false)
{
}

StrictIniManager::~StrictIniManager() = default;

bool StrictIniManager::IsSectionAllowed(std::string const& name) const
{
    return std::find(allowedSections.begin(), allowedSections.end(), name) != allowedSections.end();
}

void StrictIniManager::SetAllowedSections(std::vector<std::string> const& names)
{
    // The list is taken as given, with its order and any repeated name.
    allowedSections = names;
}

} // namespace Vyr::Ini
