// The three readers of the one scan of INI text agree: for arbitrary bytes as
// a credentials file, the document's load (as the credential store loads it:
// role sections allowed, names in several sections said), the listing
// (auth/UserListing) and a one-pass rewrite (a new value for the first key,
// and its removal) end alike. The load and the listing succeed or fail
// together with the same diagnostics, and on success list the same users and
// the same first section that is not a role; the rewrite prints nothing,
// writes exactly what the document saves after the same change, and takes
// the change whenever the document makes it without a diagnostic (but for a
// section whose header stands twice, which it leaves to the document). The
// load also ends as the stream reader's items, taken one by one, end: with
// the same diagnostics, or the same users.

#include "FuzzSupport.h"
#include "IniTextModel.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/IniReader.h"
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "auth/RepeatedNames.h"
#include "auth/UserListing.h"
#include "ini/OnePassRewrite.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace VyrFuzz;

namespace {

std::vector<std::string> const kRoles = {"ADMIN", "OPERATOR", "GUEST"};

void Collect(void* context, int, char const* line, std::size_t length)
{
    static_cast<std::string*>(context)->append(line, length).append("\n");
}

// What one reader of the file said and found.
struct Reading
{
    bool loaded = false;
    std::string diagnostics;
    std::string users; // "<role section>:<name>\n" in listing order
    std::string firstOther;
    bool listed = true; // the listing's second reading took the file
};

std::unique_ptr<Vyr::Ini::UniqueKeyIniManager> LoadDocument(std::string const& path, bool& ok)
{
    auto document = std::make_unique<Vyr::Ini::UniqueKeyIniManager>(path, ok);
    document->SetAllowedSections(kRoles);
    return document;
}

Reading ByTheDocument(std::string const& path, std::string& firstKey)
{
    Reading reading;
    ::SetDiagnosticSink(Collect, &reading.diagnostics);
    auto const document = LoadDocument(path, reading.loaded);
    if (reading.loaded)
        Vyr::Auth::Internal::ReportRepeatedNames(path, document->LoadedKeysInSeveralSections(),
                                                 document->KeysInSeveralSections());
    ::SetDiagnosticSink(nullptr, nullptr);
    if (!reading.loaded)
        return reading;
    std::vector<std::string> names;
    document->GetSectionNames(names);
    for (std::string const& name : names) {
        bool const role = Vyr::Auth::SectionRole(name) != Vyr::Auth::RoleNone;
        if (!role && reading.firstOther.empty())
            reading.firstOther = name;
        document->ForEachKey(name, [&](auto const& key) {
            if (firstKey.empty())
                firstKey = std::string(key.View());
            if (role)
                reading.users += name + ":" + std::string(key.View()) + "\n";
        });
    }
    return reading;
}

Reading ByTheListing(Vyr::FileLocation const& location)
{
    Reading reading;
    Vyr::Auth::UserListing listing;
    ::SetDiagnosticSink(Collect, &reading.diagnostics);
    reading.loaded = listing.Read(location, Vyr::FileIdentity());
    ::SetDiagnosticSink(nullptr, nullptr);
    if (!reading.loaded)
        return reading;
    reading.firstOther = listing.SectionThatIsNotARole();
    // Users are listed up to the first section that is not a role: all of
    // them, to compare.
    reading.listed = listing.ForEachUser([&reading](std::string_view name, Vyr::Auth::Role role) {
        reading.users += kRoles[role == Vyr::Auth::RoleAdmin      ? 0
                                : role == Vyr::Auth::RoleOperator ? 1
                                                                  : 2] +
                         ":" + std::string(name) + "\n";
    });
    return reading;
}

// What the stream reader's items of `path` make of a document, taken one by
// one as a load takes them: a header adds its section (any name but the
// empty one), a key line its key to its section, and a key twice in a
// section fails with the line the reader has reached.
Reading ByItems(std::string const& path)
{
    Reading reading;
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    auto const sectionNamed = [&sections](std::string const& name) {
        for (auto& section : sections) {
            if (section.first == name)
                return &section;
        }
        return name.empty() ? nullptr : &sections.emplace_back(name, std::vector<std::string>());
    };
    ::SetDiagnosticSink(Collect, &reading.diagnostics);
    bool ok = false;
    Vyr::Ini::IniReader reader(path, ok);
    std::string section;
    std::string key;
    std::string value;
    bool gotSection = false;
    bool gotKey = false;
    while (ok && reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
        auto* const into = sectionNamed(section);
        if (into == nullptr) {
            ok = false;
        } else if (gotKey) {
            if (std::find(into->second.begin(), into->second.end(), key) != into->second.end()) {
                dPrint(kDiagnosticLevel, "Repeated key in INI file '%s' on line %d.\n", path.c_str(),
                       reader.LineNumber() - 1);
                ok = false;
            } else {
                into->second.push_back(key);
            }
        }
    }
    ::SetDiagnosticSink(nullptr, nullptr);
    reading.loaded = ok;
    for (auto const& [name, keys] : sections) {
        bool const role = Vyr::Auth::SectionRole(name) != Vyr::Auth::RoleNone;
        if (!role && reading.firstOther.empty())
            reading.firstOther = name;
        for (std::string const& user : keys) {
            if (role)
                reading.users += name + ":" + user + "\n";
        }
    }
    return reading;
}

// The bytes that the document of `path` saves after `change`; false when the
// change is refused.
bool SavedByTheDocument(std::string const& path, Vyr::Ini::EntryChange const& change, std::string& saved)
{
    bool ok = false;
    auto const document = LoadDocument(path, ok);
    std::string section;
    std::string value;
    if (!ok || !Vyr::Ini::IsSuccess(document->FindKey(change.key, section, value)))
        return false;
    if (change.kind == Vyr::Ini::EntryChange::Kind::Remove)
        document->TakeKey(change.key, value, section);
    else
        document->SetKeyValue(change.key, *change.newValue(value), value);
    FUZZ_CHECK(document->Save(), "a changed document cannot be saved");
    saved = ReadBytes(path);
    return true;
}

// Whether a section's header stands twice in the text (which loads).
bool RepeatedHeader(std::string const& text)
{
    std::set<std::string> names;
    for (IniFact const& fact : ParseWholeText(text, "").facts) {
        if (fact.isHeader && !names.insert(fact.section).second)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwPrintFlags = kDiagnosticFlag;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string const path = WorkDirectory() + "/users.ini";
    WriteBytes(path, text);
    Vyr::FileLocation location;
    Vyr::FileProblem problem;
    FUZZ_CHECK(Vyr::FileLocation::Resolve(path, location, problem), "the file cannot be found");

    std::string key;
    Reading const document = ByTheDocument(path, key);
    Reading const listing = ByTheListing(location);
    std::string const report = "input: " + Escape(text) + "\ndocument said: " + Escape(document.diagnostics) +
                               "\nlisting said: " + Escape(listing.diagnostics);
    FUZZ_CHECK(document.loaded == listing.loaded, "the load and the listing disagree whether it loads; " + report);
    FUZZ_CHECK(document.diagnostics == listing.diagnostics, "the load and the listing said other things; " + report);
    FUZZ_CHECK(document.users == listing.users, "other users; " + report + "\ndocument: " + Escape(document.users) +
                                                    "\nlisting: " + Escape(listing.users));
    FUZZ_CHECK(document.firstOther == listing.firstOther, "another first section that is not a role; " + report);
    FUZZ_CHECK(listing.listed, "the listing could not read the file again; " + report);
    Reading const items = ByItems(path);
    std::string const itemsReport = report + "\nitem by item said: " + Escape(items.diagnostics);
    FUZZ_CHECK(items.loaded == document.loaded, "the load and the items disagree whether it loads; " + itemsReport);
    if (!items.loaded) {
        FUZZ_CHECK(items.diagnostics == document.diagnostics,
                   "the load and the items said other things; " + itemsReport);
    } else {
        FUZZ_CHECK(items.users == document.users && items.firstOther == document.firstOther,
                   "the load and the items found other users; " + itemsReport);
    }

    bool const clean = document.loaded && document.diagnostics.empty() && !RepeatedHeader(text);
    if (key.empty())
        key = "user";
    Vyr::Ini::EntryChange changes[2];
    changes[0].kind = Vyr::Ini::EntryChange::Kind::Replace;
    changes[0].key = key;
    changes[0].newValue = [](std::string_view old) { return "{N}" + std::string(old); };
    changes[1].kind = Vyr::Ini::EntryChange::Kind::Remove;
    changes[1].key = key;
    for (Vyr::Ini::EntryChange const& change : changes) {
        std::string saved;
        bool const changed = SavedByTheDocument(path, change, saved);
        WriteBytes(path, text);
        std::string said;
        ::SetDiagnosticSink(Collect, &said);
        Vyr::Ini::OnePassOutcome const outcome =
            Vyr::Ini::RewriteInOnePass(location, Vyr::FileIdentity(), kRoles, change);
        ::SetDiagnosticSink(nullptr, nullptr);
        std::string const now = ReadBytes(path);
        WriteBytes(path, text);
        std::string const what = report + "\nkey: " + Escape(key) + "\none pass: " + Escape(now) +
                                 "\ndocument: " + (changed ? Escape(saved) : "(refused)");
        FUZZ_CHECK(said.empty(), "the one pass said something: " + Escape(said) + "; " + what);
        if (outcome == Vyr::Ini::OnePassOutcome::Saved) {
            FUZZ_CHECK(clean && changed && now == saved, "the one pass wrote other bytes than the document; " + what);
        } else {
            FUZZ_CHECK(outcome == Vyr::Ini::OnePassOutcome::NotTaken, "the one pass failed to save; " + what);
            FUZZ_CHECK(now == text, "a change the one pass did not take touched the file; " + what);
            FUZZ_CHECK(!(clean && changed), "the one pass left a change that needs no decision; " + what);
        }
    }
    return 0;
}
