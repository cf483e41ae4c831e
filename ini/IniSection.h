#ifndef VYR_INI_INISECTION_H
#define VYR_INI_INISECTION_H

#include "VyrOpcUaAuth/ini/IniEntry.h"

#include <deque>
#include <string>

namespace Vyr::Ini {

// One section of an INI document: its name as it stood between the brackets
// and its entries in order. The section owns its entries; appending an entry
// leaves every other entry where it is in memory.
struct IniSection
{
    explicit IniSection(std::string name_) : name(std::move(name_)) {}

    std::string name;
    std::deque<IniEntry> entries;
};

} // namespace Vyr::Ini

#endif
