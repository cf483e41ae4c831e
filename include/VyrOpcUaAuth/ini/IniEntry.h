#ifndef VYR_INI_INIENTRY_H
#define VYR_INI_INIENTRY_H

#include <string>

namespace Vyr::Ini {

// One key/value pair of an INI document, owned by its section.
struct IniEntry
{
    std::string key;
    std::string value;
};

} // namespace Vyr::Ini

#endif
