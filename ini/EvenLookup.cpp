#include "ini/EvenLookup.h"

#include <algorithm>

namespace Vyr::Ini {

namespace {

// Sections whose tables are fetched at once; a credentials file has three.
constexpr std::size_t kSectionsFetchedAhead = 4;

// The entry read in place of a key that stands nowhere: one of the first
// entries of a section, which stay in the cache as the entries of users who
// log in often do; an entry anywhere in a large file would cost misses of the
// cache that a key asked for again and again does not.
constexpr std::size_t kDecoyEntries = 1024;

// Starts the read of the `size` bytes at `bytes`, which may cross the line of
// the cache where they start.
void Fetch(void const* bytes, std::size_t size)
{
    if (size == 0)
        return;
    __builtin_prefetch(bytes, 0);
    __builtin_prefetch(static_cast<char const*>(bytes) + size - 1, 0);
}

} // namespace

EvenLookup::EvenLookup(UniqueKeyIniManager const& document, std::string_view key_)
    : sections(document.GetSections()), key(key_), hash(IniSection::Hash(key_))
{
    std::size_t const ahead = std::min(sections.size(), kSectionsFetchedAhead);
    for (std::size_t i = 0; i < ahead; ++i)
        sections[i]->Prefetch(hash);
}

void EvenLookup::FindEntry()
{
    for (auto const& candidateSection : sections) {
        std::size_t const position = candidateSection->FindHash(hash);
        if (position != IniSection::npos) {
            section = candidateSection.get();
            entry = &section->entries[position];
            candidate = true;
            break;
        }
    }
    if (!candidate)
        ChooseStandIn();
    if (entry != nullptr)
        Fetch(entry, sizeof(IniEntry));
}

void EvenLookup::ChooseStandIn()
{
    section = nullptr;
    entry = nullptr;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        IniSection const& standIn = *sections[(hash + i) % sections.size()];
        if (standIn.entries.empty())
            continue;
        section = &standIn;
        entry = &standIn.entries[hash % std::min(standIn.entries.size(), kDecoyEntries)];
        return;
    }
}

void EvenLookup::ReadEntry()
{
    if (entry == nullptr)
        return;
    // Kept where the compiler cannot leave the comparison out when only the
    // time depends on it.
    bool volatile same = entry->key == key;
    if (candidate && !same) {
        // Another key under the same hash, a rare case: the search that
        // compares keys.
        candidate = false;
        for (auto const& candidateSection : sections) {
            std::size_t const position = candidateSection->Find(key, hash);
            if (position != IniSection::npos) {
                section = candidateSection.get();
                entry = &section->entries[position];
                candidate = true;
                break;
            }
        }
        if (!candidate) {
            ChooseStandIn();
            if (entry == nullptr)
                return;
            same = entry->key == key;
        }
    }
    found = candidate;
    std::string_view const value = entry->value.View();
    Fetch(value.data(), value.size());
}

} // namespace Vyr::Ini
