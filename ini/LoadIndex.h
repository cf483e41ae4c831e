#ifndef VYR_INI_LOADINDEX_H
#define VYR_INI_LOADINDEX_H

#include "VyrOpcUaAuth/ini/IniManager.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vyr::Ini {

// Open-addressing table of the entries of one section, found by their keys'
// 32-bit hashes. A slot holds 0 when empty, otherwise the hash in its high
// half and the entry's index + 1 in its low half, so that a probe reads an
// entry only when the hashes agree, and growing never reads a key. The table
// is kept at most three quarters full.
class KeySlots
{
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    static std::uint32_t Hash(std::string_view key);

    // Empties the table and sizes it for `count` entries, so that placing
    // them never grows it.
    void Reset(std::size_t count);

    // The index of an entry with this hash for which `isKey(index)` holds, or
    // npos.
    template <class IsKey>
    std::size_t Find(std::uint32_t hash, IsKey isKey) const
    {
        if (slots.empty())
            return npos;
        std::size_t const mask = slots.size() - 1;
        for (std::size_t slot = hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
            std::uint64_t const stored = slots[slot];
            if (static_cast<std::uint32_t>(stored >> 32) == hash && isKey(IndexOf(stored)))
                return IndexOf(stored);
        }
        return npos;
    }

    // Records the entry `index` under `hash`, growing the table when needed.
    void Place(std::uint32_t hash, std::size_t index);

    // Fetches the slot where a search for `hash` starts.
    void Prefetch(std::uint32_t hash) const
    {
        __builtin_prefetch(&slots[hash & (slots.size() - 1)], 1);
    }

private:
    static std::size_t IndexOf(std::uint64_t stored)
    {
        return static_cast<std::size_t>(stored & 0xFFFFFFFFu) - 1;
    }
    void Insert(std::uint64_t stored);

    std::vector<std::uint64_t> slots;
    std::size_t used = 0;
};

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

    // The section of that name, or null.
    IniSection* FindSection(std::string const& name);
    // Call after appending `section` to the document.
    void AddSection(IniSection* section);

    // The index of the entry `key` in `section`, which the index must know.
    // When there is none, returns npos and records `key` as the section's
    // next entry: the caller must append that entry before anything else is
    // asked of the index.
    std::size_t FindOrAddKey(IniSection* section, std::string const& key);

private:
    struct Indexed
    {
        IniSection* section;
        KeySlots slots;
    };

    Indexed& Add(IniSection* section);

    std::deque<Indexed> indexed;
    std::unordered_map<std::string_view, Indexed*> byName;
    std::unordered_map<IniSection const*, Indexed*> bySection;
    Indexed* last = nullptr; // the section asked for last; items come in runs
};

// Loads the file at `location` (only the file `expected`, when that is known)
// into `sections`, which must be empty, when that can be decided without a
// diagnostic: the file is a regular one that opens and reads to its end,
// every line is empty, a comment, a header or a key line with LF or CR LF
// line ends and no NUL byte, every new section name is allowed by `manager`'s
// rule, and no key occurs twice in a section. The document is then exactly
// what an item by item load would build, and `state` is the file's state.
// Returns false, with `sections` to be discarded and nothing printed, in every
// other case; `state` then tells which file was opened, if one was, so that
// the caller loads the same file item by item, which decides the outcome and
// reports it. Keys are appended unchecked while the file is read and checked
// for repeats afterwards, one section at a time, with the probes of the next
// keys fetched ahead.
bool LoadWithoutRepeats(FileLocation const& location, FileIdentity expected, IniManager const& manager,
                        IniManager::SectionList& sections, FileState& state);

} // namespace Vyr::Ini

#endif
