#ifndef VYR_AUTH_REPEATEDNAMES_H
#define VYR_AUTH_REPEATEDNAMES_H

// Internal to vyr_auth: what the store's load and the listing say about a
// user name that stands in more than one section of a credentials file.

#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <string>
#include <vector>

namespace Vyr::Auth::Internal {

// At most this many names are named one by one in a load's diagnostics.
constexpr std::size_t kMostRepeatedNamesReported = 10;

// Says, as diagnostics, where each of `names` (user names that stand in more
// than one section of the credentials file at `location`) stands, one line
// per name:
//   "User '<name>' stands in [<section>] on line <n> and in [<section>] on
//   line <n> of '<path>'; it cannot log in or be changed until it stands in
//   one section only."
// with "in [<section>] on line <n>, " before the last two for a name in
// three or more sections. Names and sections are printed with their control
// bytes escaped (EscapeControlBytes). After the first
// kMostRepeatedNamesReported names, one line "<n> more users stand in more
// than one section of '<path>'." says how many were left. The places are
// those that the scan of the load or the listing found (`places`); the file
// is not read again. A name without two places there is named without
// them: "User '<name>' stands in more than one section of '<path>'; ...".
void ReportRepeatedNames(FileLocation const& location, std::vector<Ini::IniManager::KeyPlaces> const& places,
                         std::vector<std::string> const& names);

// The same for the file at `path`.
void ReportRepeatedNames(std::string const& path, std::vector<Ini::IniManager::KeyPlaces> const& places,
                         std::vector<std::string> const& names);

} // namespace Vyr::Auth::Internal

#endif
