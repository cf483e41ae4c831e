/*
 * Turns the places found by a load's or a listing's scan into one diagnostic line per repeated
 * user name. At most kMostRepeatedNamesReported names get a line, and one closing line counts the
 * rest. Nothing is built or printed when there are no names or diagnostics are off. The
 * FileLocation overload only forwards its path.
 */
#include "auth/RepeatedNames.h"

#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "platform/PrintableText.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>

namespace Vyr::Auth::Internal {

namespace {

// "in [<section>] on line <n>" of each place, joined as a sentence joins
// them.
std::string Places(std::vector<std::string> const& places)
{
    // Joins the places as a sentence would: ["a"] gives "a", ["a","b"] gives "a and b", and
    // ["a","b","c"] gives "a, b and c".
    std::string text;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0)
            text += i + 1 == places.size() ? " and " : ", ";
        text += places[i];
    }
    return text;
}

// A line number as the stream reader tells it: at most the largest 32-bit
// number, less one.
std::int64_t ToldLine(std::int64_t line)
{
    return std::min<std::int64_t>(line + 1, INT32_MAX) - 1;
}

} // namespace

void ReportRepeatedNames(std::string const& path, std::vector<Ini::IniManager::KeyPlaces> const& found,
                         std::vector<std::string> const& names)
{
    if (names.empty() || !(g_dwPrintFlags & kDiagnosticFlag))
        return;
    std::size_t const reported = std::min(names.size(), kMostRepeatedNamesReported);
    // Only the first `reported` names get a slot, so places of later names are skipped in the scan
    // below. A name listed twice keeps a single slot, because emplace does not replace an existing
    // one.
    std::unordered_map<std::string, std::vector<std::string>> places;
    for (std::size_t i = 0; i < reported; ++i)
        places.emplace(names[i], std::vector<std::string>());
    for (Ini::IniManager::KeyPlaces const& key : found) {
        auto const named = places.find(key.key);
        if (named == places.end())
            continue;
        for (auto const& [section, line] : key.places)
            named->second.push_back("in [" + EscapeControlBytes(section) + "] on line " +
                                    std::to_string(ToldLine(line)));
    }
    for (std::size_t i = 0; i < reported; ++i) {
        // A name with fewer than two places recorded in the scan gets the wording without places.
        std::vector<std::string> const& where = places[names[i]];
        std::string const stands = where.size() >= 2 ? "stands " + Places(where) : "stands in more than one section";
        dPrint(kDiagnosticLevel,
               "User '%s' %s of '%s'; it cannot log in or be changed until it stands in one section only.\n",
               EscapeControlBytes(names[i]).c_str(), stands.c_str(), path.c_str());
    }
    // For example, 13 names give 10 lines, then "3 more users stand in more than one section of
    // ...".
    if (names.size() > reported)
        dPrint(kDiagnosticLevel, "%zu more users stand in more than one section of '%s'.\n", names.size() - reported,
               path.c_str());
}

void ReportRepeatedNames(FileLocation const& location, std::vector<Ini::IniManager::KeyPlaces> const& places,
                         std::vector<std::string> const& names)
{
    ReportRepeatedNames(location.Path(), places, names);
}

} // namespace Vyr::Auth::Internal
