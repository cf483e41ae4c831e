#include "VyrOpcUaAuth/ini/IniSection.h"

namespace Vyr::Ini {

namespace {

constexpr std::size_t kPrefetchDistance = 8; // keys checked ahead of the one placed

} // namespace

void IniSection::Append(IniEntry entry)
{
    keys.Place(KeySlots::Hash(entry.key), entries.size());
    entries.push_back(std::move(entry));
}

std::size_t IniSection::AppendIfMissing(std::string const& key, std::string const& value)
{
    std::uint32_t const hash = KeySlots::Hash(key);
    std::size_t const found = Find(key, hash);
    if (found == npos) {
        keys.Place(hash, entries.size());
        entries.push_back(IniEntry{key, value});
    }
    return found;
}

IniEntry IniSection::Take(std::size_t position)
{
    keys.Erase(KeySlots::Hash(entries[position].key), position, position + 1 == entries.size());
    IniEntry taken = std::move(entries[position]);
    taken.key.Own();
    taken.value.Own();
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
    return taken;
}

void IniSection::Rename(std::size_t position, std::string key)
{
    keys.Remove(KeySlots::Hash(entries[position].key), position);
    keys.Place(KeySlots::Hash(key), position);
    entries[position].key = std::move(key);
}

bool IniSection::IndexEntries()
{
    std::size_t const count = entries.size();
    keys.Reset(count);
    // The hashes of the keys checked next, by position modulo the distance;
    // each is computed when the search for its slot is fetched.
    std::uint32_t ahead[kPrefetchDistance];
    auto const fetch = [&](std::size_t position) {
        std::uint32_t const hash = KeySlots::Hash(entries[position].key);
        ahead[position % kPrefetchDistance] = hash;
        keys.Prefetch(hash, true);
    };
    for (std::size_t i = 0; i < count && i < kPrefetchDistance; ++i)
        fetch(i);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t const hash = ahead[i % kPrefetchDistance];
        if (i + kPrefetchDistance < count)
            fetch(i + kPrefetchDistance);
        auto const isKey = [&](std::size_t position) { return entries[position].key == entries[i].key; };
        if (keys.Find(hash, isKey) != npos)
            return false;
        keys.Place(hash, i);
    }
    return true;
}

} // namespace Vyr::Ini
