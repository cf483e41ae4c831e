#include "ini/LoadIndex.h"

#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/LineGrammar.h"

#include <cstring>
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
    byName.emplace(section->name, section);
    last = section;
}

} // namespace Vyr::Ini

namespace Vyr::Ini {

namespace {

constexpr int kPieceSize = 200;               // bytes asked of the file at a time
constexpr std::size_t kBlockSize = 64 * 1024; // text gathered before its lines are split
constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

// The document under construction, with each section's key hashes in entry
// order and its name index.
class QuickLoad
{
public:
    QuickLoad(IniManager const& manager_, IniManager::SectionList& sections_)
        : manager(manager_), sections(sections_)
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
    std::vector<std::vector<std::uint32_t>> hashes; // per section, per entry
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
    if (!manager.IsSectionAllowed(name))
        return false;
    sections.push_back(std::make_unique<IniSection>(std::move(name)));
    hashes.emplace_back();
    current = sections.size() - 1;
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
    char const* const equals = parsed.value.data() - 1;
    if (current == kNoSection && !Enter(std::string()))
        return false;
    std::size_t const keyLength = static_cast<std::size_t>(equals - line);
    std::deque<IniEntry>& entries = sections[current]->entries;
    entries.emplace_back();
    IniEntry& entry = entries.back();
    entry.key.assign(line, keyLength);
    entry.value.assign(equals + 1, length - keyLength - 1);
    hashes[current].push_back(KeySlots::Hash(entry.key));
    return true;
}

bool QuickLoad::IndexKeys() const
{
    for (std::size_t s = 0; s < sections.size(); ++s) {
        if (!sections[s]->IndexEntries(hashes[s]))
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
    state = file.State();
    QuickLoad load(manager, sections);
    std::string text;
    std::size_t start = 0;   // first byte of the line being gathered
    std::size_t scanned = 0; // bytes from `start` known to hold no line end
    for (;;) {
        // Gather a block, so that a long line is searched once, not from its
        // start for every piece.
        bool atEnd = false;
        std::size_t const wanted = text.size() + kBlockSize;
        while (text.size() < wanted) {
            char piece[kPieceSize];
            int count = 0;
            if (!file.Read(piece, kPieceSize, &count))
                return false;
            if (count == 0) {
                atEnd = true;
                break;
            }
            text.append(piece, static_cast<std::size_t>(count));
        }
        char const* const data = text.data();
        std::size_t const size = text.size();
        for (;;) {
            std::size_t const end = FindLineEnd(data, start + scanned, size);
            bool undecided = false;
            std::size_t const next = end == size ? size : end + LineEndLength(data, end, size, undecided);
            if (end == size || (undecided && !atEnd)) {
                // The line waits for more text; a CR as the last byte may
                // still be followed by its LF.
                scanned = end - start;
                break;
            }
            if (!load.Line(data + start, end - start))
                return false;
            start = next;
            scanned = 0;
        }
        if (atEnd) {
            if (start < text.size() && !load.Line(data + start, text.size() - start))
                return false;
            break;
        }
        if (start > text.size() / 2) {
            text.erase(0, start);
            start = 0;
        }
    }
    return file.Close() && load.IndexKeys();
}

} // namespace Vyr::Ini
