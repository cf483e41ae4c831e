/*
 * LoadIndex maps section names to sections and caches the last one found. QuickLoad and
 * LoadWithoutRepeats read a whole file into one shared buffer and split it into lines. Each line
 * is classified with ParseLine, and key lines become entries of the current section. Each
 * section's key index is then built. Every failure returns false with nothing reported.
 */
#include "ini/LoadIndex.h"

#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/LineGrammar.h"
#include "ini/ReadWholeFile.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace Vyr::Ini {

LoadIndex::LoadIndex(IniManager::SectionList const& sections)
{
    byName.reserve(sections.size());
    for (auto const& section : sections)
        AddSection(section.get());
}

IniSection* LoadIndex::FindSection(std::string const& name)
{
    // Consecutive lookups of one section skip hashing.
    if (last != nullptr && last->name == name)
        return last;
    auto const found = byName.find(name);
    if (found == byName.end())
        return nullptr;
    last = found->second;
    return last;
}

void LoadIndex::AddSection(IniSection* section)
{
    // Each key views the section's own name, so sections must keep their names and outlive the
    // index. emplace keeps the first section of a repeated name.
    byName.emplace(section->name, section);
    last = section;
}

} // namespace Vyr::Ini

namespace Vyr::Ini {

namespace {

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

// The document under construction, with its section names' index.
class QuickLoad
{
public:
    QuickLoad(IniManager const& manager_, IniManager::SectionList& sections_, std::shared_ptr<char const> text_)
        : manager(manager_), sections(sections_), text(std::move(text_))
    {
    }

    // One line without its line end. False when the line cannot be taken
    // without deciding an error.
    bool Line(char const* line, std::size_t length);
    // Builds each section's key index. False when a section holds a key
    // twice.
    bool IndexKeys() const;

private:
    bool Enter(std::string name);

    IniManager const& manager;
    IniManager::SectionList& sections;
    std::shared_ptr<char const> text; // the file's text, which the entries refer to
    // Maps names to indexes into `sections`. Each key views the name held by its heap-allocated
    // section.
    std::unordered_map<std::string_view, std::size_t> byName;
    std::size_t current = kNoSection;
};

bool QuickLoad::Enter(std::string name)
{
    auto const found = byName.find(name);
    if (found != byName.end()) {
        current = found->second;
        return true;
    }
    // A new name must pass the manager's rule, and failing it ends the quick load.
    if (!manager.IsSectionAllowed(name))
        return false;
    sections.push_back(std::make_unique<IniSection>(std::move(name)));
    // Each section holds the shared text, which keeps the buffer alive for its entries.
    sections.back()->loadedText = text;
    current = sections.size() - 1;
    // The key views the section's copy, not the moved-from `name`.
    byName.emplace(sections.back()->name, current);
    return true;
}

bool QuickLoad::Line(char const* line, std::size_t length)
{
    ParsedLine const parsed = ParseLine(line, length);
    if (parsed.kind == LineKind::Empty || parsed.kind == LineKind::Comment)
        return true;
    if (parsed.kind == LineKind::Header)
        return Enter(std::string(parsed.name));
    if (parsed.kind == LineKind::Invalid)
        return false;
    // The value starts just after the first '=', so that '=' sits one byte before it.
    char const* const equals = parsed.value.data() - 1;
    // Keys before any header go to the section named "", which also must pass the manager's rule.
    if (current == kNoSection && !Enter(std::string()))
        return false;
    std::size_t const keyLength = static_cast<std::size_t>(equals - line);
    std::deque<IniEntry>& entries = sections[current]->entries;
    entries.push_back(
        IniEntry{EntryText::Loaded({line, keyLength}), EntryText::Loaded({equals + 1, length - keyLength - 1})});
    return true;
}

bool QuickLoad::IndexKeys() const
{
    for (auto const& section : sections) {
        // Stops at the first section that holds a key twice.
        if (!section->IndexEntries())
            return false;
    }
    return true;
}

} // namespace

bool LoadWithoutRepeats(FileLocation const& location, FileIdentity expected, IniManager const& manager,
                        IniManager::SectionList& sections, FileState& state)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting))
        return false;
    // Set right after opening, so a later failure still tells the caller which file was opened.
    state = file.State();
    std::shared_ptr<char const> text;
    std::size_t size = 0;
    if (!ReadWholeFile(file, text, size) || !file.Close())
        return false;
    QuickLoad load(manager, sections, text);
    char const* const data = text.get();
    std::size_t start = 0; // first byte of the next line
    while (start < size) {
        std::size_t const end = FindLineEnd(data, start, size);
        // The whole text is here: a CR as its last byte is a line end of its
        // own.
        bool undecided = false;
        // For "a=1\r\nb=2", the first line ends at 3 and the next starts at 5. The last line has
        // no line end, so `next` is `size`.
        std::size_t const next = end == size ? size : end + LineEndLength(data, end, size, undecided);
        if (!load.Line(data + start, end - start))
            return false;
        start = next;
    }
    return load.IndexKeys();
}

} // namespace Vyr::Ini
