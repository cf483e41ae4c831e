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

bool IniSection::IndexEntries(std::vector<std::uint32_t> const& hashes)
{
    std::size_t const count = hashes.size();
    keys.Reset(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kPrefetchDistance < count)
            keys.Prefetch(hashes[i + kPrefetchDistance], true);
        auto const isKey = [&](std::size_t position) { return entries[position].key == entries[i].key; };
        if (keys.Find(hashes[i], isKey) != npos)
            return false;
        keys.Place(hashes[i], i);
    }
    return true;
}

} // namespace Vyr::Ini
