#ifndef VYR_AUTH_USERLISTING_H
#define VYR_AUTH_USERLISTING_H

#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"
#include "ini/LineGrammar.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vyr::Auth {

// The users of a credentials file as CredentialStore::ListUsers lists them
// after the store's construction, read without building the document.
//
// The file is first read whole into one buffer and split into lines with the
// line grammar (ini/LineGrammar.h); the names stay in that text, each
// section keeps the stretches of it that follow its headers, and a table per
// section of where its names start finds a name met twice. Whatever that
// pass cannot take without a diagnostic (the file cannot be opened or read,
// an invalid line, a key line before any header, a header with an empty
// name, a key twice in a section) sends the file to the stream reader, item
// by item, as the document's load does: that pass keeps the user names alone,
// each once, decides and reports.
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

    // After a successful Read: true when the file was taken in the pass over
    // its whole text, false when the stream reader read it.
    bool ReadWhole() const { return wholeText != nullptr; }

    // Calls `visit(std::string_view userName, Role role)` for each user in the
    // order of ListUsers: the role sections in the order of their first
    // header, in each its users in file order, a section's later headers
    // included. Only after Read returned true and Code() ResultOk.
    template <class Visit>
    void ForEachUser(Visit visit) const
    {
        if (wholeText != nullptr) {
            for (TextSection const& section : textSections)
                section.ForEachKey(wholeText.get(), [&visit, &section](std::string_view name) { visit(name, section.role); });
            return;
        }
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

    // One section of the whole text: its name and the stretches of the text
    // that follow its headers, each up to the next header or the end, and
    // while the text is read an open-addressing table of where its keys
    // start.
    struct TextSection
    {
        std::string_view name;
        Role role = RoleNone;
        std::vector<std::pair<std::size_t, std::size_t>> stretches; // [begin, end) in the text
        std::vector<std::uint64_t> slots; // 0 is free; see UserListing.cpp
        int shift = 64;                   // a hash's top bits, shifted by this much, are its first slot
        std::size_t count = 0;

        // Records the key of `length` bytes at `offset` in `text` (followed
        // there by its '='), whose std::hash is `hash`, unless the section
        // holds it already (false).
        bool Add(std::string_view text, std::size_t offset, std::size_t length, std::size_t hash);
        // Fetches the slot where Add starts for `hash`, if the table does
        // not grow before.
        void Prefetch(std::size_t hash) const;

        // Calls `visit(std::string_view key)` for each key line of the
        // stretches, in text order. The stretches hold only empty lines,
        // comments and key lines.
        template <class Visit>
        void ForEachKey(char const* text, Visit visit) const
        {
            for (auto const& stretch : stretches) {
                std::size_t start = stretch.first;
                while (start < stretch.second) {
                    std::size_t const end = Ini::FindLineEnd(text, start, stretch.second);
                    bool undecided = false;
                    std::size_t const next =
                        end == stretch.second ? end : end + Ini::LineEndLength(text, end, stretch.second, undecided);
                    Ini::ParsedLine const line = Ini::ParseLine(text + start, end - start);
                    if (line.kind == Ini::LineKind::Key)
                        visit(line.key);
                    start = next;
                }
            }
        }

    private:
        void Grow(std::string_view text);
        std::size_t Probe(std::string_view text, std::string_view key, std::size_t hash) const;
    };

    // The pass over the whole text; false, with nothing printed, when the
    // file needs the stream reader. `opened` tells the file that it opened,
    // when it opened one.
    bool ReadWholeText(FileLocation const& location, FileIdentity expected, FileIdentity& opened);
    // The pass of the stream reader, item by item, which decides and reports.
    bool ReadItems(FileLocation const& location, FileIdentity expected);

    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> byName;
    std::size_t last = static_cast<std::size_t>(-1); // the section entered last
    std::string firstOther;

    std::shared_ptr<char const> wholeText; // the whole file, after a pass over it succeeded
    std::vector<TextSection> textSections;
};

} // namespace Vyr::Auth

#endif
