#ifndef VYR_AUTH_USERLISTING_H
#define VYR_AUTH_USERLISTING_H

#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "VyrOpcUaAuth/platform/OSFile.h"
#include "ini/IniScan.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vyr::Auth {

// The users of a credentials file as CredentialStore::ListUsers lists them
// after the store's construction, read without building the document: sinks
// of the one scan of INI text (ini/IniScan.h), which reads the file block by
// block, decides what loads and prints the load's diagnostics.
//
// The file is read twice, so that the memory of a listing does not grow with
// the names: Read checks the whole file (a line near its end can still make
// it fail to load) and learns its sections, ForEachUser reads it again from
// the same open file and hands out the names as they go by.
class UserListing
{
public:
    UserListing();
    ~UserListing();
    UserListing(UserListing const&) = delete;
    UserListing& operator=(UserListing const&) = delete;

    // Reads the credentials file at `location` (only the file `expected`,
    // when that is known). Returns true exactly when a store's construction
    // on the same file loads it, and false with the diagnostics that the
    // construction prints otherwise: the file cannot be opened or read,
    // holds an invalid line (the first one is named), a key line before any
    // header, a header with an empty name, or a key twice in one section
    // ("Repeated key in INI file '<path>' on line <n>."). A name that stands
    // in more than one section is listed in each, and said as the store's
    // load says it (auth/RepeatedNames.h). Call once; the file stays open
    // for ForEachUser.
    bool Read(FileLocation const& location, FileIdentity expected);

    // After a successful Read: ResultOk, or ResultUnknownRole when a section
    // is not a role section, as ListUsers answers.
    ResultCode Code() const { return firstOther.empty() ? ResultOk : ResultUnknownRole; }

    // The first section that is not a role section, in the order of first
    // headers (the one ListUsers stops at); empty when there is none.
    std::string const& SectionThatIsNotARole() const { return firstOther; }

    // After a successful Read: true when the check took the file in one pass
    // block by block, false when two names' fingerprints agreed and it read
    // the file a second time to compare them.
    bool ReadInBlocks() const { return inBlocks; }

    // Calls `visit(std::string_view userName, Role role)` for each user of a
    // role section in the order of ListUsers: the role sections in the order
    // of their first header, in each its users in file order, a section's
    // later headers included. After a successful Read, once. Returns false
    // when the file could not be read again, or changed (its size,
    // modification or change time) since Read opened it, after the users
    // read until then: the tool's lock keeps its own writers out, not a
    // process that ignores it.
    template <class Visit>
    bool ForEachUser(Visit visit);

private:
    class Check;
    template <class Visit>
    class Names;

    // Reads the file again, handing the users of section `only` (of every
    // role section, when none) to `visit`.
    template <class Visit>
    bool ReadNames(std::size_t only, Visit& visit);

    std::string path;
    std::unique_ptr<OSFile> file;
    std::string firstOther;
    bool inBlocks = false;
    bool interleaved = false; // a section has a header after another section's
    std::vector<Role> roles;  // of the sections, in the order of first headers
};

// The listing's second reading: the names of the wanted sections.
template <class Visit>
class UserListing::Names : public Ini::ScanSink
{
public:
    Names(std::vector<Role> const& roles_, std::size_t only_, Visit& visit_) : roles(roles_), only(only_), visit(visit_)
    {
    }

    bool Section(std::size_t index, std::string_view, bool, Ini::LineSpan const&)
    {
        // The same file names the same sections in the same order.
        if (index >= roles.size())
            return false;
        wanted = roles[index] != RoleNone && (only == kEvery || only == index);
        return true;
    }

    bool Key(std::size_t index, std::string_view key, std::string_view, Ini::LineSpan const&)
    {
        if (wanted)
            visit(key, roles[index]);
        return true;
    }

    static constexpr std::size_t kEvery = static_cast<std::size_t>(-1);

private:
    std::vector<Role> const& roles;
    std::size_t const only;
    Visit& visit;
    bool wanted = false;
};

template <class Visit>
bool UserListing::ReadNames(std::size_t only, Visit& visit)
{
    if (!file->Rewind())
        return false;
    Ini::IniScan scan;
    Names<Visit> names(roles, only, visit);
    Ini::IniScan::Rules rules;
    rules.allowed = [](std::string const&) { return true; };
    rules.findRepeats = false; // checked by Read
    rules.report = false;
    return scan.Run(*file, path, rules, names) == Ini::IniScan::Outcome::Loaded && file->Unchanged();
}

template <class Visit>
bool UserListing::ForEachUser(Visit visit)
{
    // Where no section has a header after another section's, file order is
    // the listing's order: one reading. Otherwise one reading a section.
    if (!interleaved)
        return ReadNames(Names<Visit>::kEvery, visit);
    for (std::size_t section = 0; section < roles.size(); ++section) {
        if (roles[section] != RoleNone && !ReadNames(section, visit))
            return false;
    }
    return true;
}

} // namespace Vyr::Auth

#endif
