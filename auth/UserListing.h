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
#include <unordered_map>
#include <vector>

namespace Vyr::Auth {

// The users of a credentials file as CredentialStore::ListUsers lists them
// after the store's construction, read without building the document.
//
// The file is first read in one pass, block by block, split into lines with
// the line grammar (ini/LineGrammar.h): the names of the role sections are
// copied out, each followed by an LF, in file order, with the stretches of
// them that each header starts, and every key is written down as a
// fingerprint of its bytes (ini/KeyFingerprints.h), which tells a name met
// twice, in one section or in two. Whatever that pass cannot take without
// a diagnostic (the file cannot be opened or read, an invalid line, a key line
// before any header, a header with an empty name, perhaps a name met twice)
// sends the file to the stream reader, item by item, as the document's load
// does: that pass keeps the user names alone, each once per section, decides
// and reports.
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

    // After a successful Read: true when the file was taken in the pass
    // block by block, false when the stream reader read it.
    bool ReadInBlocks() const { return inBlocks; }

    // Calls `visit(std::string_view userName, Role role)` for each user in the
    // order of ListUsers: the role sections in the order of their first
    // header, in each its users in file order, a section's later headers
    // included. Only after Read returned true and Code() ResultOk.
    template <class Visit>
    void ForEachUser(Visit visit) const
    {
        if (inBlocks) {
            for (std::size_t section = 0; section < blockSections.size(); ++section) {
                for (Stretch const& stretch : stretches) {
                    if (stretch.section == section)
                        ForEachName(names.data() + stretch.begin, stretch.end - stretch.begin,
                                    [&visit, &section, this](std::string_view name) {
                                        visit(name, blockSections[section].role);
                                    });
                }
            }
            return;
        }
        for (Section const& section : sections)
            ForEachName(section.names.data(), section.names.size(),
                        [&visit, &section](std::string_view name) { visit(name, section.role); });
    }

private:
    // One section: its names, each followed by an LF (a key holds no LF),
    // and an open-addressing table of where each name starts.
    struct Section
    {
        std::string name;
        Role role = RoleNone;
        std::string names;
        std::vector<std::uint64_t> slots; // 0 is free; see UserListing.cpp
        std::size_t count = 0;

        // Appends `key` unless the section holds it already (false).
        bool Add(std::string_view key);

    private:
        void Grow();
        std::size_t Probe(std::string_view key, std::size_t hash) const;
    };

    // The section named `name`, appended when it is new; -1 for a name that
    // no document admits (the empty one).
    std::size_t Enter(std::string const& name);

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

    // A section of the pass block by block, in the order of first headers.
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

    // The pass block by block; false, with nothing printed, when the file
    // needs the stream reader. `opened` tells the file that it opened, when
    // it opened one.
    bool ReadBlocks(FileLocation const& location, FileIdentity expected, FileIdentity& opened);
    // The pass of the stream reader, item by item, which decides and reports.
    bool ReadItems(FileLocation const& location, FileIdentity expected);
    // After ReadItems has read the file `identity` through: says which names
    // stand in more than one of `sections`.
    void ReportNamesInSeveralSections(FileLocation const& location, FileIdentity identity) const;

    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> byName;
    std::size_t last = static_cast<std::size_t>(-1); // the section entered last
    std::string firstOther;

    bool inBlocks = false; // the pass block by block took the file
    std::vector<BlockSection> blockSections;
    std::vector<Stretch> stretches;
    std::vector<char, Ini::TableAllocator<char>> names; // of the role sections, each followed by an LF
};

} // namespace Vyr::Auth

#endif
