#ifndef VYR_INI_INISECTION_H
#define VYR_INI_INISECTION_H

#include "VyrOpcUaAuth/ini/IniEntry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vyr::Ini {

// Allocates a large table where the kernel may back it with huge pages, so
// that filling a table of a million keys takes a few page faults instead of
// a thousand, and reading it at random places misses the processor's address
// cache less; a table of less than one huge page is allocated as usual. Used
// for the key slots, a section's entries and large buffers of text.
template <class T>
struct TableAllocator
{
    using value_type = T;

    TableAllocator() = default;
    template <class U>
    TableAllocator(TableAllocator<U> const&) noexcept
    {
    }

    T* allocate(std::size_t count);
    void deallocate(T* table, std::size_t count) noexcept;

    // An element that a resize adds is left as `new T` leaves it, without a
    // value: a table is filled before it is read, and a first write is all
    // that its fresh pages then cost.
    template <class U>
    void construct(U* element) noexcept(noexcept(U()))
    {
        ::new (static_cast<void*>(element)) U;
    }
    template <class U, class... Arguments>
    void construct(U* element, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(element)) U(std::forward<Arguments>(arguments)...);
    }

    template <class U>
    bool operator==(TableAllocator<U> const&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(TableAllocator<U> const&) const noexcept
    {
        return false;
    }
};

class KeySlots; // the index of a section's keys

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
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit IniSection(std::string name_);
    ~IniSection();
    IniSection(IniSection const&) = delete;
    IniSection& operator=(IniSection const&) = delete;

    // The hash under which the index keeps `key`.
    static std::uint32_t Hash(std::string_view key);

    // The position of the entry `key` in `entries`, or npos. `hash` is
    // Hash(key).
    std::size_t Find(std::string_view key) const { return Find(key, Hash(key)); }
    std::size_t Find(std::string_view key, std::uint32_t hash) const;

    // The position of the first entry that the index records under `hash`,
    // or npos, without reading an entry: its key may differ from the one
    // hashed.
    std::size_t FindHash(std::uint32_t hash) const;

    // Fetches the start of the index's search for `hash` ahead of a Find.
    void Prefetch(std::uint32_t hash) const;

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
    std::unique_ptr<KeySlots> keys;
};

} // namespace Vyr::Ini

#endif
