#ifndef VYR_AUTH_REPEATEDNAMES_H
#define VYR_AUTH_REPEATEDNAMES_H

// Internal to vyr_auth: what the store's load and the listing say about a
// user name that stands in more than one section of a credentials file.

#include "VyrOpcUaAuth/platform/FileIdentity.h"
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
// than one section of '<path>'." says how many were left. The lines are
// found by reading the file (only the file `expected`, when that is known)
// item by item once more: a cost of the rare file that holds such a name.
// A name that this reading no longer finds in two sections (the file
// changed meanwhile) is named without places: "User '<name>' stands in more
// than one section of '<path>'; ...".
void ReportRepeatedNames(FileLocation const& location, FileIdentity expected, std::vector<std::string> const& names);

// The same for the file at `path`, found anew; when it cannot be found, the
// names are named without places.
void ReportRepeatedNames(std::string const& path, FileIdentity expected, std::vector<std::string> const& names);

} // namespace Vyr::Auth::Internal

#endif
