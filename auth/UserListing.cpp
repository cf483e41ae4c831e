#include "auth/UserListing.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/ReadWholeFile.h"

#include <cstring>
#include <functional>

namespace Vyr::Auth {

namespace {

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);
constexpr std::size_t kFirstSlots = 16;

// Keeps the role sections alone, the only ones listed, without the tables
// that found repeated names while the file was read.
template <class SectionType>
void KeepRoleSections(std::vector<SectionType>& sections)
{
    std::vector<SectionType> roles;
    for (SectionType& candidate : sections) {
        if (candidate.role != RoleNone) {
            candidate.slots = std::vector<std::uint64_t>();
            roles.push_back(std::move(candidate));
        }
    }
    sections.swap(roles);
}

} // namespace

UserListing::UserListing() = default;
UserListing::~UserListing() = default;

// A slot holds 1 + the offset of a name in its low 40 bits and the top 24
// bits of the name's hash above them, so that most probes compare those bits
// alone and leave the names unread. The names are held in memory, far below
// the 1 TiB that 40 bits reach.
constexpr int kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;

std::uint64_t Tag(std::size_t hash)
{
    return static_cast<std::uint64_t>(hash) >> kOffsetBits << kOffsetBits;
}

std::size_t UserListing::Section::Probe(std::string_view key, std::size_t hash) const
{
    std::size_t const mask = slots.size() - 1;
    std::uint64_t const tag = Tag(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        std::uint64_t const slot = slots[i];
        if (slot == 0)
            return i;
        if ((slot & ~kOffsetMask) != tag)
            continue;
        std::size_t const offset = static_cast<std::size_t>((slot & kOffsetMask) - 1);
        // A stored name ends at its LF, which no key holds.
        if (offset + key.size() < names.size() && names[offset + key.size()] == '\n' &&
            std::memcmp(names.data() + offset, key.data(), key.size()) == 0)
            return i;
    }
}

void UserListing::Section::Grow()
{
    slots.assign(slots.empty() ? kFirstSlots : slots.size() * 2, 0);
    // The names, in the order they came, are the keys of the table.
    for (std::size_t offset = 0; offset < names.size();) {
        std::size_t const end = names.find('\n', offset);
        std::string_view const key(names.data() + offset, end - offset);
        std::size_t const hash = std::hash<std::string_view>()(key);
        slots[Probe(key, hash)] = Tag(hash) | (offset + 1);
        offset = end + 1;
    }
}

bool UserListing::Section::Add(std::string_view key)
{
    // At most three quarters of the slots are taken.
    if (4 * (count + 1) > 3 * slots.size())
        Grow();
    std::size_t const hash = std::hash<std::string_view>()(key);
    std::size_t const at = Probe(key, hash);
    if (slots[at] != 0)
        return false;
    slots[at] = Tag(hash) | (names.size() + 1);
    names.append(key.data(), key.size());
    names.push_back('\n');
    ++count;
    return true;
}

std::size_t UserListing::Enter(std::string const& name)
{
    if (last != kNoSection && sections[last].name == name)
        return last;
    auto const found = byName.find(name);
    if (found != byName.end()) {
        last = found->second;
        return last;
    }
    // The first load of a store admits any section but the empty name.
    if (name.empty())
        return kNoSection;
    Section section;
    section.name = name;
    section.role = SectionRole(name);
    if (section.role == RoleNone && firstOther.empty())
        firstOther = name;
    sections.push_back(std::move(section));
    last = sections.size() - 1;
    byName.emplace(name, last);
    return last;
}

// A table of the whole text's pass starts a probe at the top bits of the
// name's hash, which the slot keeps as its tag: the table grows without
// reading a name, and in the order of its slots, up to 2^24 slots; beyond,
// the names are hashed again.
constexpr int kTagBits = 64 - kOffsetBits;

std::size_t UserListing::TextSection::Probe(std::string_view text, std::string_view key, std::size_t hash) const
{
    std::size_t const mask = slots.size() - 1;
    std::uint64_t const tag = Tag(hash);
    for (std::size_t i = static_cast<std::size_t>(static_cast<std::uint64_t>(hash) >> shift);; i = (i + 1) & mask) {
        std::uint64_t const slot = slots[i];
        if (slot == 0)
            return i;
        if ((slot & ~kOffsetMask) != tag)
            continue;
        std::size_t const offset = static_cast<std::size_t>((slot & kOffsetMask) - 1);
        // A key in the text ends at its '=', which no key holds; `key` lies
        // later in the text than the stored one, so the byte after as many
        // bytes as it has is still text.
        if (text[offset + key.size()] == '=' && std::memcmp(text.data() + offset, key.data(), key.size()) == 0)
            return i;
    }
}

void UserListing::TextSection::Grow(std::string_view text)
{
    std::vector<std::uint64_t> old(slots.empty() ? kFirstSlots : slots.size() * 2, 0);
    old.swap(slots);
    int bits = 0;
    while ((std::size_t(1) << bits) < slots.size())
        ++bits;
    shift = 64 - bits;
    std::size_t const mask = slots.size() - 1;
    for (std::uint64_t const slot : old) {
        if (slot == 0)
            continue;
        std::size_t i = 0;
        if (bits <= kTagBits) {
            i = static_cast<std::size_t>(slot >> shift);
        } else {
            std::size_t const offset = static_cast<std::size_t>((slot & kOffsetMask) - 1);
            char const* const equals =
                static_cast<char const*>(std::memchr(text.data() + offset, '=', text.size() - offset));
            std::string_view const key(text.data() + offset, static_cast<std::size_t>(equals - text.data()) - offset);
            i = static_cast<std::size_t>(static_cast<std::uint64_t>(std::hash<std::string_view>()(key)) >> shift);
        }
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
}

void UserListing::TextSection::Prefetch(std::size_t hash) const
{
    if (!slots.empty())
        __builtin_prefetch(&slots[static_cast<std::size_t>(static_cast<std::uint64_t>(hash) >> shift)], 1);
}

bool UserListing::TextSection::Add(std::string_view text, std::size_t offset, std::size_t length, std::size_t hash)
{
    // At most three quarters of the slots are taken.
    if (4 * (count + 1) > 3 * slots.size())
        Grow(text);
    std::string_view const key(text.data() + offset, length);
    std::size_t const at = Probe(text, key, hash);
    if (slots[at] != 0)
        return false;
    slots[at] = Tag(hash) | (offset + 1);
    ++count;
    return true;
}

bool UserListing::Read(FileLocation const& location, FileIdentity expected)
{
    FileIdentity opened;
    if (ReadWholeText(location, expected, opened))
        return true;
    // The stream reader starts afresh on the same file.
    wholeText.reset();
    textSections.clear();
    firstOther.clear();
    if (opened.known)
        expected = opened;
    return ReadItems(location, expected);
}

bool UserListing::ReadWholeText(FileLocation const& location, FileIdentity expected, FileIdentity& opened)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting))
        return false;
    opened = file.State().identity;
    std::shared_ptr<char const> whole;
    std::size_t size = 0;
    if (!Ini::ReadWholeFile(file, whole, size) || !file.Close())
        return false;
    std::string_view const all(whole.get(), size);
    std::unordered_map<std::string_view, std::size_t> byView;
    std::size_t current = kNoSection;
    // The keys met last wait a few lines before they are recorded, so that
    // their slots are fetched meanwhile.
    struct Pending
    {
        std::size_t section, offset, length, hash;
    };
    constexpr std::size_t kAhead = 8;
    Pending pending[kAhead];
    std::size_t waiting = 0; // keys met, of which the last kAhead at most are pending
    auto const record = [this, all](Pending const& key) {
        return textSections[key.section].Add(all, key.offset, key.length, key.hash);
    };
    std::size_t start = 0; // first byte of the next line
    while (start < size) {
        std::size_t const end = Ini::FindLineEnd(all.data(), start, size);
        // The whole text is here: a CR as its last byte is a line end of its
        // own.
        bool undecided = false;
        std::size_t const next = end == size ? size : end + Ini::LineEndLength(all.data(), end, size, undecided);
        Ini::ParsedLine const line = Ini::ParseLine(all.data() + start, end - start);
        switch (line.kind) {
        case Ini::LineKind::Empty:
        case Ini::LineKind::Comment:
            break;
        case Ini::LineKind::Invalid:
            return false;
        case Ini::LineKind::Key: {
            if (current == kNoSection)
                return false;
            Pending& slot = pending[waiting % kAhead];
            if (waiting >= kAhead && !record(slot))
                return false;
            slot = Pending{current, start, line.key.size(), std::hash<std::string_view>()(line.key)};
            textSections[current].Prefetch(slot.hash);
            ++waiting;
            break;
        }
        case Ini::LineKind::Header:
            if (line.name.empty())
                return false;
            if (current != kNoSection)
                textSections[current].stretches.back().second = start;
            if (current == kNoSection || textSections[current].name != line.name) {
                auto const found = byView.find(line.name);
                if (found != byView.end()) {
                    current = found->second;
                } else {
                    TextSection section;
                    section.name = line.name;
                    section.role = SectionRole(std::string(line.name));
                    if (section.role == RoleNone && firstOther.empty())
                        firstOther = std::string(line.name);
                    textSections.push_back(std::move(section));
                    current = textSections.size() - 1;
                    byView.emplace(line.name, current);
                }
            }
            textSections[current].stretches.emplace_back(next, size);
            break;
        }
        start = next;
    }
    for (std::size_t key = waiting > kAhead ? waiting - kAhead : 0; key < waiting; ++key) {
        if (!record(pending[key % kAhead]))
            return false;
    }
    KeepRoleSections(textSections);
    wholeText = std::move(whole);
    return true;
}

bool UserListing::ReadItems(FileLocation const& location, FileIdentity expected)
{
    bool ok = true;
    Ini::IniReader reader(location, expected, ok);
    if (!ok)
        return false;
    std::string section;
    std::string key;
    std::string value;
    bool gotSection = false;
    bool gotKey = false;
    while (reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
        std::size_t const target = Enter(section);
        if (target == kNoSection)
            return false;
        if (gotKey && !sections[target].Add(key)) {
            // The reader has just passed the key line.
            if (g_dwPrintFlags & kDiagnosticFlag)
                dPrint(kDiagnosticLevel, "Repeated key in INI file '%s' on line %d.\n", location.Path().c_str(),
                       static_cast<int>(reader.LineNumber() - 1));
            return false;
        }
    }
    if (!ok)
        return false;
    KeepRoleSections(sections);
    byName.clear();
    last = kNoSection;
    return true;
}

} // namespace Vyr::Auth
