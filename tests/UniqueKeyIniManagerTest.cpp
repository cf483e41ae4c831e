/*
 * Tests a manager of a CRLF-line INI document in which a key is looked up across all sections at
 * once. Each test checks what an operation returns, what it writes to its out-parameters and the
 * document it leaves. Each case writes a file into a temporary directory and opens a
 * UniqueKeyIniManager on it; the constructor reports success through a bool. The case then runs
 * its operations and saves, reading the file back through Saved to compare a one-line rendering.
 * Other tests cover undoing changes with their inverses, replacing the allowed section list, and
 * reloads that refuse unlisted sections. The rest cover listing keys and sections, finding keys
 * held in several sections, and agreement between FindKey and FindKeyEvenly, including keys that
 * share a hash.
 */
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using namespace Vyr::Ini;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;
using Strings = std::vector<std::string>;

// Users reach neither SetValue nor AddSection of the bases.
static_assert(!std::is_convertible_v<UniqueKeyIniManager*, IniManager*>);
static_assert(!std::is_convertible_v<UniqueKeyIniManager*, StrictIniManager*>);

// The allowed section list passed to SetAllowedSections; the constructor takes no list, so a file
// is first loaded with whatever sections it holds.
Strings const kRoles = {"ADMIN", "OPERATOR", "GUEST"};

// A hand-edited file: "shared" stands in two sections, LEGACY is no role.
std::string const kHandEdited = "[ADMIN]\r\nroot=r1\r\nshared=a\r\n\r\n"
                                "[OPERATOR]\r\nop=o1\r\nshared=b\r\n\r\n"
                                "[GUEST]\r\n\r\n"
                                "[LEGACY]\r\nold=l1\r\n";

// Saves the document and gives the file's lines in one line, empty lines
// left out: "[A] k=v [B]".
std::string Saved(UniqueKeyIniManager& manager, std::string const& path)
{
    // A failed save yields a marker instead of contents, so the caller's EXPECT_EQ shows the
    // failure rather than comparing bytes left over from an earlier write.
    if (!manager.Save())
        return "<save failed>";
    std::string const bytes = ReadFile(path);
    std::string text;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // Every line, the last included, must end in CRLF; a trailing fragment turns the whole
        // result into a marker holding the raw bytes, so "[A]\r\nk=v" fails the comparison.
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            return "<no line end: " + bytes + ">";
        // An empty line, such as the blank between two sections, has end == start and is dropped,
        // so "[A]\r\n\r\n[B]\r\n" renders as "[A] [B]".
        if (end > start)
            text += (text.empty() ? "" : " ") + bytes.substr(start, end - start);
        // Steps past the two bytes of the CRLF just found.
        start = end + 2;
    }
    return text;
}

// The rendering of kHandEdited exactly as loaded; failing operations expect it, which shows they
// leave the document untouched.
std::string const kUnchanged = "[ADMIN] root=r1 shared=a [OPERATOR] op=o1 shared=b [GUEST] [LEGACY] old=l1";

// Every key operation, with what it returns, what it writes to its
// out-parameters ("-" where it must not write) and the document it leaves.
TEST(UniqueKeyIniManagerTest, KeyOperations)
{
    using Operation = std::function<KeyResult(UniqueKeyIniManager&, std::string & out1, std::string & out2)>;
    // out1 and out2 hold what the operation must leave in its two string arguments; both are
    // preset to "-", so an expected "-" proves that argument was not written. With a key held
    // twice, SetKeyValue, FindKey and TakeKey act on the earlier entry and RenameKey on the later
    // one. Key and section names are matched case-sensitively. A new name that is already taken is
    // reported as KeyExists before a missing old key or section is reported.
    struct
    {
        char const* name;
        std::string file;
        Operation operation;
        KeyResult result;
        char const* out1;
        char const* out2;
        std::string document;
    } const cases[] = {
        // SetKeyValue(key, newValue, oldValue = out1)
        {"set value of first occurrence", kHandEdited,
         [](auto& m, auto& o, auto&) { return m.SetKeyValue("shared", "new", o); }, Ok, "a", "-",
         "[ADMIN] root=r1 shared=new [OPERATOR] op=o1 shared=b [GUEST] [LEGACY] old=l1"},
        {"set value outside the roles", kHandEdited,
         [](auto& m, auto& o, auto&) { return m.SetKeyValue("old", "", o); }, Ok, "l1", "-",
         "[ADMIN] root=r1 shared=a [OPERATOR] op=o1 shared=b [GUEST] [LEGACY] old="},
        {"set value of missing key", kHandEdited, [](auto& m, auto& o, auto&) { return m.SetKeyValue("ROOT", "x", o); },
         KeyNotFound, "-", "-", kUnchanged},
        {"set value, no sections", "", [](auto& m, auto& o, auto&) { return m.SetKeyValue("k", "x", o); }, KeyNotFound,
         "-", "-", ""},
        // FindKey(key, section = out1, value = out2)
        {"find first occurrence", kHandEdited, [](auto& m, auto& s, auto& v) { return m.FindKey("shared", s, v); }, Ok,
         "ADMIN", "a", kUnchanged},
        {"find outside the roles", kHandEdited, [](auto& m, auto& s, auto& v) { return m.FindKey("old", s, v); }, Ok,
         "LEGACY", "l1", kUnchanged},
        {"find missing key", kHandEdited, [](auto& m, auto& s, auto& v) { return m.FindKey("Root", s, v); },
         KeyNotFound, "-", "-", kUnchanged},
        {"find, no sections", "", [](auto& m, auto& s, auto& v) { return m.FindKey("k", s, v); }, KeyNotFound, "-", "-",
         ""},
        // TakeKey(key, value = out1, section = out2)
        {"take first occurrence", kHandEdited, [](auto& m, auto& v, auto& s) { return m.TakeKey("shared", v, s); }, Ok,
         "a", "ADMIN", "[ADMIN] root=r1 [OPERATOR] op=o1 shared=b [GUEST] [LEGACY] old=l1"},
        {"take keeps the order of the rest", kHandEdited,
         [](auto& m, auto& v, auto& s) { return m.TakeKey("op", v, s); }, Ok, "o1", "OPERATOR",
         "[ADMIN] root=r1 shared=a [OPERATOR] shared=b [GUEST] [LEGACY] old=l1"},
        {"take missing key", kHandEdited, [](auto& m, auto& v, auto& s) { return m.TakeKey("nobody", v, s); },
         KeyNotFound, "-", "-", kUnchanged},
        {"take, no sections", "", [](auto& m, auto& v, auto& s) { return m.TakeKey("k", v, s); }, KeyNotFound, "-", "-",
         ""},
        // RenameKey(oldKey, newKey)
        {"rename last occurrence", kHandEdited, [](auto& m, auto&, auto&) { return m.RenameKey("shared", "s2"); }, Ok,
         "-", "-", "[ADMIN] root=r1 shared=a [OPERATOR] op=o1 s2=b [GUEST] [LEGACY] old=l1"},
        {"rename keeps value and place", kHandEdited, [](auto& m, auto&, auto&) { return m.RenameKey("root", "boss"); },
         Ok, "-", "-", "[ADMIN] boss=r1 shared=a [OPERATOR] op=o1 shared=b [GUEST] [LEGACY] old=l1"},
        {"rename to the same name, missing key", kHandEdited,
         [](auto& m, auto&, auto&) { return m.RenameKey("nobody", "nobody"); }, Ok, "-", "-", kUnchanged},
        {"rename to the same name, no sections", "", [](auto& m, auto&, auto&) { return m.RenameKey("k", "k"); }, Ok,
         "-", "-", ""},
        {"rename to a name in another section", kHandEdited,
         [](auto& m, auto&, auto&) { return m.RenameKey("root", "op"); }, KeyExists, "-", "-", kUnchanged},
        {"rename to a name outside the roles", kHandEdited,
         [](auto& m, auto&, auto&) { return m.RenameKey("root", "old"); }, KeyExists, "-", "-", kUnchanged},
        {"rename missing key to an existing name", kHandEdited,
         [](auto& m, auto&, auto&) { return m.RenameKey("nobody", "root"); }, KeyExists, "-", "-", kUnchanged},
        {"rename missing key", kHandEdited, [](auto& m, auto&, auto&) { return m.RenameKey("nobody", "x"); },
         KeyNotFound, "-", "-", kUnchanged},
        {"rename, no sections", "", [](auto& m, auto&, auto&) { return m.RenameKey("a", "b"); }, KeyNotFound, "-", "-",
         ""},
        // AddKey(key, section, value)
        {"add goes last in its section", kHandEdited,
         [](auto& m, auto&, auto&) { return m.AddKey("new", "OPERATOR", "n"); }, Ok, "-", "-",
         "[ADMIN] root=r1 shared=a [OPERATOR] op=o1 shared=b new=n [GUEST] [LEGACY] old=l1"},
        {"add to an empty section", kHandEdited, [](auto& m, auto&, auto&) { return m.AddKey("g", "GUEST", ""); }, Ok,
         "-", "-", "[ADMIN] root=r1 shared=a [OPERATOR] op=o1 shared=b [GUEST] g= [LEGACY] old=l1"},
        {"add to a section outside the roles", kHandEdited,
         [](auto& m, auto&, auto&) { return m.AddKey("g", "LEGACY", "x"); }, Ok, "-", "-",
         "[ADMIN] root=r1 shared=a [OPERATOR] op=o1 shared=b [GUEST] [LEGACY] old=l1 g=x"},
        {"add a key of another section", kHandEdited,
         [](auto& m, auto&, auto&) { return m.AddKey("op", "GUEST", "x"); }, KeyExists, "-", "-", kUnchanged},
        {"add a key outside the roles", kHandEdited,
         [](auto& m, auto&, auto&) { return m.AddKey("old", "GUEST", "x"); }, KeyExists, "-", "-", kUnchanged},
        {"add an existing key to a missing section", kHandEdited,
         [](auto& m, auto&, auto&) { return m.AddKey("op", "NOPE", "x"); }, KeyExists, "-", "-", kUnchanged},
        {"add to a missing section", kHandEdited, [](auto& m, auto&, auto&) { return m.AddKey("new", "guest", "x"); },
         SectionNotFound, "-", "-", kUnchanged},
        {"add, no sections", "", [](auto& m, auto&, auto&) { return m.AddKey("k", "ADMIN", "x"); }, SectionNotFound,
         "-", "-", ""},
        // MoveKey(key, targetSection, oldSection = out1)
        {"move goes last in the target", kHandEdited,
         [](auto& m, auto& o, auto&) { return m.MoveKey("op", "ADMIN", o); }, Ok, "OPERATOR", "-",
         "[ADMIN] root=r1 shared=a op=o1 [OPERATOR] shared=b [GUEST] [LEGACY] old=l1"},
        {"move to an empty section", kHandEdited, [](auto& m, auto& o, auto&) { return m.MoveKey("root", "GUEST", o); },
         Ok, "ADMIN", "-", "[ADMIN] shared=a [OPERATOR] op=o1 shared=b [GUEST] root=r1 [LEGACY] old=l1"},
        {"move into the section it is in", kHandEdited,
         [](auto& m, auto& o, auto&) { return m.MoveKey("op", "OPERATOR", o); }, Ok, "OPERATOR", "-", kUnchanged},
        {"move a key that the target holds a copy of", kHandEdited,
         [](auto& m, auto& o, auto&) { return m.MoveKey("shared", "OPERATOR", o); }, Ok, "OPERATOR", "-", kUnchanged},
        // Both copies lie before the target: the later one is moved.
        {"move a key held twice", kHandEdited, [](auto& m, auto& o, auto&) { return m.MoveKey("shared", "GUEST", o); },
         Ok, "OPERATOR", "-", "[ADMIN] root=r1 shared=a [OPERATOR] op=o1 [GUEST] shared=b [LEGACY] old=l1"},
        {"move to a missing section", kHandEdited, [](auto& m, auto& o, auto&) { return m.MoveKey("op", "NOPE", o); },
         SectionNotFound, "OPERATOR", "-", kUnchanged},
        {"move a missing key", kHandEdited, [](auto& m, auto& o, auto&) { return m.MoveKey("nobody", "GUEST", o); },
         KeyNotFound, "-", "-", kUnchanged},
        {"move a missing key to a missing section", kHandEdited,
         [](auto& m, auto& o, auto&) { return m.MoveKey("nobody", "NOPE", o); }, KeyNotFound, "-", "-", kUnchanged},
        {"move, no sections", "", [](auto& m, auto& o, auto&) { return m.MoveKey("k", "ADMIN", o); }, KeyNotFound, "-",
         "-", ""},
    };
    TempDir dir;
    // Each row rewrites the same path and opens a fresh manager, so no row sees another's changes.
    // The MoveKey rows show several things. The old section is written out even when the target
    // section is missing. Moving a key into a section that already holds a copy reports that
    // section as the old one and changes nothing. Renaming a missing key to its own name returns
    // Ok.
    for (auto const& row : cases) {
        std::string const path = dir.File("users.ini");
        WriteFile(path, row.file);
        bool ok = false;
        UniqueKeyIniManager manager(path, ok);
        ASSERT_TRUE(ok) << row.name;
        // Presetting both to "-" lets a row that expects "-" catch any write to an argument the
        // operation must leave alone.
        std::string out1 = "-";
        std::string out2 = "-";
        EXPECT_EQ(row.result, row.operation(manager, out1, out2)) << row.name;
        // Checks, for each row's expected result, that IsSuccess is true for Ok and false for
        // KeyNotFound, KeyExists and SectionNotFound.
        EXPECT_EQ(IsSuccess(row.result), row.result == Ok) << row.name;
        EXPECT_EQ(row.out1, out1) << row.name;
        EXPECT_EQ(row.out2, out2) << row.name;
        // The document is checked through a real Save, so a failing operation must also leave a
        // document that writes out as expected.
        EXPECT_EQ(row.document, Saved(manager, path)) << row.name;
    }
}

// Each change followed by the inverse that undoes it after a failed save.
TEST(UniqueKeyIniManagerTest, InverseOperations)
{
    // Two sections separated by a blank line; the expected renderings below leave that blank out.
    std::string const file = "[ADMIN]\r\na1=x\r\na2=y\r\n\r\n[GUEST]\r\ng1=z\r\n";
    std::string const original = "[ADMIN] a1=x a2=y [GUEST] g1=z";
    using Change = std::function<bool(UniqueKeyIniManager&)>;
    // Adding and moving append to the end of a section. So TakeKey followed by AddKey, or MoveKey
    // followed by moving back, restores a1 to ADMIN but after a2. Only the set, add-then-take and
    // rename pairs reproduce the original order.
    struct
    {
        char const* name;
        Change change;
        std::string document;
    } const cases[] = {
        {"SetKeyValue, then with the old value",
         [](auto& m) {
             std::string old, ignored;
             // The first call stores "x" in old; the second writes "x" back and puts "new" into
             // ignored.
             return m.SetKeyValue("a1", "new", old) == Ok && m.SetKeyValue("a1", old, ignored) == Ok;
         },
         original},
        {"AddKey, then TakeKey",
         [](auto& m) {
             std::string value, section;
             // n exists only in GUEST after AddKey, so TakeKey removes the single copy and the
             // document returns to its original form.
             return m.AddKey("n", "GUEST", "v") == Ok && m.TakeKey("n", value, section) == Ok;
         },
         original},
        {"TakeKey, then AddKey with what it returned: back at the end",
         [](auto& m) {
             std::string value, section;
             // TakeKey fills value with "x" and section with "ADMIN", and AddKey appends a1=x as
             // the last entry of ADMIN.
             return m.TakeKey("a1", value, section) == Ok && m.AddKey("a1", section, value) == Ok;
         },
         "[ADMIN] a2=y a1=x [GUEST] g1=z"},
        {"MoveKey, then back to the old section: back at the end",
         [](auto& m) {
             std::string old, ignored;
             // old receives "ADMIN", the section a1 was moved out of, and the second call appends
             // a1 back there.
             return m.MoveKey("a1", "GUEST", old) == Ok && m.MoveKey("a1", old, ignored) == Ok;
         },
         "[ADMIN] a2=y a1=x [GUEST] g1=z"},
        {"RenameKey, then with the names exchanged",
         [](auto& m) { return m.RenameKey("a1", "b1") == Ok && m.RenameKey("b1", "a1") == Ok; }, original},
    };
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("users.ini");
        WriteFile(path, file);
        bool ok = false;
        UniqueKeyIniManager manager(path, ok);
        ASSERT_TRUE(ok) << row.name;
        // The && chains stop at the first call that is not Ok, so a false result means one step of
        // the pair failed.
        EXPECT_TRUE(row.change(manager)) << row.name;
        EXPECT_EQ(row.document, Saved(manager, path)) << row.name;
    }
}

TEST(UniqueKeyIniManagerTest, SetAllowedSectionsAdjustsTheDocument)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "[ADMIN]\r\nroot=1\r\n\r\n[LEGACY]\r\nold=2\r\n");
    bool ok = false;
    UniqueKeyIniManager manager(path, ok);
    ASSERT_TRUE(ok) << "the first load admits any section";

    // ADMIN and LEGACY stay where they were, and the listed sections missing from the document,
    // OPERATOR and GUEST, are appended in list order.
    manager.SetAllowedSections(kRoles);
    Strings names;
    EXPECT_TRUE(manager.GetSectionNames(names));
    EXPECT_EQ((Strings{"ADMIN", "LEGACY", "OPERATOR", "GUEST"}), names);
    EXPECT_EQ("[ADMIN]\r\nroot=1\r\n\r\n[LEGACY]\r\nold=2\r\n", ReadFile(path)) << "nothing written before Save";

    // The previous list's sections go, entries and all; the new list's are
    // appended in its order, so GUEST comes back empty and last.
    EXPECT_EQ(Ok, manager.AddKey("guest", "GUEST", "g"));
    // OTHER is listed twice but appears once in the result, and LEGACY, which neither list names,
    // survives both calls with its entry.
    manager.SetAllowedSections({"OTHER", "GUEST", "OTHER"});
    EXPECT_EQ("[LEGACY] old=2 [OTHER] [GUEST]", Saved(manager, path));

    std::string section, value;
    // root went away with ADMIN and guest with the earlier GUEST, so neither key can be found.
    EXPECT_EQ(KeyNotFound, manager.FindKey("root", section, value));
    EXPECT_EQ(KeyNotFound, manager.FindKey("guest", section, value));
}

TEST(UniqueKeyIniManagerTest, ReloadRefusesSectionsOutsideTheList)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, "[ADMIN]\r\nroot=1\r\n\r\n[LEGACY]\r\nold=2\r\n");
    bool ok = false;
    UniqueKeyIniManager manager(path, ok);
    ASSERT_TRUE(ok);
    manager.SetAllowedSections(kRoles);
    std::string old;
    EXPECT_EQ(Ok, manager.SetKeyValue("root", "changed", old));

    // Captures standard error around the failing Reload and discards the text, so anything it
    // prints there stays out of the test output.
    testing::internal::CaptureStderr();
    // The file still holds LEGACY, which kRoles does not name, so Reload fails. The next check
    // shows the document in memory keeps the changed root and the appended OPERATOR and GUEST.
    EXPECT_FALSE(manager.Reload());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ("[ADMIN] root=changed [LEGACY] old=2 [OPERATOR] [GUEST]", Saved(manager, path));

    // Overwrites the file just saved with one holding only GUEST, a listed section, so this time
    // Reload succeeds and the document becomes the file's content.
    WriteFile(path, "[GUEST]\r\ng=1\r\n");
    EXPECT_TRUE(manager.Reload());
    EXPECT_EQ("[GUEST] g=1", Saved(manager, path)) << "Reload does not add the listed sections";
}

TEST(UniqueKeyIniManagerTest, ListsKeysAndSections)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    WriteFile(path, kHandEdited);
    bool ok = false;
    UniqueKeyIniManager manager(path, ok);
    ASSERT_TRUE(ok);

    struct
    {
        char const* section;
        bool found;
        Strings keys;
    } const cases[] = {
        {"ADMIN", true, {"root", "shared"}},
        {"GUEST", true, {}},
        {"LEGACY", true, {"old"}},
        {"guest", false, {}},
        {"", false, {}},
    };
    for (auto const& row : cases) {
        // Prefilled with "stale", so the expected lists show that GetKeys clears its output
        // whether or not the section exists. "guest" and the empty name match no section, since
        // section names are matched case-sensitively.
        Strings keys = {"stale"};
        EXPECT_EQ(row.found, manager.GetKeys(row.section, keys)) << row.section;
        EXPECT_EQ(row.keys, keys) << row.section;
    }
    Strings names = {"stale"};
    EXPECT_TRUE(manager.GetSectionNames(names));
    // Section names come back in file order, LEGACY included, even though it is not a role.
    EXPECT_EQ((Strings{"ADMIN", "OPERATOR", "GUEST", "LEGACY"}), names);

    // Removing a missing section leaves the rest as they were; the results of both calls go
    // unchecked here.
    manager.RemoveSection("OPERATOR");
    manager.RemoveSection("NOPE");
    EXPECT_EQ("[ADMIN] root=r1 shared=a [GUEST] [LEGACY] old=l1", Saved(manager, path));
}

// KeysInSeveralSections names each key that stands in more than one
// section once, in the order of its second entry, and nothing else: not the
// keys of a section written under two headers, not keys that merely share
// their bytes with a section's name, not any of many distinct keys.
TEST(UniqueKeyIniManagerTest, KeysInSeveralSections)
{
    // Builds 300 sections S0 to S299 with one key each, k0 to k299, plus LAST, which repeats k7,
    // so only k7 stands in two sections. Lines end in LF only.
    std::string manySections;
    for (int i = 0; i < 300; ++i)
        manySections += "[S" + std::to_string(i) + "]\nk" + std::to_string(i) + "=v\n";
    manySections += "[LAST]\nk7=v\n";
    // Builds 30,000 distinct keys, k0 to k14999 under [A] and k15000 to k29999 under [B], so no
    // key is shared.
    std::string manyKeys = "[A]\n";
    for (int i = 0; i < 30000; ++i)
        manyKeys += (i == 15000 ? "[B]\nk" : "k") + std::to_string(i) + "=v\n";
    struct Row
    {
        char const* name;
        std::string text;
        Strings keys;
    } const rows[] = {
        {"hand-edited", kHandEdited, {"shared"}},
        {"three sections, named once", "[A]\nx=1\n[B]\nx=2\n[C]\nx=3\n", {"x"}},
        {"order of the second entries", "[A]\nb=1\na=1\n[B]\nc=1\na=2\n[C]\nb=3\n", {"a", "b"}},
        {"a section under two headers", "[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", {}},
        {"a key named as a section", "[A]\nB=1\n[B]\nA=2\n", {}},
        {"an empty key", "[A]\n=1\n[B]\n=2\n", {""}},
        {"301 sections", manySections, {"k7"}},
        {"30,000 distinct keys", manyKeys, {}},
        {"no section", "", {}},
    };
    // In "order of the second entries", a gets its second entry in B, before b gets its own in C,
    // so the expected list is {"a", "b"}. In "an empty key", the empty name counts as a key and is
    // reported.
    for (Row const& row : rows) {
        // A fresh directory and manager for each row keeps rows from sharing a file.
        TempDir dir;
        WriteFile(dir.File("f.ini"), row.text);
        bool ok = false;
        UniqueKeyIniManager manager(dir.File("f.ini"), ok);
        ASSERT_TRUE(ok) << row.name;
        EXPECT_EQ(row.keys, manager.KeysInSeveralSections()) << row.name;
    }

    // It answers for the document as it stands.
    TempDir dir;
    // Once TakeKey removes shared from ADMIN, only OPERATOR holds it, so the list of keys in
    // several sections becomes empty.
    WriteFile(dir.File("f.ini"), kHandEdited);
    bool ok = false;
    UniqueKeyIniManager manager(dir.File("f.ini"), ok);
    std::string value;
    std::string section;
    ASSERT_EQ(Ok, manager.TakeKey("shared", value, section));
    EXPECT_EQ(Strings{}, manager.KeysInSeveralSections());
}

// Two different keys of one hash (IniSection::Hash), found by trying names:
// about 2^16 of them share a 32-bit hash by chance.
std::pair<std::string, std::string> KeysOfOneHash()
{
    // Maps each hash seen to the first name that produced it. emplace does not insert on a
    // repeated hash and points at the earlier entry, so the pair returned is the earlier name and
    // then the new one.
    std::unordered_map<std::uint32_t, std::string> seen;
    // Names are tried as k0, k1, and so on; the loop has no bound and returns only when two names
    // share a hash.
    for (unsigned i = 0;; ++i) {
        std::string key = "k" + std::to_string(i);
        auto const placed = seen.emplace(IniSection::Hash(key), key);
        if (!placed.second)
            return {placed.first->second, key};
    }
}

} // namespace

// FindKeyEvenly answers as FindKey does, for keys that stand in the document
// and keys that do not, empty documents and empty sections included, and
// keys whose hash another key of the document has.
TEST(UniqueKeyIniManagerTest, FindKeyEvenlyAnswersAsFindKey)
{
    // The assertion guards the premise: the rows that mention one hash need first and second to
    // hash alike.
    auto const [first, second] = KeysOfOneHash();
    ASSERT_EQ(IniSection::Hash(first), IniSection::Hash(second));
    struct Row
    {
        char const* name;
        std::string text;
    } const rows[] = {
        {"users in two sections", "[A]\r\nann=1\r\nbob=2\r\n[B]\r\ncid=3\r\n"},
        {"an empty section first", "[A]\r\n[B]\r\nbob=2\r\n"},
        {"no section", ""},
        {"empty sections only", "[A]\r\n[B]\r\n"},
        {"one hash, two sections", "[A]\r\n" + first + "=1\r\n[B]\r\n" + second + "=2\r\n"},
        {"one hash, one section", "[A]\r\nann=0\r\n" + first + "=1\r\n" + second + "=2\r\n"},
        {"one hash, one key of it", "[A]\r\nann=0\r\n" + first + "=1\r\n[B]\r\nbob=2\r\n"},
        {"one hash, one key of it later", "[A]\r\nann=0\r\n[B]\r\n" + second + "=2\r\n"},
    };
    for (Row const& row : rows) {
        TempDir dir;
        VyrTest::WriteFile(dir.File("f.ini"), row.text);
        bool ok = false;
        UniqueKeyIniManager manager(dir.File("f.ini"), ok);
        ASSERT_TRUE(ok) << row.name;
        // Probes keys present in some rows, dan, which is in no row, the empty key and both
        // colliding keys. Each row therefore tests hits, misses, and keys whose hash matches
        // another key of the document.
        for (std::string const& key : {std::string("ann"), std::string("bob"), std::string("cid"), std::string("dan"),
                                       std::string(), first, second}) {
            std::string section;
            std::string value;
            // FindKey serves as the reference; FindKeyEvenly must return the same result and, on
            // success, the same section and value. On a miss the out-parameters are not compared.
            KeyResult const expected = manager.FindKey(key, section, value);
            std::string evenSection;
            std::string evenValue;
            EXPECT_EQ(expected, manager.FindKeyEvenly(key, evenSection, evenValue)) << row.name << ", " << key;
            if (IsSuccess(expected)) {
                EXPECT_EQ(section, evenSection) << row.name << ", " << key;
                EXPECT_EQ(value, evenValue) << row.name << ", " << key;
            }
        }
    }
}
