#ifndef VYR_INI_INIENTRY_H
#define VYR_INI_INIENTRY_H

#include "VyrOpcUaAuth/ini/EntryText.h"

namespace Vyr::Ini {

// One key/value pair of an INI document, owned by its section. A loaded
// entry's key and value refer to the text of the file (see EntryText); a key
// or value given to it later is its own.
struct IniEntry
{
    EntryText key;
    EntryText value;
};

} // namespace Vyr::Ini

#endif
