#ifndef VYR_TESTS_DOCUMENTTEXT_H
#define VYR_TESTS_DOCUMENTTEXT_H

#include "VyrOpcUaAuth/ini/IniManager.h"

#include <string>

namespace VyrTest {

// A manager's document in one line, for comparing with a literal:
// "[A] k=v [B]".
inline std::string DocumentText(Vyr::Ini::IniManager const& manager)
{
    std::string text;
    for (auto const& section : manager.GetSections()) {
        text += (text.empty() ? "[" : " [") + section->name + "]";
        for (Vyr::Ini::IniEntry const& entry : section->entries)
            text += " " + entry.key + "=" + entry.value;
    }
    return text;
}

} // namespace VyrTest

#endif
