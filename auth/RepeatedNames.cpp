#include "auth/RepeatedNames.h"

#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "platform/PrintableText.h"

#include "VyrOpcUaAuth/platform/FileProblem.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace Vyr::Auth::Internal {

namespace {

// "in [<section>] on line <n>" of each place, joined as a sentence joins
// them.
std::string Places(std::vector<std::string> const& places)
{
    std::string text;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0)
            text += i + 1 == places.size() ? " and " : ", ";
        text += places[i];
    }
    return text;
}

// The diagnostics, with the places found in the file at `location` when it
// is set.
void Report(std::string const& path, FileLocation const& location, FileIdentity expected,
            std::vector<std::string> const& names)
{
    if (names.empty() || !(g_dwPrintFlags & kDiagnosticFlag))
        return;
    std::size_t const reported = std::min(names.size(), kMostRepeatedNamesReported);
    // The places of the names to be named, from one more reading of the file.
    std::unordered_map<std::string, std::vector<std::string>> places;
    for (std::size_t i = 0; i < reported; ++i)
        places.emplace(names[i], std::vector<std::string>());
    if (location.IsSet()) {
        bool ok = true;
        Ini::IniReader reader(location, expected, ok);
        std::string section;
        std::string key;
        std::string value;
        bool gotSection = false;
        bool gotKey = false;
        while (ok && reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
            auto const found = gotKey ? places.find(key) : places.end();
            // The reader has just passed the key line.
            if (found != places.end())
                found->second.push_back("in [" + EscapeControlBytes(section) + "] on line " +
                                        std::to_string(static_cast<std::int64_t>(reader.LineNumber()) - 1));
        }
    }
    for (std::size_t i = 0; i < reported; ++i) {
        std::vector<std::string> const& where = places[names[i]];
        std::string const stands = where.size() >= 2 ? "stands " + Places(where) : "stands in more than one section";
        dPrint(kDiagnosticLevel,
               "User '%s' %s of '%s'; it cannot log in or be changed until it stands in one section only.\n",
               EscapeControlBytes(names[i]).c_str(), stands.c_str(), path.c_str());
    }
    if (names.size() > reported)
        dPrint(kDiagnosticLevel, "%zu more users stand in more than one section of '%s'.\n", names.size() - reported,
               path.c_str());
}

} // namespace

void ReportRepeatedNames(FileLocation const& location, FileIdentity expected, std::vector<std::string> const& names)
{
    Report(location.Path(), location, expected, names);
}

void ReportRepeatedNames(std::string const& path, FileIdentity expected, std::vector<std::string> const& names)
{
    if (names.empty())
        return;
    FileLocation location;
    FileProblem problem;
    if (!FileLocation::Resolve(path, location, problem))
        location = FileLocation();
    Report(path, location, expected, names);
}

} // namespace Vyr::Auth::Internal
