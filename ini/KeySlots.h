#ifndef VYR_INI_KEYSLOTS_H
#define VYR_INI_KEYSLOTS_H

#include "VyrOpcUaAuth/ini/IniSection.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Vyr::Ini {

// Open-addressing table (linear probing) of the entries of one section, found
// by their keys' 32-bit hashes. A slot holds 0 when empty, otherwise the hash
// in its high half and the entry's position + 1 in its low half, so that a
// probe reads an entry only when the hashes agree, and growing never reads a
// key. The table is kept at most three quarters full; 8 bytes a slot.
//
// The table knows positions, not keys: its user tells it of every entry that
// is placed, removed or renamed, and decides with `isKey` whether the entry at
// a position has the key looked for.
class KeySlots
{
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    static std::uint32_t Hash(std::string_view key);

    // Empties the table and sizes it for `count` entries, so that placing
    // them never grows it.
    void Reset(std::size_t count);

    // The position of an entry with this hash for which `isKey(position)`
    // holds, or npos. Reads the table only.
    template <class IsKey>
    std::size_t Find(std::uint32_t hash, IsKey isKey) const
    {
        if (slots.empty())
            return npos;
        std::size_t const mask = slots.size() - 1;
        for (std::size_t slot = hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
            std::uint64_t const stored = slots[slot];
            if (static_cast<std::uint32_t>(stored >> 32) == hash && isKey(PositionOf(stored)))
                return PositionOf(stored);
        }
        return npos;
    }

    // Records the entry at `position` under `hash`, growing the table when
    // needed.
    void Place(std::uint32_t hash, std::size_t position);

    // Forgets the entry at `position`, recorded under `hash`; the positions
    // of the other entries stay.
    void Remove(std::uint32_t hash, std::size_t position);

    // Forgets the entry at `position`, recorded under `hash`, and moves every
    // later position one down, as erasing that entry from its list does.
    // `last` tells that no entry lies after it, which saves the pass over the
    // table.
    void Erase(std::uint32_t hash, std::size_t position, bool last);

    // Fetches the slot where a search for `hash` starts, for reading or,
    // when an entry is to be placed there next, for writing.
    void Prefetch(std::uint32_t hash, bool forWriting = false) const
    {
        if (slots.empty())
            return;
        std::uint64_t const* const slot = &slots[hash & (slots.size() - 1)];
        if (forWriting)
            __builtin_prefetch(slot, 1);
        else
            __builtin_prefetch(slot, 0);
    }

private:
    static std::size_t PositionOf(std::uint64_t stored) { return static_cast<std::size_t>(stored & 0xFFFFFFFFu) - 1; }
    void Insert(std::uint64_t stored);

    using Table = std::vector<std::uint64_t, TableAllocator<std::uint64_t>>;
    Table slots;
    std::size_t used = 0;
};

} // namespace Vyr::Ini

#endif
