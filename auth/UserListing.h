#ifndef VYR_AUTH_USERLISTING_H
#define VYR_AUTH_USERLISTING_H

#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/ini/KeySlots.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace Vyr::Auth {

// The users of a credentials file as CredentialStore::ListUsers lists them
// after the store's construction, read without building the document: a
// sink of the one scan of INI text (ini/IniScan.h), which reads the file
// block by block, decides what loads and prints the load's diagnostics. The
// sink copies out the names of the role sections, each followed by an LF, in
// file order, with the stretches of them that each header starts.
//
// The whole file is read before anything is listed, since a line near its
// end can still make it fail to load.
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
    // load says it (auth/RepeatedNames.h). Call once.
    bool Read(FileLocation const& location, FileIdentity expected);

    // After a successful Read: ResultOk, or ResultUnknownRole when a section
    // is not a role section, as ListUsers answers.
    ResultCode Code() const { return firstOther.empty() ? ResultOk : ResultUnknownRole; }

    // The first section that is not a role section, in the order of first
    // headers (the one ListUsers stops at); empty when there is none.
    std::string const& SectionThatIsNotARole() const { return firstOther; }

    // After a successful Read: true when the scan took the file in one pass
    // block by block, false when two names' fingerprints agreed and it read
    // the file a second time to compare them.
    bool ReadInBlocks() const { return inBlocks; }

    // Calls `visit(std::string_view userName, Role role)` for each user in the
    // order of ListUsers: the role sections in the order of their first
    // header, in each its users in file order, a section's later headers
    // included. Only after Read returned true and Code() ResultOk.
    template <class Visit>
    void ForEachUser(Visit visit) const
    {
        for (std::size_t section = 0; section < blockSections.size(); ++section) {
            for (Stretch const& stretch : stretches) {
                if (stretch.section == section)
                    ForEachName(
                        names.data() + stretch.begin, stretch.end - stretch.begin,
                        [&visit, &section, this](std::string_view name) { visit(name, blockSections[section].role); });
            }
        }
    }

private:
    class Sink;

    // Calls `visit(std::string_view name)` for each name of `names`, each
    // followed by an LF.
    template <class Visit>
    static void ForEachName(char const* names, std::size_t size, Visit visit)
    {
        for (char const* at = names; at != names + size;) {
            char const* const end =
                static_cast<char const*>(std::memchr(at, '\n', static_cast<std::size_t>(names + size - at)));
            visit(std::string_view(at, static_cast<std::size_t>(end - at)));
            at = end + 1;
        }
    }

    // A section, in the order of first headers.
    struct BlockSection
    {
        std::string name;
        Role role = RoleNone;
    };
    // The names that follow one header of a role section, up to the next
    // header or the end: [begin, end) of `names`.
    struct Stretch
    {
        std::size_t section, begin, end;
    };

    std::string firstOther;

    bool inBlocks = false; // one pass took the file
    std::vector<BlockSection> blockSections;
    std::vector<Stretch> stretches;
    std::vector<char, Ini::TableAllocator<char>> names; // of the role sections, each followed by an LF
};

} // namespace Vyr::Auth

#endif
