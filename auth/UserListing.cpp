/*
 * Lists the users of a credentials file through two INI scans over one open file. Read runs a
 * Check sink that records each section's role in the order of first headers, the first non-role
 * section, and whether sections interleave. ForEachUser later rewinds the file and uses those
 * recorded roles to pick the names to hand out.
 */
#include "auth/UserListing.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/RepeatedNames.h"

namespace Vyr::Auth {

// The listing's first reading: the sections, in the order of first headers.
class UserListing::Check : public Ini::ScanSink
{
public:
    explicit Check(UserListing& listing_) : listing(listing_) {}

    bool Section(std::size_t index, std::string_view name, bool first, Ini::LineSpan const&)
    {
        // Only a section's first header adds to `roles`, so `roles` is indexed by the scan's
        // section index.
        if (first) {
            Role const role = SectionRole(std::string(name));
            if (role == RoleNone && listing.firstOther.empty())
                listing.firstOther = std::string(name);
            listing.roles.push_back(role);
        } else if (index != current) {
            listing.interleaved = true;
        }
        current = index;
        return true;
    }

    bool Key(std::size_t, std::string_view, std::string_view, Ini::LineSpan const&) { return true; }

    void Restart()
    {
        // This drops everything learned so that a scan begun again starts from nothing.
        listing.firstOther.clear();
        listing.roles.clear();
        listing.interleaved = false;
        // No section index equals this, so the first header is never taken for a return to a
        // section.
        current = static_cast<std::size_t>(-1);
    }

private:
    UserListing& listing;
    std::size_t current = static_cast<std::size_t>(-1);
};

UserListing::UserListing() = default;
UserListing::~UserListing() = default;

bool UserListing::Read(FileLocation const& location, FileIdentity expected)
{
    path = location.Path();
    // The file is kept in a member because ForEachUser rewinds and reads it again.
    file = std::make_unique<OSFile>(location, expected);
    if (!file->Open(OSFileRead, OSFileOpenExisting)) {
        Ini::ReportOpenFailure(path.c_str(), file->Problem());
        return false;
    }
    Ini::IniScan scan;
    Check check(*this);
    Ini::IniScan::Rules rules;
    // The first load of a store admits any section but the empty name.
    rules.allowed = [](std::string const& name) { return !name.empty(); };
    if (scan.Run(*file, path, rules, check) != Ini::IniScan::Outcome::Loaded)
        return false;
    // inBlocks is true only when the scan did not have to read the file a second time.
    inBlocks = !scan.ScannedTwice();
    std::vector<std::string> repeated;
    for (Ini::IniManager::KeyPlaces const& found : scan.KeysInSeveralSections())
        repeated.push_back(found.key);
    Internal::ReportRepeatedNames(location, scan.KeysInSeveralSections(), repeated);
    return true;
}

} // namespace Vyr::Auth
