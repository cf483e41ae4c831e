#include "auth/UserListing.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "auth/RepeatedNames.h"
#include "ini/KeyFingerprints.h"
#include "ini/LineGrammar.h"
#include "ini/LineStream.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace Vyr::Auth {

namespace {

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);
constexpr std::size_t kFirstSlots = 16;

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

bool UserListing::Read(FileLocation const& location, FileIdentity expected)
{
    FileIdentity opened;
    if (ReadBlocks(location, expected, opened))
        return true;
    // The stream reader starts afresh on the same file.
    blockSections.clear();
    stretches.clear();
    names = decltype(names)();
    firstOther.clear();
    if (opened.known)
        expected = opened;
    return ReadItems(location, expected);
}

bool UserListing::ReadBlocks(FileLocation const& location, FileIdentity expected, FileIdentity& opened)
{
    OSFile file(location, expected);
    if (!file.Open(OSFileRead, OSFileOpenExisting))
        return false;
    opened = file.State().identity;
    std::size_t const size = static_cast<std::size_t>(std::max<off_t>(file.State().size, 0));
    // The names take less room than their lines.
    names.reserve(size);
    Ini::KeyFingerprints keys(Ini::KeyFingerprints::ExpectedIn(size));
    std::unordered_map<std::string, std::size_t> numbered; // blockSections by name
    std::size_t current = kNoSection;
    auto const line = [&](char const* text, std::size_t length) {
        Ini::ParsedLine const parsed = Ini::ParseLine(text, length);
        switch (parsed.kind) {
        case Ini::LineKind::Empty:
        case Ini::LineKind::Comment:
            return true;
        case Ini::LineKind::Invalid:
            return false;
        case Ini::LineKind::Key:
            if (current == kNoSection)
                return false;
            // Whatever its section: a name met twice stands twice in a
            // section, or in two sections; the stream reader tells which.
            keys.Add(Ini::KeyFingerprints::Of(0, parsed.key));
            if (blockSections[current].role != RoleNone) {
                names.insert(names.end(), parsed.key.begin(), parsed.key.end());
                names.push_back('\n');
            }
            return true;
        case Ini::LineKind::Header:
            break;
        }
        if (parsed.name.empty())
            return false;
        if (current != kNoSection && !stretches.empty() && stretches.back().section == current)
            stretches.back().end = names.size();
        std::string name(parsed.name);
        auto const found = numbered.find(name);
        if (found != numbered.end()) {
            current = found->second;
        } else {
            BlockSection section;
            section.name = name;
            section.role = SectionRole(section.name);
            if (section.role == RoleNone && firstOther.empty())
                firstOther = section.name;
            blockSections.push_back(std::move(section));
            current = blockSections.size() - 1;
            numbered.emplace(std::move(name), current);
        }
        if (blockSections[current].role != RoleNone)
            stretches.push_back(Stretch{current, names.size(), names.size()});
        return true;
    };
    Ini::LineStream lines;
    if (!lines.ForEachLine(file, line) || !file.Close())
        return false;
    if (current != kNoSection && !stretches.empty() && stretches.back().section == current)
        stretches.back().end = names.size();
    if (!keys.AllDifferent())
        return false;
    inBlocks = true;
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
    ReportNamesInSeveralSections(location, reader.State().identity);
    // The role sections alone are listed; the tables that found repeated
    // names go.
    std::vector<Section> roles;
    for (Section& candidate : sections) {
        if (candidate.role != RoleNone) {
            candidate.slots = std::vector<std::uint64_t>();
            roles.push_back(std::move(candidate));
        }
    }
    sections.swap(roles);
    byName.clear();
    last = kNoSection;
    return true;
}

void UserListing::ReportNamesInSeveralSections(FileLocation const& location, FileIdentity identity) const
{
    std::unordered_map<std::string_view, std::size_t> firstSection;
    std::unordered_set<std::string_view> named;
    std::vector<std::string> repeated;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        ForEachName(sections[i].names.data(), sections[i].names.size(), [&](std::string_view name) {
            auto const found = firstSection.emplace(name, i);
            if (!found.second && found.first->second != i && named.insert(name).second)
                repeated.emplace_back(name);
        });
    }
    Internal::ReportRepeatedNames(location, identity, repeated);
}

} // namespace Vyr::Auth
