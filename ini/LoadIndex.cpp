#include "ini/LoadIndex.h"

#include <functional>

namespace Vyr::Ini {

namespace {

std::size_t HashKey(std::string_view key)
{
    return std::hash<std::string_view>()(key);
}

} // namespace

LoadIndex::LoadIndex(IniManager::SectionList const& sections)
{
    sectionsByName.reserve(sections.size());
    for (auto const& section : sections) {
        sectionsByName.emplace(section->name, section.get());
        KeyTable& table = keyTables[section.get()];
        for (std::size_t i = 0; i < section->entries.size(); ++i)
            Insert(table, *section, i);
    }
}

IniSection* LoadIndex::FindSection(std::string const& name) const
{
    auto const found = sectionsByName.find(name);
    return found == sectionsByName.end() ? nullptr : found->second;
}

void LoadIndex::AddSection(IniSection* section)
{
    sectionsByName.emplace(section->name, section);
    KeyTable& table = keyTables[section];
    for (std::size_t i = 0; i < section->entries.size(); ++i)
        Insert(table, *section, i);
}

std::size_t LoadIndex::FindKey(IniSection* section, std::string const& key) const
{
    auto const found = keyTables.find(section);
    if (found == keyTables.end() || found->second.slots.empty())
        return npos;
    KeyTable const& table = found->second;
    std::size_t const mask = table.slots.size() - 1;
    for (std::size_t slot = HashKey(key) & mask;; slot = (slot + 1) & mask) {
        std::uint32_t const stored = table.slots[slot];
        if (stored == 0)
            return npos;
        std::size_t const index = stored - 1;
        if (section->entries[index].key == key)
            return index;
    }
}

void LoadIndex::AddLastEntry(IniSection* section)
{
    Insert(keyTables[section], *section, section->entries.size() - 1);
}

void LoadIndex::Insert(KeyTable& table, IniSection const& section, std::size_t entryIndex) const
{
    if ((table.used + 1) * 2 > table.slots.size())
        Grow(table, section);
    std::size_t const mask = table.slots.size() - 1;
    std::size_t slot = HashKey(section.entries[entryIndex].key) & mask;
    while (table.slots[slot] != 0)
        slot = (slot + 1) & mask;
    table.slots[slot] = static_cast<std::uint32_t>(entryIndex + 1);
    ++table.used;
}

void LoadIndex::Grow(KeyTable& table, IniSection const& section) const
{
    std::size_t const newSize = table.slots.empty() ? 16 : table.slots.size() * 2;
    std::vector<std::uint32_t> old;
    old.swap(table.slots);
    table.slots.assign(newSize, 0);
    std::size_t const mask = newSize - 1;
    for (std::uint32_t stored : old) {
        if (stored == 0)
            continue;
        std::size_t slot = HashKey(section.entries[stored - 1].key) & mask;
        while (table.slots[slot] != 0)
            slot = (slot + 1) & mask;
        table.slots[slot] = stored;
    }
}

} // namespace Vyr::Ini
