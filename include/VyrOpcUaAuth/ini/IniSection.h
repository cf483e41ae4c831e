#ifndef VYR_INI_INISECTION_H
#define VYR_INI_INISECTION_H

#include "VyrOpcUaAuth/ini/IniEntry.h"
#include "VyrOpcUaAuth/ini/KeySlots.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vyr::Ini {

// One section of an INI document: its name as it stood between the brackets
// and its entries in order. The section owns its entries, which lie side by
// side in one block of memory (on huge pages when large, see TableAllocator),
// so that the entry at a position is reached without reading anything else:
// a login check of a user spread over a large file reads its slot, its entry
// and its value, and no list of blocks between them. Adding or taking out an
// entry may move every entry of the section: hold no pointer to an entry, or
// view of a key or value kept within one, across such a change.
//
// The section keeps an index of its entries' keys, so that an entry is found
// by its key in constant time. Entries are added, removed and renamed only
// through the operations below, which keep the index in step; a value may be
// changed in place. Keys are unique within a section: Find answers for the
// one entry that has the key. The const operations only read, so several
// threads may call them at once on a section that no one changes.
struct IniSection
{
    static constexpr std::size_t npos = KeySlots::npos;

    explicit IniSection(std::string name_) : name(std::move(name_)) {}

    // The position of the entry `key` in `entries`, or npos. `hash` is
    // KeySlots::Hash(key).
    std::size_t Find(std::string_view key) const { return Find(key, KeySlots::Hash(key)); }
    std::size_t Find(std::string_view key, std::uint32_t hash) const
    {
        return keys.Find(hash, [&](std::size_t position) { return entries[position].key == key; });
    }

    // The position of the first entry that the index records under `hash`,
    // or npos, without reading an entry: its key may differ from the one
    // hashed.
    std::size_t FindHash(std::uint32_t hash) const
    {
        return keys.Find(hash, [](std::size_t) { return true; });
    }

    // Fetches the start of the index's search for `hash` ahead of a Find.
    void Prefetch(std::uint32_t hash) const { keys.Prefetch(hash); }

    // Appends the entry; no entry of the section may have its key.
    void Append(IniEntry entry);

    // The position of the entry `key`; when there is none, appends the entry
    // (`key`, `value`) and returns npos.
    std::size_t AppendIfMissing(std::string const& key, std::string const& value);

    // Takes the entry at `position` out of the list, the others keeping their
    // order, and returns it with its key and value its own, so that it
    // outlives the section.
    IniEntry Take(std::size_t position);

    // Gives the entry at `position` the key `key`, which no other entry of the
    // section may have; its value and place stay.
    void Rename(std::size_t position, std::string key);

    // Builds the index of `entries`. False when two entries share a key; the
    // section is then to be discarded.
    bool IndexEntries();

    std::string name;
    std::vector<IniEntry, TableAllocator<IniEntry>> entries;
    // The text of the file the section was loaded from, when its entries
    // refer to it; released with the section.
    std::shared_ptr<char const> loadedText;

private:
    KeySlots keys;
};

} // namespace Vyr::Ini

#endif
