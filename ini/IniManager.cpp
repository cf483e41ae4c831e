#include "VyrOpcUaAuth/ini/IniManager.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "ini/LoadIndex.h"

namespace Vyr::Ini {

IniManager::IniManager(std::string const& path_, bool& ok, bool overwriteExisting_)
    : path(path_), overwriteExisting(overwriteExisting_), sections(std::make_unique<SectionList>())
{
    // Runs before any derived part exists, so the calls below reach this
    // class's own operations.
    ok = IniManager::Read();
}

IniManager::IniManager(FileLocation const& location_, FileIdentity expected, bool& ok, bool overwriteExisting_)
    : path(location_.Path()), overwriteExisting(overwriteExisting_), sections(std::make_unique<SectionList>()),
      location(location_), pinned(true), firstLoad(expected)
{
    ok = IniManager::Read();
}

IniManager::~IniManager() = default;

bool IniManager::IsSectionAllowed(std::string const& name) const
{
    return !name.empty();
}

bool IniManager::Read()
{
    // The file is found once for this load; the save replaces it there.
    FileLocation where = location;
    if (!pinned) {
        where = FileLocation();
        FileProblem problem;
        if (!FileLocation::Resolve(path, where, problem)) {
            ReportOpenFailure(path.c_str(), problem);
            return false;
        }
    }
    FileIdentity expected = firstLoad;
    firstLoad = FileIdentity();

    // An empty document takes the file in one pass with the keys checked
    // afterwards; anything that pass cannot settle silently (a failure, a
    // repeated key) is settled by the item-by-item load below, from scratch,
    // on the same file.
    if (sections->empty()) {
        SectionList loaded;
        FileState read;
        bool const quick = LoadWithoutRepeats(where, expected, *this, loaded, read);
        if (quick) {
            *sections = std::move(loaded);
            location = where;
            loadedState = read;
            return true;
        }
        if (read.identity.known)
            expected = read.identity;
    }

    bool ok = true;
    IniReader reader(where, expected, ok);
    if (!ok)
        return false;

    // The same outcome as AddSection and SetValue for every item, found
    // through the indexes of section names and of each section's keys
    // instead of a scan.
    LoadIndex index(*sections);
    std::string section;
    std::string key;
    std::string value;
    bool gotSection = false;
    bool gotKey = false;
    while (reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
        if (gotKey) {
            IniSection* target = index.FindSection(section);
            if (target != nullptr) {
                std::size_t const existing = target->AppendIfMissing(key, value);
                if (existing != IniSection::npos) {
                    if (overwriteExisting) {
                        target->entries[existing].value = value;
                    } else {
                        // The reader has just passed the key line.
                        if (g_dwPrintFlags & kDiagnosticFlag)
                            dPrint(kDiagnosticLevel, "Repeated key in INI file '%s' on line %d.\n", path.c_str(),
                                   static_cast<int>(reader.LineNumber() - 1));
                        ok = false;
                    }
                }
            } else if (IsSectionAllowed(section)) {
                sections->push_back(std::make_unique<IniSection>(section));
                sections->back()->Append(IniEntry{key, value});
                index.AddSection(sections->back().get());
            } else {
                ok = false;
            }
        } else if (gotSection) {
            if (!IsSectionAllowed(section)) {
                ok = false;
            } else if (index.FindSection(section) == nullptr) {
                sections->push_back(std::make_unique<IniSection>(section));
                index.AddSection(sections->back().get());
            }
        }
        if (!ok)
            break;
    }
    if (ok) {
        location = where;
        loadedState = reader.State();
    }
    return ok;
}

bool IniManager::Write()
{
    // The file that was loaded, in the directory it was found in; without a
    // load, whatever stands at the path.
    bool ok = true;
    std::unique_ptr<IniWriter> writer = location.IsSet()
                                            ? std::make_unique<IniWriter>(location, loadedState.identity, ok)
                                            : std::make_unique<IniWriter>(path, ok);
    if (!ok)
        return false;
    SectionList const& list = *sections;
    for (std::size_t i = 0; i < list.size(); ++i) {
        writer->WriteSection(list[i]->name);
        for (IniEntry const& entry : list[i]->entries)
            writer->WriteKey(entry.key, entry.value);
        if (i + 1 < list.size())
            writer->WriteBlankLine();
    }
    if (!writer->Close())
        return false;
    location = writer->Location();
    loadedState = writer->State();
    return true;
}

bool IniManager::Reload()
{
    std::unique_ptr<SectionList> previous = std::move(sections);
    sections = std::make_unique<SectionList>();
    if (Read())
        return true;
    sections = std::move(previous);
    return false;
}

bool IniManager::Save()
{
    return Write();
}

IniSection* IniManager::FindSection(std::string const& name) const
{
    for (auto const& section : *sections) {
        if (section->name == name)
            return section.get();
    }
    return nullptr;
}

bool IniManager::AddSection(std::string const& name)
{
    if (!IsSectionAllowed(name))
        return false;
    if (FindSection(name) == nullptr)
        sections->push_back(std::make_unique<IniSection>(name));
    return true;
}

bool IniManager::SetValue(std::string const& section, std::string const& key, std::string const& value, bool overwrite)
{
    IniSection* target = FindSection(section);
    if (target != nullptr) {
        std::size_t const existing = target->AppendIfMissing(key, value);
        if (existing == IniSection::npos)
            return true;
        if (!overwrite)
            return false;
        target->entries[existing].value = value;
        return true;
    }
    if (!IsSectionAllowed(section))
        return false;
    sections->push_back(std::make_unique<IniSection>(section));
    sections->back()->Append(IniEntry{key, value});
    return true;
}

std::vector<IniEntry*> IniManager::GetSectionEntries(std::string const& name, bool& ok)
{
    ok = true;
    std::vector<IniEntry*> result;
    IniSection* section = FindSection(name);
    if (section == nullptr) {
        ok = false;
        return result;
    }
    result.reserve(section->entries.size());
    for (IniEntry& entry : section->entries)
        result.push_back(&entry);
    return result;
}

void IniManager::RemoveKey(std::string const& section, std::string const& key)
{
    IniSection* target = FindSection(section);
    if (target == nullptr)
        return;
    std::size_t const position = target->Find(key);
    if (position != IniSection::npos)
        target->Take(position);
}

bool IniManager::GetValue(std::string const& section, std::string const& key, std::string& value) const
{
    IniSection const* target = FindSection(section);
    if (target == nullptr)
        return false;
    std::size_t const position = target->Find(key);
    if (position == IniSection::npos)
        return false;
    value = target->entries[position].value;
    return true;
}

} // namespace Vyr::Ini
