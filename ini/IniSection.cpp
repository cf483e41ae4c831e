/*
 * Keeps a section's entries in order, with a KeySlots index from each key's hash to its position,
 * so a lookup compares only entries whose hash agrees. Every change to the entries updates the
 * index in step. The old hash is removed before a key moves or changes, and a new position is
 * placed before the entry is pushed. IndexEntries rebuilds the whole index at once.
 */
#include "VyrOpcUaAuth/ini/IniSection.h"

#include "ini/KeySlots.h"

namespace Vyr::Ini {

namespace {

// While entry i is placed, the slot of entry i + 8 is already being fetched.
constexpr std::size_t kPrefetchDistance = 8; // keys checked ahead of the one placed

} // namespace

IniSection::IniSection(std::string name_) : name(std::move(name_)), keys(std::make_unique<KeySlots>()) {}

IniSection::~IniSection() = default;

std::uint32_t IniSection::Hash(std::string_view key)
{
    return KeySlots::Hash(key);
}

std::size_t IniSection::Find(std::string_view key, std::uint32_t hash) const
{
    return keys->Find(hash, [&](std::size_t position) { return entries[position].key == key; });
}

std::size_t IniSection::FindHash(std::uint32_t hash) const
{
    // Accepting every position yields the first entry with this hash, whatever its key.
    return keys->Find(hash, [](std::size_t) { return true; });
}

void IniSection::Prefetch(std::uint32_t hash) const
{
    keys->Prefetch(hash);
}

void IniSection::Append(IniEntry entry)
{
    keys->Place(Hash(entry.key), entries.size());
    entries.push_back(std::move(entry));
}

std::size_t IniSection::AppendIfMissing(std::string const& key, std::string const& value)
{
    std::uint32_t const hash = Hash(key);
    std::size_t const found = Find(key, hash);
    if (found == npos) {
        keys->Place(hash, entries.size());
        entries.push_back(IniEntry{key, value});
    }
    // npos means the entry was added; otherwise this is the existing position, and its value is
    // left unchanged.
    return found;
}

IniEntry IniSection::Take(std::size_t position)
{
    // The hash comes from the stored key, so it is erased before that key is moved out.
    keys->Erase(Hash(entries[position].key), position, position + 1 == entries.size());
    IniEntry taken = std::move(entries[position]);
    taken.key.Own();
    taken.value.Own();
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
    return taken;
}

void IniSection::Rename(std::size_t position, std::string key)
{
    keys->Remove(Hash(entries[position].key), position);
    keys->Place(Hash(key), position);
    entries[position].key = std::move(key);
}

bool IniSection::IndexEntries()
{
    std::size_t const count = entries.size();
    keys->Reset(count);
    // The hashes of the keys checked next, by position modulo the distance;
    // each is computed when the search for its slot is fetched.
    std::uint32_t ahead[kPrefetchDistance];
    auto const fetch = [&](std::size_t position) {
        std::uint32_t const hash = Hash(entries[position].key);
        ahead[position % kPrefetchDistance] = hash;
        keys->Prefetch(hash, true);
    };
    // Primes up to eight fetches; fewer when the section is smaller.
    for (std::size_t i = 0; i < count && i < kPrefetchDistance; ++i)
        fetch(i);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t const hash = ahead[i % kPrefetchDistance];
        if (i + kPrefetchDistance < count)
            fetch(i + kPrefetchDistance);
        auto const isKey = [&](std::size_t position) { return entries[position].key == entries[i].key; };
        // Each key is checked only against earlier ones. For keys a, b, a, position 2 finds 0, and
        // the result is false with the index only partly built.
        if (keys->Find(hash, isKey) != npos)
            return false;
        keys->Place(hash, i);
    }
    return true;
}

} // namespace Vyr::Ini
