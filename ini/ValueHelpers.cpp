/*
 * Helpers that turn INI value text into numbers, names, paths and lists. ParseInt and IsIdentifier
 * check single values, and DirectoryOf cuts a path at its last separator. NameToIndex and
 * NamesToEnumMask map names to positions in a caller's table of count names, and EnumMaskToIndices
 * maps a mask back to positions. ParseBracketList and ParseColonList share SplitAt, so both refuse
 * any empty piece.
 */
#include "VyrOpcUaAuth/ini/ValueHelpers.h"

#include <cstdlib>
#include <limits>

namespace Vyr::Ini {

namespace {

// Appends the pieces of `text` between separators to `list`, in order. False
// at the first empty piece, which is not appended.
bool SplitAt(std::string const& text, char separator, std::vector<std::string>& list)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t const end = text.find(separator, start);
        // For "a," the second pass finds no separator and gets length 0, so the call fails after
        // "a" was appended.
        std::size_t const length = (end == std::string::npos ? text.size() : end) - start;
        if (length == 0)
            return false;
        list.push_back(text.substr(start, length));
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

} // namespace

std::int32_t ParseInt(std::string const& text)
{
    // Text after the digits is ignored, and text without digits gives 0: "12x" gives 12. Values
    // out of range are clamped, so "3000000000" gives 2147483647.
    long const number = std::strtol(text.c_str(), nullptr, 10);
    if (number > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (number < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(number);
}

bool IsIdentifier(std::string const& text)
{
    // An empty string passes, since it has no character to refuse.
    for (char const c : text) {
        bool const letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool const digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool DirectoryOf(std::string const& path, std::string& directory)
{
    if (path.size() < 2)
        return false;
    // The loop stops above index 0, so a leading separator is never taken: "/a" gives false, while
    // "a/b" gives "a".
    for (std::size_t i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/' || path[i] == '\\') {
            directory.assign(path, 0, i);
            return true;
        }
    }
    return false;
}

bool NameToIndex(std::string const& name, std::string const* table, std::uint32_t count, std::uint32_t& index)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (table[i] == name) {
            index = i;
            return true;
        }
    }
    return false;
}

bool NamesToEnumMask(std::vector<std::string> const& names, std::string const* table, std::uint32_t count,
                     EnumMask& mask)
{
    if (names.empty())
        return true;
    if (count == 0)
        return false;
    // Every name is looked up before any bit is set, so a failure leaves mask as it was. A
    // repeated name sets the same bit again.
    std::vector<std::uint32_t> indices;
    indices.reserve(names.size());
    for (std::string const& name : names) {
        std::uint32_t index = 0;
        if (!NameToIndex(name, table, count, index))
            return false;
        indices.push_back(index);
    }
    for (std::uint32_t const index : indices)
        mask.SetBit(index);
    return true;
}

std::vector<std::uint32_t> EnumMaskToIndices(EnumMask const& mask)
{
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < mask.GetCount(); ++i) {
        if (mask.TestBit(i))
            indices.push_back(i);
    }
    return indices;
}

bool ParseBracketList(std::string const& text, std::vector<std::string>& list)
{
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return false;
    list.clear();
    // Only "[]" gives an empty list. "[a,,b]" fails, and spaces inside pieces are kept.
    if (text.size() == 2)
        return true;
    return SplitAt(text.substr(1, text.size() - 2), ',', list);
}

bool ParseColonList(std::string const& text, std::vector<std::string>& list)
{
    list.clear();
    return SplitAt(text, ':', list);
}

} // namespace Vyr::Ini
