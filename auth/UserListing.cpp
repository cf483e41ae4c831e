#include "auth/UserListing.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/RepeatedNames.h"
#include "ini/IniScan.h"

#include <algorithm>
#include <cstring>

namespace Vyr::Auth {

// The listing's reader of the scan: the names of the role sections, in
// stretches by header.
class UserListing::Sink : public Ini::ScanSink
{
public:
    Sink(UserListing& listing_, Ini::IniScan const& scan_) : listing(listing_), scan(scan_) {}

    bool Section(std::size_t index, std::string_view name, bool first, Ini::LineSpan const&)
    {
        EndStretch();
        if (listing.names.empty()) {
            // The names take less room than their lines: sized at the file's
            // size at once (the pages that the names leave untouched cost
            // nothing), and cut to what they took at the end.
            listing.names.resize(static_cast<std::size_t>(std::max<off_t>(scan.State().size, 0)) + 1);
        }
        if (first) {
            BlockSection section;
            section.name = std::string(name);
            section.role = SectionRole(section.name);
            if (section.role == RoleNone && listing.firstOther.empty())
                listing.firstOther = section.name;
            listing.blockSections.push_back(std::move(section));
        }
        current = index;
        if (listing.blockSections[current].role != RoleNone)
            listing.stretches.push_back(Stretch{current, used, used});
        return true;
    }

    bool Key(std::size_t index, std::string_view key, std::string_view, Ini::LineSpan const&)
    {
        if (listing.blockSections[index].role != RoleNone) {
            if (listing.names.size() - used < key.size() + 1) // a file that grew while it was read
                listing.names.resize(std::max(2 * listing.names.size(), used + key.size() + 1));
            std::memcpy(listing.names.data() + used, key.data(), key.size());
            listing.names[used + key.size()] = '\n';
            used += key.size() + 1;
        }
        return true;
    }

    // The names end here.
    void End()
    {
        EndStretch();
        listing.names.resize(used);
    }

    // The stretch of the open section ends with the names so far.
    void EndStretch()
    {
        if (!listing.stretches.empty() && listing.stretches.back().section == current)
            listing.stretches.back().end = used;
    }

private:
    UserListing& listing;
    Ini::IniScan const& scan;
    std::size_t current = static_cast<std::size_t>(-1);
    std::size_t used = 0; // bytes of `names` that hold names
};

UserListing::UserListing() = default;
UserListing::~UserListing() = default;

bool UserListing::Read(FileLocation const& location, FileIdentity expected)
{
    Ini::IniScan scan;
    Sink sink(*this, scan);
    Ini::IniScan::Rules rules;
    // The first load of a store admits any section but the empty name.
    rules.allowed = [](std::string const& name) { return !name.empty(); };
    if (scan.Run(location, expected, location.Path(), rules, sink) != Ini::IniScan::Outcome::Loaded)
        return false;
    sink.End();
    inBlocks = !scan.ScannedTwice();
    std::vector<std::string> repeated;
    for (Ini::IniManager::KeyPlaces const& found : scan.KeysInSeveralSections())
        repeated.push_back(found.key);
    Internal::ReportRepeatedNames(location, scan.KeysInSeveralSections(), repeated);
    return true;
}

} // namespace Vyr::Auth
