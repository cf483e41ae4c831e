#ifndef VYR_INI_LOADINDEX_H
#define VYR_INI_LOADINDEX_H

#include "ini/IniManager.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vyr::Ini {

// Hash indexes over a document's section names and, per section, its keys,
// kept while a file is loaded so that every item is placed in constant time.
// They answer exactly what a scan in document order would, since names are
// unique among sections and keys unique within a section. Valid only while
// the document changes through this index alone.
class LoadIndex
{
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit LoadIndex(IniManager::SectionList const& sections);

    IniSection* FindSection(std::string const& name) const;
    // Call after appending `section` to the document.
    void AddSection(IniSection* section);

    // Index of the entry `key` in `section`, or npos.
    std::size_t FindKey(IniSection* section, std::string const& key) const;
    // Call after appending an entry to `section`.
    void AddLastEntry(IniSection* section);

private:
    // Open-addressing table of entry indices of one section.
    struct KeyTable
    {
        std::vector<std::uint32_t> slots; // 0: empty, otherwise entry index + 1
        std::size_t used = 0;
    };

    void Insert(KeyTable& table, IniSection const& section, std::size_t entryIndex) const;
    void Grow(KeyTable& table, IniSection const& section) const;

    std::unordered_map<std::string_view, IniSection*> sectionsByName;
    mutable std::unordered_map<IniSection const*, KeyTable> keyTables;
};

} // namespace Vyr::Ini

#endif
