#ifndef VYR_INI_VALUEHELPERS_H
#define VYR_INI_VALUEHELPERS_H

#include "VyrOpcUaAuth/ini/EnumMask.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vyr::Ini {

// Conversions of INI values. Names are compared byte for byte over their
// whole length, case-sensitively, with nothing trimmed.
//
// A name table is an array of `count` names; member i has the name at index i.

// The decimal number at the start of `text`, as strtol reads it with base 10:
// leading white space skipped, an optional sign, then digits up to the first
// other byte. Text without digits gives 0, trailing text is ignored, and a
// number outside the 32-bit range gives the nearest limit.
std::int32_t ParseInt(std::string const& text);

// True when every byte is an ASCII letter, a digit, '-' or '_'. The empty
// text is an identifier.
bool IsIdentifier(std::string const& text);

// The part of `path` before its last '/' or '\', which is never empty: the
// first byte is not taken as a separator. A trailing separator counts as the
// last one ("conf/" gives "conf"). False, with `directory` unchanged, for a
// path of fewer than 2 bytes or without such a separator.
bool DirectoryOf(std::string const& path, std::string& directory);

// The position of the first table entry equal to `name`. False, with `index`
// unchanged, when no entry is equal or `count` is 0.
bool NameToIndex(std::string const& name, std::string const* table, std::uint32_t count, std::uint32_t& index);

// Adds the member of each name to `mask`; bits already set stay set. An empty
// list gives true and changes nothing. False, with `mask` unchanged, when
// `count` is 0 or any name is not in the table.
bool NamesToEnumMask(std::vector<std::string> const& names, std::string const* table, std::uint32_t count,
                     EnumMask& mask);

// The members 0 to count - 1 of the set, in ascending order.
std::vector<std::uint32_t> EnumMaskToIndices(EnumMask const& mask);

// Reads "[a,b,c]": elements between the brackets, split at every comma and
// taken verbatim, blanks included; "[]" is the empty list. False, with `list`
// unchanged, when the text is shorter than 2 bytes or is not enclosed in
// brackets. False when an element is empty; `list` then holds the elements
// before it.
bool ParseBracketList(std::string const& text, std::vector<std::string>& list);

// Reads "a:b:c": the whole text split at every colon, elements taken
// verbatim; a text without a colon is a list of one. `list` is emptied first.
// False when an element is empty (the empty text, a leading or trailing
// colon, two colons in a row); `list` then holds the elements before it.
bool ParseColonList(std::string const& text, std::vector<std::string>& list);

} // namespace Vyr::Ini

#endif
