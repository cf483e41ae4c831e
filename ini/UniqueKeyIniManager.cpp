/*
 * Keeps a document's sections in order and treats each key by its first entry in section order,
 * which is where lookups, value changes and takes act. AddKey and RenameKey refuse a key that any
 * section already holds, and MoveKey appends the entry to the end of its new section. Each change
 * to the set of keys calls KeysChanged, so that KeysInSeveralSections can reuse the load's
 * findings until then and search afresh after. SetAllowedSections rebuilds the sections that the
 * allowed list names.
 */
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

#include "ini/EvenLookup.h"
#include "ini/KeyFingerprints.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace Vyr::Ini {

namespace {

constexpr std::size_t kSectionsFetchedAhead = 4;

} // namespace

UniqueKeyIniManager::UniqueKeyIniManager(std::string const& filePath, bool& ok) : StrictIniManager(filePath, ok) {}

UniqueKeyIniManager::UniqueKeyIniManager(FileLocation const& fileLocation, FileIdentity expected, bool& ok)
    : StrictIniManager(fileLocation, expected, ok)
{
}

UniqueKeyIniManager::~UniqueKeyIniManager() = default;

bool UniqueKeyIniManager::Reload()
{
    return IniManager::Reload();
}

bool UniqueKeyIniManager::Save()
{
    return Write();
}

void UniqueKeyIniManager::SetAllowedSections(std::vector<std::string> const& names)
{
    // Taken as a copy before the list is replaced: every previously allowed section is removed,
    // entries included, before AddSection is called for each new name in the given order.
    std::vector<std::string> const previous = GetAllowedSections();
    for (std::string const& name : previous)
        RemoveSection(name);
    StrictIniManager::SetAllowedSections(names);
    for (std::string const& name : names)
        AddSection(name);
}

void UniqueKeyIniManager::RemoveSection(std::string const& name)
{
    SectionList& list = MutableSections();
    auto const found =
        std::find_if(list.begin(), list.end(), [&name](auto const& section) { return section->name == name; });
    if (found == list.end())
        return;
    // Only a section with entries changes the set of keys; removing an empty one leaves the load's
    // findings valid.
    if (!(*found)->entries.empty())
        KeysChanged();
    list.erase(found);
}

bool UniqueKeyIniManager::GetKeys(std::string const& section, std::vector<std::string>& keys)
{
    // The output is emptied even when the section is missing and false comes back.
    keys.clear();
    IniSection const* found = FindSection(section);
    if (found == nullptr)
        return false;
    keys.reserve(found->entries.size());
    for (IniEntry const& entry : found->entries)
        keys.push_back(entry.key);
    return true;
}

bool UniqueKeyIniManager::GetSectionNames(std::vector<std::string>& names) const
{
    names.clear();
    for (auto const& section : GetSections())
        names.push_back(section->name);
    return true;
}

std::vector<std::string> UniqueKeyIniManager::KeysInSeveralSections() const
{
    std::vector<std::string> repeated;
    // The load's scan found them, unless a key changed since.
    if (!KeysChangedSinceLoad()) {
        for (KeyPlaces const& found : LoadedKeysInSeveralSections())
            repeated.push_back(found.key);
        return repeated;
    }
    SectionList const& list = GetSections();
    std::size_t count = 0;
    std::size_t holding = 0; // sections with entries
    for (auto const& section : list) {
        count += section->entries.size();
        if (!section->entries.empty())
            ++holding;
    }
    // With fewer than two sections holding entries, no key can stand in two of them, so the
    // fingerprints are not built.
    if (holding < 2)
        return repeated;
    // The section takes no part in the fingerprint: a key met twice is one
    // in two sections, since none stands twice in a loaded section.
    KeyFingerprints keys(count);
    for (auto const& section : list) {
        for (IniEntry const& entry : section->entries)
            keys.Add(KeyFingerprints::Of(entry.key));
    }
    // Equal keys always give equal fingerprints, so fingerprints that all differ prove that every
    // key is unique and the exact comparison is skipped.
    if (keys.AllDifferent())
        return repeated;
    // Two fingerprints agree: compare the keys themselves.
    std::unordered_map<std::string_view, std::size_t> firstSection;
    firstSection.reserve(count);
    std::unordered_set<std::string_view> named;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (IniEntry const& entry : list[i]->entries) {
            std::string_view const key = entry.key;
            // emplace keeps the first section where the key was met. A later hit in another
            // section reports the key, and `named` makes sure it is reported once. For example,
            // "a" in sections 0, 1 and 2 is reported at section 1 only. The views point into the
            // entries, which stay in place while this runs.
            auto const found = firstSection.emplace(key, i);
            if (!found.second && found.first->second != i && named.insert(key).second)
                repeated.emplace_back(key);
        }
    }
    return repeated;
}

KeyResult UniqueKeyIniManager::SetKeyValue(std::string const& key, std::string const& newValue, std::string& oldValue)
{
    IniSection* section = nullptr;
    std::size_t const position = FindFirst(key, section);
    if (position == IniSection::npos)
        return KeyNotFound;
    IniEntry& entry = section->entries[position];
    // Only the first entry changes, and no KeysChanged call follows, since the set of keys stays
    // the same.
    oldValue = entry.value;
    entry.value = newValue;
    return Ok;
}

KeyResult UniqueKeyIniManager::FindKey(std::string const& key, std::string& section, std::string& value) const
{
    IniSection* found = nullptr;
    std::size_t const position = FindFirst(key, found);
    if (position == IniSection::npos)
        return KeyNotFound;
    section = found->name;
    value = found->entries[position].value;
    return Ok;
}

KeyResult UniqueKeyIniManager::FindKeyEvenly(std::string const& key, std::string& section, std::string& value) const
{
    // The lookup runs FindEntry, then ReadEntry, before anything is read from it; section and
    // value are assigned even when the key is not found.
    EvenLookup lookup(*this, key);
    lookup.FindEntry();
    lookup.ReadEntry();
    section = lookup.Section();
    value = lookup.Value();
    return lookup.Found() ? Ok : KeyNotFound;
}

KeyResult UniqueKeyIniManager::TakeKey(std::string const& key, std::string& value, std::string& section)
{
    IniSection* found = nullptr;
    std::size_t const position = FindFirst(key, found);
    if (position == IniSection::npos)
        return KeyNotFound;
    section = found->name;
    // The entry leaves its section and its value is moved out rather than copied.
    value = std::move(found->Take(position).value);
    KeysChanged();
    return Ok;
}

KeyResult UniqueKeyIniManager::RenameKey(std::string const& oldKey, std::string const& newKey)
{
    // An unchanged name is Ok at once, even when no entry holds it.
    if (oldKey == newKey)
        return Ok;
    SectionList& list = MutableSections();
    if (list.empty())
        return KeyNotFound;
    std::uint32_t const oldHash = IniSection::Hash(oldKey);
    std::uint32_t const newHash = IniSection::Hash(newKey);
    IniSection* remembered = nullptr;
    std::size_t rememberedPosition = IniSection::npos;
    for (auto const& section : list) {
        // Every section is checked for newKey, so a name held anywhere refuses the rename with
        // KeyExists, before the old key's place matters.
        if (section->Find(newKey, newHash) != IniSection::npos)
            return KeyExists;
        std::size_t const position = section->Find(oldKey, oldHash);
        if (position != IniSection::npos) {
            remembered = section.get();
            rememberedPosition = position;
        }
    }
    if (remembered == nullptr)
        return KeyNotFound;
    remembered->Rename(rememberedPosition, newKey);
    KeysChanged();
    return Ok;
}

KeyResult UniqueKeyIniManager::AddKey(std::string const& key, std::string const& section, std::string const& value)
{
    SectionList& list = MutableSections();
    if (list.empty())
        return SectionNotFound;
    std::uint32_t const hash = IniSection::Hash(key);
    IniSection* target = nullptr;
    for (auto const& candidate : list) {
        // The target is the first section with that name; the loop still goes on to every section,
        // since the key in any of them refuses the add.
        if (target == nullptr && candidate->name == section)
            target = candidate.get();
        if (candidate->Find(key, hash) != IniSection::npos)
            return KeyExists;
    }
    if (target == nullptr)
        return SectionNotFound;
    target->Append(IniEntry{key, value});
    KeysChanged();
    return Ok;
}

KeyResult UniqueKeyIniManager::MoveKey(std::string const& key, std::string const& targetSection,
                                       std::string& oldSection)
{
    SectionList& list = MutableSections();
    if (list.empty())
        return KeyNotFound;
    std::uint32_t const hash = IniSection::Hash(key);
    IniSection* target = nullptr;
    IniSection* source = nullptr;
    std::size_t found = IniSection::npos;
    for (auto const& candidate : list) {
        std::size_t const position = candidate->Find(key, hash);
        // When the target already holds the key, nothing moves: the result is Ok, with oldSection
        // naming the target.
        if (candidate->name == targetSection) {
            if (position != IniSection::npos) {
                oldSection = candidate->name;
                return Ok;
            }
            target = candidate.get();
        } else if (position != IniSection::npos) {
            source = candidate.get();
            found = position;
            oldSection = candidate->name;
        }
        // Once both the target and a source are known, later sections are not searched.
        if (target != nullptr && source != nullptr)
            break;
    }
    if (source == nullptr)
        return KeyNotFound;
    if (target == nullptr)
        return SectionNotFound;
    // The taken entry goes to the end of the target section.
    target->Append(source->Take(found));
    KeysChanged();
    return Ok;
}

std::size_t UniqueKeyIniManager::FindFirst(std::string const& key, IniSection*& section) const
{
    return FindFirst(key, IniSection::Hash(key), section);
}

std::size_t UniqueKeyIniManager::FindFirst(std::string const& key, std::uint32_t hash, IniSection*& section) const
{
    SectionList const& list = GetSections();
    // Start the searches of the first sections at once, so that their
    // misses of the cache overlap.
    std::size_t const ahead = std::min(list.size(), kSectionsFetchedAhead);
    // Up to four sections are prefetched, so ten sections prefetch four and two sections prefetch
    // both.
    for (std::size_t i = 0; i < ahead; ++i)
        list[i]->Prefetch(hash);
    // Sections are searched in list order, so the first section holding the key gives the result.
    for (auto const& candidate : list) {
        std::size_t const position = candidate->Find(key, hash);
        if (position != IniSection::npos) {
            section = candidate.get();
            return position;
        }
    }
    return IniSection::npos;
}

} // namespace Vyr::Ini
