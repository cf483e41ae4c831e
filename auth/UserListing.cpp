#include "auth/UserListing.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"

#include <cstring>
#include <functional>

namespace Vyr::Auth {

namespace {

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);
constexpr std::size_t kFirstSlots = 16;

} // namespace

UserListing::UserListing() = default;
UserListing::~UserListing() = default;

std::size_t UserListing::Section::Probe(std::string_view key, std::size_t hash) const
{
    std::size_t const mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        std::uint64_t const slot = slots[i];
        if (slot == 0)
            return i;
        std::size_t const offset = static_cast<std::size_t>(slot - 1);
        // A stored name ends at its LF, which no key holds.
        if (offset + key.size() < names.size() && names[offset + key.size()] == '\n' &&
            std::memcmp(names.data() + offset, key.data(), key.size()) == 0)
            return i;
    }
}

void UserListing::Section::Grow()
{
    std::vector<std::uint64_t> old(slots.empty() ? 0 : slots.size() * 2);
    old.swap(slots);
    if (slots.empty())
        slots.resize(kFirstSlots);
    for (std::uint64_t const slot : old) {
        if (slot == 0)
            continue;
        std::size_t const offset = static_cast<std::size_t>(slot - 1);
        std::size_t const end = names.find('\n', offset);
        std::string_view const key(names.data() + offset, end - offset);
        slots[Probe(key, std::hash<std::string_view>()(key))] = slot;
    }
}

bool UserListing::Section::Add(std::string_view key)
{
    // At most three quarters of the slots are taken.
    if (4 * (count + 1) > 3 * slots.size())
        Grow();
    std::size_t const at = Probe(key, std::hash<std::string_view>()(key));
    if (slots[at] != 0)
        return false;
    slots[at] = names.size() + 1;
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
    // Only the role sections are listed.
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

} // namespace Vyr::Auth
