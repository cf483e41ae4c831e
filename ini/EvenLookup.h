#ifndef VYR_INI_EVENLOOKUP_H
#define VYR_INI_EVENLOOKUP_H

#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

#include <cstdint>
#include <string_view>

namespace Vyr::Ini {

// UniqueKeyIniManager::FindKeyEvenly in three steps, for a caller that has
// work of its own that does not need the entry (a login check's encoding of
// the password): each step starts the reads of memory that the next one
// makes, so that the caller's work between two steps hides their misses of
// the cache. Spread over a large file, a key costs three reads that each wait
// for the one before: the slot of its section's table, the entry, and the
// value's bytes.
//
//     EvenLookup lookup(document, key); // hashes the key, fetches the slots
//     ... work ...
//     lookup.FindEntry();               // chooses the entry, fetches it
//     ... work ...
//     lookup.ReadEntry();               // compares its key, fetches the value
//     ... work ...
//     lookup.Found(), lookup.Section(), lookup.Value()
//
// When no entry has the key, an entry chosen by the key's hash is read in its
// place, as FindKeyEvenly does: the steps cost the same either way. The views
// point into the document and hold while no one changes it (a reader's lock);
// the key must outlive the lookup.
class EvenLookup
{
public:
    EvenLookup(UniqueKeyIniManager const& document, std::string_view key);

    // Searches the sections' tables for an entry recorded under the key's
    // hash, without reading an entry; with none, chooses the entry to read in
    // its place. Starts the read of the entry.
    void FindEntry();

    // Compares the entry's key with the key (on a different key under the
    // same hash, searches the document again, comparing keys as it goes) and
    // starts the read of its value.
    void ReadEntry();

    // After ReadEntry: whether the key stands in the document, and the section
    // and value of its first entry; when it does not, those of the entry read
    // in its place (empty when the document has no entry at all), never to be
    // taken for the key's.
    bool Found() const { return found; }
    std::string_view Section() const
    {
        return section != nullptr ? std::string_view(section->name) : std::string_view();
    }
    std::string_view Value() const { return entry != nullptr ? entry->value.View() : std::string_view(); }

private:
    // The entry read in place of a key that stands nowhere; none when the
    // document has no entry at all.
    void ChooseStandIn();

    IniManager::SectionList const& sections;
    std::string_view key;
    std::uint32_t hash;
    IniSection const* section = nullptr;
    IniEntry const* entry = nullptr;
    bool candidate = false; // the entry is recorded under the key's hash
    bool found = false;
};

} // namespace Vyr::Ini

#endif
