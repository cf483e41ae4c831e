#ifndef VYR_AUTH_USERLISTING_H
#define VYR_AUTH_USERLISTING_H

#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vyr::Auth {

// The users of a credentials file as CredentialStore::ListUsers lists them
// after the store's construction, read in one pass with the stream reader
// and without building the document: a run that only lists keeps the user
// names alone, each once, and a table of their places that finds a name met
// twice in a section.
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
    // ("Repeated key in INI file '<path>' on line <n>."). Call once.
    bool Read(FileLocation const& location, FileIdentity expected);

    // After a successful Read: ResultOk, or ResultUnknownRole when a section
    // is not a role section, as ListUsers answers.
    ResultCode Code() const { return firstOther.empty() ? ResultOk : ResultUnknownRole; }

    // The first section that is not a role section, in the order of first
    // headers (the one ListUsers stops at); empty when there is none.
    std::string const& SectionThatIsNotARole() const { return firstOther; }

    // Calls `visit(std::string_view userName, Role role)` for each user in the
    // order of ListUsers: the role sections in the order of their first
    // header, in each its users in file order, a section's later headers
    // included. Only after Read returned true and Code() ResultOk.
    template <class Visit>
    void ForEachUser(Visit visit) const
    {
        for (Section const& section : sections) {
            std::string_view const names(section.names);
            for (std::size_t at = 0; at < names.size();) {
                std::size_t const end = names.find('\n', at);
                visit(names.substr(at, end - at), section.role);
                at = end + 1;
            }
        }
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

    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> byName;
    std::size_t last = static_cast<std::size_t>(-1); // the section entered last
    std::string firstOther;
};

} // namespace Vyr::Auth

#endif
