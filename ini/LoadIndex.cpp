#include "ini/LoadIndex.h"

#include <functional>

namespace Vyr::Ini {

namespace {

std::uint32_t HashKey(std::string_view key)
{
    std::uint64_t const hash = std::hash<std::string_view>()(key);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::uint32_t HashOf(std::uint64_t slot)
{
    return static_cast<std::uint32_t>(slot >> 32);
}

std::size_t IndexOf(std::uint64_t slot)
{
    return static_cast<std::size_t>(slot & 0xFFFFFFFFu) - 1;
}

} // namespace

LoadIndex::LoadIndex(IniManager::SectionList const& sections)
{
    byName.reserve(sections.size());
    bySection.reserve(sections.size());
    for (auto const& section : sections)
        AddSection(section.get());
}

IniSection* LoadIndex::FindSection(std::string const& name)
{
    if (last != nullptr && last->section->name == name)
        return last->section;
    auto const found = byName.find(name);
    if (found == byName.end())
        return nullptr;
    last = found->second;
    return last->section;
}

void LoadIndex::AddSection(IniSection* section)
{
    Indexed& added = Add(section);
    for (std::size_t i = 0; i < section->entries.size(); ++i)
        Place(added, HashKey(section->entries[i].key), i);
    last = &added;
}

LoadIndex::Indexed& LoadIndex::Add(IniSection* section)
{
    indexed.push_back(Indexed{section, {}, 0});
    Indexed& added = indexed.back();
    byName.emplace(section->name, &added);
    bySection.emplace(section, &added);
    return added;
}

std::size_t LoadIndex::FindOrAddKey(IniSection* section, std::string const& key)
{
    if (last == nullptr || last->section != section)
        last = bySection.at(section);
    Indexed& table = *last;
    std::uint32_t const hash = HashKey(key);
    if (!table.slots.empty()) {
        std::size_t const mask = table.slots.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            std::uint64_t const stored = table.slots[slot];
            if (stored == 0)
                break;
            if (HashOf(stored) == hash && section->entries[IndexOf(stored)].key == key)
                return IndexOf(stored);
        }
    }
    Place(table, hash, section->entries.size());
    return npos;
}

void LoadIndex::Place(Indexed& table, std::uint32_t hash, std::size_t entryIndex)
{
    // At most three quarters full: probes stay short, and a probe compares
    // hashes before it reads an entry.
    if ((table.used + 1) * 4 > table.slots.size() * 3)
        Grow(table);
    std::size_t const mask = table.slots.size() - 1;
    std::size_t slot = hash & mask;
    while (table.slots[slot] != 0)
        slot = (slot + 1) & mask;
    table.slots[slot] = (std::uint64_t{hash} << 32) | static_cast<std::uint64_t>(entryIndex + 1);
    ++table.used;
}

void LoadIndex::Grow(Indexed& table)
{
    std::size_t const newSize = table.slots.empty() ? 16 : table.slots.size() * 2;
    std::vector<std::uint64_t> old(newSize, 0);
    old.swap(table.slots);
    std::size_t const mask = newSize - 1;
    for (std::uint64_t stored : old) {
        if (stored == 0)
            continue;
        std::size_t slot = HashOf(stored) & mask;
        while (table.slots[slot] != 0)
            slot = (slot + 1) & mask;
        table.slots[slot] = stored;
    }
}

} // namespace Vyr::Ini
