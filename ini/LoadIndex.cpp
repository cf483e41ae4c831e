#include "VyrOpcUaAuth/ini/LoadIndex.h"

#include "VyrOpcUaAuth/platform/OSFile.h"

#include <cstring>
#include <functional>
#include <memory>

namespace Vyr::Ini {

std::uint32_t KeySlots::Hash(std::string_view key)
{
    std::uint64_t const hash = std::hash<std::string_view>()(key);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

void KeySlots::Reset(std::size_t count)
{
    std::size_t size = 16;
    while (size * 3 < count * 4)
        size *= 2;
    slots.assign(size, 0);
    used = 0;
}

void KeySlots::Place(std::uint32_t hash, std::size_t index)
{
    if ((used + 1) * 4 > slots.size() * 3) {
        std::vector<std::uint64_t> old(slots.empty() ? 16 : slots.size() * 2, 0);
        old.swap(slots);
        for (std::uint64_t stored : old) {
            if (stored != 0)
                Insert(stored);
        }
    }
    Insert((std::uint64_t{hash} << 32) | static_cast<std::uint64_t>(index + 1));
    ++used;
}

void KeySlots::Insert(std::uint64_t stored)
{
    std::size_t const mask = slots.size() - 1;
    std::size_t slot = static_cast<std::uint32_t>(stored >> 32) & mask;
    while (slots[slot] != 0)
        slot = (slot + 1) & mask;
    slots[slot] = stored;
}

LoadIndex::LoadIndex(IniManager::SectionList const& sections)
{
    byName.reserve(sections.size());
    bySection.reserve(sections.size());
    for (auto const& section : sections)
        AddSection(section.get());
}

IniSection* LoadIndex::FindSection(std::string const& name)
{
    if (last != nullptr && last->section->name == name)
        return last->section;
    auto const found = byName.find(name);
    if (found == byName.end())
        return nullptr;
    last = found->second;
    return last->section;
}

void LoadIndex::AddSection(IniSection* section)
{
    Indexed& added = Add(section);
    for (std::size_t i = 0; i < section->entries.size(); ++i)
        added.slots.Place(KeySlots::Hash(section->entries[i].key), i);
    last = &added;
}

LoadIndex::Indexed& LoadIndex::Add(IniSection* section)
{
    indexed.push_back(Indexed{section, {}});
    Indexed& added = indexed.back();
    byName.emplace(section->name, &added);
    bySection.emplace(section, &added);
    return added;
}

std::size_t LoadIndex::FindOrAddKey(IniSection* section, std::string const& key)
{
    if (last == nullptr || last->section != section)
        last = bySection.at(section);
    std::uint32_t const hash = KeySlots::Hash(key);
    std::size_t const found =
        last->slots.Find(hash, [&](std::size_t index) { return section->entries[index].key == key; });
    if (found == KeySlots::npos)
        last->slots.Place(hash, section->entries.size());
    return found;
}

} // namespace Vyr::Ini

namespace Vyr::Ini {

namespace {

constexpr int kPieceSize = 200;               // bytes asked of the file at a time
constexpr std::size_t kBlockSize = 64 * 1024; // text gathered before its lines are split
constexpr std::size_t kPrefetchDistance = 8;  // keys checked ahead of the one placed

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
    // False when a section holds a key twice.
    bool CheckRepeats() const;

private:
    bool Enter(std::string name);

    IniManager const& manager;
    IniManager::SectionList& sections;
    std::vector<std::vector<std::uint32_t>> hashes; // per section, per entry
    std::unordered_map<std::string_view, std::size_t> byName;
    std::size_t current = LoadIndex::npos;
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
    // A NUL byte makes the line invalid; a CR inside it ends a line there.
    if (std::memchr(line, '\0', length) != nullptr || std::memchr(line, '\r', length) != nullptr)
        return false;
    if (length == 0 || line[0] == ';')
        return true;
    if (length >= 2 && line[0] == '[' && line[length - 1] == ']')
        return Enter(std::string(line + 1, length - 2));
    char const* const equals = static_cast<char const*>(std::memchr(line, '=', length));
    if (equals == nullptr)
        return false;
    if (current == LoadIndex::npos && !Enter(std::string()))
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

bool QuickLoad::CheckRepeats() const
{
    KeySlots slots;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        std::deque<IniEntry> const& entries = sections[s]->entries;
        std::vector<std::uint32_t> const& keyHashes = hashes[s];
        std::size_t const count = keyHashes.size();
        slots.Reset(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (i + kPrefetchDistance < count)
                slots.Prefetch(keyHashes[i + kPrefetchDistance]);
            auto const isKey = [&](std::size_t index) { return entries[index].key == entries[i].key; };
            if (slots.Find(keyHashes[i], isKey) != KeySlots::npos)
                return false;
            slots.Place(keyHashes[i], i);
        }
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
    std::size_t scanned = 0; // bytes from `start` known to hold no LF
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
        for (;;) {
            void const* const lf = std::memchr(data + start + scanned, '\n', text.size() - start - scanned);
            if (lf == nullptr) {
                scanned = text.size() - start;
                break;
            }
            std::size_t const end = static_cast<std::size_t>(static_cast<char const*>(lf) - data);
            std::size_t const length = end > start && data[end - 1] == '\r' ? end - 1 - start : end - start;
            if (!load.Line(data + start, length))
                return false;
            start = end + 1;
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
    return file.Close() && load.CheckRepeats();
}

} // namespace Vyr::Ini
