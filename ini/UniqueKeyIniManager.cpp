#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

#include <algorithm>

namespace Vyr::Ini {

namespace {

// The first entry of `section` whose key is `key`, or the end.
std::deque<IniEntry>::iterator FindEntry(IniSection& section, std::string const& key)
{
    return std::find_if(section.entries.begin(), section.entries.end(),
                        [&key](IniEntry const& entry) { return entry.key == key; });
}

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
    auto const found = std::find_if(list.begin(), list.end(),
                                    [&name](auto const& section) { return section->name == name; });
    if (found != list.end())
        list.erase(found);
}

bool UniqueKeyIniManager::GetKeys(std::string const& section, std::vector<std::string>& keys)
{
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

KeyResult UniqueKeyIniManager::SetKeyValue(std::string const& key, std::string const& newValue, std::string& oldValue)
{
    for (auto const& section : MutableSections()) {
        auto const entry = FindEntry(*section, key);
        if (entry != section->entries.end()) {
            oldValue = entry->value;
            entry->value = newValue;
            return Ok;
        }
    }
    return KeyNotFound;
}

KeyResult UniqueKeyIniManager::FindKey(std::string const& key, std::string& section, std::string& value) const
{
    for (auto const& candidate : GetSections()) {
        auto const entry = FindEntry(*candidate, key);
        if (entry != candidate->entries.end()) {
            section = candidate->name;
            value = entry->value;
            return Ok;
        }
    }
    return KeyNotFound;
}

KeyResult UniqueKeyIniManager::TakeKey(std::string const& key, std::string& value, std::string& section)
{
    for (auto const& candidate : MutableSections()) {
        auto const entry = FindEntry(*candidate, key);
        if (entry != candidate->entries.end()) {
            section = candidate->name;
            value = std::move(entry->value);
            candidate->entries.erase(entry);
            return Ok;
        }
    }
    return KeyNotFound;
}

KeyResult UniqueKeyIniManager::RenameKey(std::string const& oldKey, std::string const& newKey)
{
    if (oldKey == newKey)
        return Ok;
    SectionList& list = MutableSections();
    if (list.empty())
        return KeyNotFound;
    IniEntry* remembered = nullptr;
    for (auto const& section : list) {
        for (IniEntry& entry : section->entries) {
            if (entry.key == newKey)
                return KeyExists;
            if (entry.key == oldKey)
                remembered = &entry;
        }
    }
    if (remembered == nullptr)
        return KeyNotFound;
    remembered->key = newKey;
    return Ok;
}

KeyResult UniqueKeyIniManager::AddKey(std::string const& key, std::string const& section, std::string const& value)
{
    SectionList& list = MutableSections();
    if (list.empty())
        return SectionNotFound;
    IniSection* target = nullptr;
    for (auto const& candidate : list) {
        if (target == nullptr && candidate->name == section)
            target = candidate.get();
        if (FindEntry(*candidate, key) != candidate->entries.end())
            return KeyExists;
    }
    if (target == nullptr)
        return SectionNotFound;
    target->entries.push_back(IniEntry{key, value});
    return Ok;
}

KeyResult UniqueKeyIniManager::MoveKey(std::string const& key, std::string const& targetSection,
                                       std::string& oldSection)
{
    SectionList& list = MutableSections();
    if (list.empty())
        return KeyNotFound;
    IniSection* target = nullptr;
    IniSection* source = nullptr;
    std::deque<IniEntry>::iterator found;
    for (auto const& candidate : list) {
        auto const entry = FindEntry(*candidate, key);
        if (candidate->name == targetSection) {
            if (entry != candidate->entries.end()) {
                oldSection = candidate->name;
                return Ok;
            }
            target = candidate.get();
        } else if (entry != candidate->entries.end()) {
            source = candidate.get();
            found = entry;
            oldSection = candidate->name;
        }
        if (target != nullptr && source != nullptr)
            break;
    }
    if (source == nullptr)
        return KeyNotFound;
    if (target == nullptr)
        return SectionNotFound;
    IniEntry moved = std::move(*found);
    source->entries.erase(found);
    target->entries.push_back(std::move(moved));
    return Ok;
}

} // namespace Vyr::Ini
