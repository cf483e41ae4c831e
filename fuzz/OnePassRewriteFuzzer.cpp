// Changes made both ways a change can go: for arbitrary bytes as a
// credentials file, and a change of its first key (a new value, its removal,
// its move to a role section, a new name) or of a new one (appended to a role
// section, with or without a first read-only pass), a change that the one-pass
// rewrite takes writes the very bytes that the document saves after the same
// change, as the credential store loads and changes it; a change it does not
// take leaves the file as it was, and so does any change whose new value is
// declined.

#include "FuzzSupport.h"

#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "ini/OnePassRewrite.h"

#include <optional>
#include <string>
#include <vector>

using namespace VyrFuzz;

namespace {

// The bytes that the document of `path` saves after `change`; false when it
// does not load or the change is refused.
bool SavedByTheDocument(std::string const& path, std::vector<std::string> const& roles,
                        Vyr::Ini::EntryChange const& change, std::string& saved)
{
    bool ok = false;
    Vyr::Ini::UniqueKeyIniManager document(path, ok);
    if (!ok)
        return false;
    document.SetAllowedSections(roles);
    std::string section;
    std::string value;
    Vyr::Ini::KeyResult result = Vyr::Ini::KeyNotFound;
    switch (change.kind) {
    case Vyr::Ini::EntryChange::Kind::Replace:
        if (Vyr::Ini::IsSuccess(document.FindKey(change.key, section, value)))
            result = document.SetKeyValue(change.key, *change.newValue(value), value);
        break;
    case Vyr::Ini::EntryChange::Kind::Remove:
        result = document.TakeKey(change.key, value, section);
        break;
    case Vyr::Ini::EntryChange::Kind::Append:
        result = document.AddKey(change.key, change.section, *change.newValue(std::string_view()));
        break;
    case Vyr::Ini::EntryChange::Kind::Move:
        if (Vyr::Ini::IsSuccess(document.FindKey(change.key, section, value)))
            result = document.MoveKey(change.key, change.section, section);
        if (Vyr::Ini::IsSuccess(result))
            result = document.SetKeyValue(change.key, *change.newValue(value), value);
        break;
    case Vyr::Ini::EntryChange::Kind::Rename:
        if (Vyr::Ini::IsSuccess(document.FindKey(change.key, section, value)) && change.key != change.newKey)
            result = document.RenameKey(change.key, change.newKey);
        if (Vyr::Ini::IsSuccess(result))
            result = document.SetKeyValue(change.newKey, *change.newValue(value), value);
        break;
    }
    if (!Vyr::Ini::IsSuccess(result))
        return false;
    FUZZ_CHECK(document.Save(), "a changed document cannot be saved");
    saved = ReadBytes(path);
    return true;
}

// The first key of the text's first section with keys: a key that the
// changes find.
std::string FirstKey(std::string const& path)
{
    bool ok = false;
    Vyr::Ini::IniManager document(path, ok, false);
    for (auto const& section : document.GetSections()) {
        if (!section->entries.empty())
            return std::string(section->entries.front().key.View());
    }
    return "user";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dwPrintFlags = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::string const path = WorkDirectory() + "/change.ini";
    std::vector<std::string> const roles = {"ADMIN", "OPERATOR", "GUEST"};
    WriteBytes(path, text);
    std::string const key = FirstKey(path);
    Vyr::Ini::EntryChange changes[6];
    changes[0].kind = Vyr::Ini::EntryChange::Kind::Replace;
    changes[0].key = key;
    changes[0].newValue = [](std::string_view old) { return "!" + std::string(old) + "NEW"; };
    changes[1].kind = Vyr::Ini::EntryChange::Kind::Remove;
    changes[1].key = key;
    changes[2].kind = Vyr::Ini::EntryChange::Kind::Append;
    changes[2].key = "fuzzuser";
    changes[2].section = roles[size % roles.size()];
    changes[2].newValue = [](std::string_view) { return std::string("ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"); };
    changes[3] = changes[2];
    changes[3].checkBeforeValue = true;
    changes[4].kind = Vyr::Ini::EntryChange::Kind::Move;
    changes[4].key = key;
    changes[4].section = roles[size / 3 % roles.size()];
    changes[4].newValue = changes[0].newValue;
    changes[5].kind = Vyr::Ini::EntryChange::Kind::Rename;
    changes[5].key = key;
    changes[5].newKey = size % 2 == 0 ? "fuzzuser" : "user";
    changes[5].newValue = changes[0].newValue;
    for (Vyr::Ini::EntryChange const& change : changes) {
        WriteBytes(path, text);
        std::string saved;
        bool const changed = SavedByTheDocument(path, roles, change, saved);
        WriteBytes(path, text);
        Vyr::FileLocation location;
        Vyr::FileProblem problem;
        FUZZ_CHECK(Vyr::FileLocation::Resolve(path, location, problem), "the file cannot be found");
        int calls = 0;
        Vyr::Ini::EntryChange counted = change;
        if (change.newValue) // a removal without one asks for none
            counted.newValue = [&calls, &change](std::string_view old) {
                ++calls;
                return change.newValue(old);
            };
        Vyr::Ini::OnePassOutcome const outcome =
            Vyr::Ini::RewriteInOnePass(location, Vyr::FileIdentity(), roles, counted);
        FUZZ_CHECK(calls <= 1, "the one pass computed the new value more than once");
        std::string const now = ReadBytes(path);
        std::string const report = "input: " + Escape(text) + "\nkey: " + Escape(change.key) +
                                   "\none pass: " + Escape(now) +
                                   "\ndocument: " + (changed ? Escape(saved) : "(unchanged)");
        if (outcome == Vyr::Ini::OnePassOutcome::NotTaken) {
            FUZZ_CHECK(now == text, "a change the one pass did not take touched the file; " + report);
            FUZZ_CHECK(calls == 0 || !change.checkBeforeValue, "a refused append computed its value; " + report);
        } else {
            FUZZ_CHECK(outcome == Vyr::Ini::OnePassOutcome::Saved, "the one pass failed to save; " + report);
            FUZZ_CHECK(changed && now == saved, "the one pass wrote other bytes than the document; " + report);
        }
    }
    // A change whose new value is declined, whatever it meets, writes nothing.
    for (Vyr::Ini::EntryChange change : changes) {
        change.newValue = [](std::string_view) { return std::optional<std::string>(); };
        WriteBytes(path, text);
        Vyr::FileLocation location;
        Vyr::FileProblem problem;
        FUZZ_CHECK(Vyr::FileLocation::Resolve(path, location, problem), "the file cannot be found");
        FUZZ_CHECK(Vyr::Ini::RewriteInOnePass(location, Vyr::FileIdentity(), roles, change) ==
                       Vyr::Ini::OnePassOutcome::NotTaken,
                   "the one pass took a declined change; input: " + Escape(text));
        FUZZ_CHECK(ReadBytes(path) == text, "a declined change touched the file; input: " + Escape(text));
    }
    return 0;
}
