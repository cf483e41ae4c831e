#include "VyrOpcUaAuth/ini/IniManager.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/ini/IniWriter.h"
#include "ini/IniScan.h"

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

    // The document is a sink of the one scan of INI text: each header enters
    // a section, each key line goes to its section. Without overwriting, the
    // scan has made sure that no section holds a key twice, so the entries
    // of the sections that the load adds refer to the file's text, read
    // whole, and their key index is built afterwards. A section that the
    // document held already gets entries of their own, and a key it holds
    // fails the load as a repeated key.
    class Load : public ScanSink
    {
    public:
        Load(SectionList& sections_, IniScan& scan_, bool overwrite_)
            : sections(sections_), scan(scan_), overwrite(overwrite_), before(sections_.size())
        {
            for (std::size_t i = 0; i < before; ++i)
                held.push_back(sections[i]->entries.size());
        }
        bool Section(std::size_t, std::string_view name, bool first, LineSpan const&)
        {
            if (!first)
                return true;
            // A document that holds sections already takes the file's
            // entries of the same name into them.
            for (std::size_t i = 0; i < before; ++i) {
                if (std::string_view(sections[i]->name) == name) {
                    numbered.push_back(sections[i].get());
                    return true;
                }
            }
            sections.push_back(std::make_unique<IniSection>(std::string(name)));
            if (!overwrite)
                sections.back()->loadedText = scan.Text();
            numbered.push_back(sections.back().get());
            return true;
        }
        void Restart()
        {
            sections.resize(before);
            for (std::size_t i = 0; i < before; ++i) {
                IniSection& section = *sections[i];
                while (section.entries.size() > held[i])
                    section.Take(section.entries.size() - 1);
            }
            numbered.clear();
        }
        bool Key(std::size_t index, std::string_view key, std::string_view value, LineSpan const&)
        {
            IniSection& section = *numbered[index];
            if (!overwrite && section.loadedText != nullptr && section.loadedText == scan.Text()) {
                section.entries.push_back(IniEntry{EntryText::Loaded(key), EntryText::Loaded(value)});
                return true;
            }
            std::string const text(value);
            std::size_t const existing = section.AppendIfMissing(std::string(key), text);
            if (existing == IniSection::npos)
                return true;
            if (!overwrite) {
                scan.RepeatedKey();
                return false;
            }
            section.entries[existing].value = text;
            return true;
        }
        // Builds the key index of each section the load added; also after a
        // failure, the document holds what came before the failing line,
        // where no key stands twice in a section.
        void End()
        {
            if (overwrite)
                return;
            for (std::size_t i = before; i < sections.size(); ++i)
                sections[i]->IndexEntries();
        }

    private:
        SectionList& sections;
        IniScan& scan;
        bool overwrite;
        std::size_t before;                // sections the document held
        std::vector<std::size_t> held;     // the entries each of them held
        std::vector<IniSection*> numbered; // by the scan's numbers
    };

    IniScan scan;
    Load load(*sections, scan, overwriteExisting);
    IniScan::Rules rules;
    rules.allowed = [this](std::string const& name) { return IsSectionAllowed(name); };
    rules.repeatsAllowed = overwriteExisting;
    rules.wholeBuffer = !overwriteExisting;
    bool const ok = scan.Run(where, expected, path, rules, load) == IniScan::Outcome::Loaded;
    load.End();
    if (!ok)
        return false;
    location = where;
    loadedState = scan.State();
    loadedSeveral = scan.KeysInSeveralSections();
    keysChanged = false;
    return true;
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
        if (existing == IniSection::npos) {
            keysChanged = true;
            return true;
        }
        if (!overwrite)
            return false;
        target->entries[existing].value = value;
        return true;
    }
    if (!IsSectionAllowed(section))
        return false;
    sections->push_back(std::make_unique<IniSection>(section));
    sections->back()->Append(IniEntry{key, value});
    keysChanged = true;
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
    keysChanged = true; // the entries may be changed through the pointers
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
    if (position != IniSection::npos) {
        target->Take(position);
        keysChanged = true;
    }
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
