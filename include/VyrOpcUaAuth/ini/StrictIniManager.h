#ifndef VYR_INI_STRICTINIMANAGER_H
#define VYR_INI_STRICTINIMANAGER_H

#include "VyrOpcUaAuth/ini/IniManager.h"

#include <string>
#include <vector>

namespace Vyr::Ini {

// An IniManager that admits only sections named in its allowed list.
//
// The list is empty after construction, so every name is refused until
// SetAllowedSections is called. The first load runs during the IniManager
// part's construction under IniManager's rule (any non-empty name), so a file
// loads whatever the list will be; later Reload calls use the list. A key met
// twice in one section makes a load fail.
class StrictIniManager : public IniManager
{
public:
    StrictIniManager(std::string const& path, bool& ok);
    // Loads the file at `location` (see IniManager).
    StrictIniManager(FileLocation const& location, FileIdentity expected, bool& ok);

    // True exactly when `name` is in the allowed list, byte for byte.
    bool IsSectionAllowed(std::string const& name) const override;

    ~StrictIniManager() override;

    // Makes the allowed list a copy of `names`. The document is not touched.
    virtual void SetAllowedSections(std::vector<std::string> const& names);

protected:
    std::vector<std::string> const& GetAllowedSections() const { return allowedSections; }

private:
    std::vector<std::string> allowedSections;
};

} // namespace Vyr::Ini

#endif
