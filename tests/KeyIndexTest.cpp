// Every section indexes its keys. After each kind of change, and after a
// reload, every look-up through the indexes must answer what a plain scan of
// the document answers, on a hand-edited document that has the same keys in
// several sections.
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vyr::Ini;
using VyrTest::TempDir;
using VyrTest::WriteFile;
using Strings = std::vector<std::string>;

// A manager whose document and base operations the test can reach.
class Manager : public UniqueKeyIniManager
{
public:
    using IniManager::AddSection;
    using IniManager::GetSections;
    using IniManager::GetValue;
    using IniManager::RemoveKey;
    using IniManager::SetValue;
    using UniqueKeyIniManager::UniqueKeyIniManager;
};

// Builds `count` lines in CR LF form, key `<prefix><i>` with value `<prefix>v<i>`; for example
// Users("a", 2) gives "a0=av0\r\na1=av1\r\n".
std::string Users(char const* prefix, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += prefix + std::to_string(i) + "=" + prefix + "v" + std::to_string(i) + "\r\n";
    return text;
}

// "shared" stands in ADMIN and OPERATOR, "dup" in GUEST and LEGACY, "tri" in
// three sections; the sections are long enough for their indexes to grow.
std::string const kFile = "[ADMIN]\r\n" + Users("a", 12) + "shared=A\r\ntri=A\r\n" + Users("b", 12) + "[OPERATOR]\r\n" +
                          Users("o", 20) + "shared=O\r\n" + "[GUEST]\r\ndup=G\r\ntri=G\r\n" + "[LEGACY]\r\n" +
                          Users("l", 3) + "dup=L\r\ntri=L\r\n";

// Every key of the document, plus names that no entry has.
std::set<std::string> KeysOf(Manager const& manager)
{
    // The seeds are names that no entry of kFile has: "A0" differs from the key a0 only in case,
    // and "a" is a prefix of a0. Because the scan below compares with ==, the indexes must report
    // these as absent.
    std::set<std::string> keys = {"absent", "", "A0", "a"};
    // A key held by several sections, such as tri, goes into the set once, so each probe is
    // checked once.
    for (auto const& section : manager.GetSections()) {
        for (IniEntry const& entry : section->entries)
            keys.insert(entry.key);
    }
    return keys;
}

// Compares each section's index, FindKey and GetValue with a scan of the
// document, for every key in `probes`.
void ExpectIndexAgreesWithScan(Manager const& manager, std::set<std::string> const& probes, std::string const& what)
{
    // For each probe, every section is scanned in GetSections order. The first section that holds
    // the key is the answer FindKey must give.
    for (std::string const& key : probes) {
        std::string firstSection;
        std::string firstValue;
        bool found = false;
        for (auto const& section : manager.GetSections()) {
            // Stays npos when the section has no such entry. The break keeps the first match, so
            // where a key repeats within one section, Find must return its lowest position.
            std::size_t scanned = IniSection::npos;
            for (std::size_t i = 0; i < section->entries.size(); ++i) {
                if (section->entries[i].key == key) {
                    scanned = i;
                    break;
                }
            }
            // ASSERT returns from this helper at the first mismatch, skipping the remaining
            // probes, because the checks below read entries at the scanned position.
            ASSERT_EQ(scanned, section->Find(key)) << what << ": key '" << key << "' in " << section->name;
            // Seeded with "-": a GetValue that fails must leave it untouched, and the next check
            // expects "-" in that case.
            std::string value = "-";
            EXPECT_EQ(scanned != IniSection::npos, manager.GetValue(section->name, key, value))
                << what << ": GetValue of '" << key << "' in " << section->name;
            EXPECT_EQ(scanned != IniSection::npos ? section->entries[scanned].value : "-", value) << what;
            // Only the first section holding the key is recorded. For tri, held by ADMIN, GUEST
            // and LEGACY, FindKey must answer ADMIN and "A".
            if (!found && scanned != IniSection::npos) {
                found = true;
                firstSection = section->name;
                firstValue = section->entries[scanned].value;
            }
        }
        // Seeded with "-" so that a KeyNotFound answer is also checked to write neither output.
        std::string section = "-";
        std::string value = "-";
        EXPECT_EQ(found ? Ok : KeyNotFound, manager.FindKey(key, section, value)) << what << ": FindKey " << key;
        EXPECT_EQ(found ? firstSection : "-", section) << what << ": FindKey " << key;
        EXPECT_EQ(found ? firstValue : "-", value) << what << ": FindKey " << key;
    }
}

// Each case starts from a fresh copy of kFile and a new manager, applies one change, and then
// compares every look-up with a scan.
TEST(KeyIndexTest, LookUpsAgreeWithAScanAfterEveryKindOfChange)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    using Change = std::function<void(Manager&)>;
    struct
    {
        char const* name;
        Change change;
    } const cases[] = {
        {"as loaded", [](Manager&) {}},
        {"SetKeyValue of a repeated key",
         [](Manager& m) {
             std::string old;
             EXPECT_EQ(Ok, m.SetKeyValue("shared", "new", old));
         }},
        {"TakeKey from the middle of a section",
         [](Manager& m) {
             std::string value, section;
             EXPECT_EQ(Ok, m.TakeKey("a5", value, section));
         }},
        {"TakeKey of a repeated key, then of its second copy",
         [](Manager& m) {
             // tri is in ADMIN, GUEST and LEGACY. The second take reports GUEST, so the first took
             // ADMIN's copy, and LEGACY's copy is still indexed afterwards.
             std::string value, section;
             EXPECT_EQ(Ok, m.TakeKey("tri", value, section));
             EXPECT_EQ(Ok, m.TakeKey("tri", value, section));
             EXPECT_EQ("GUEST", section);
         }},
        {"TakeKey of the last entry of a section",
         [](Manager& m) {
             std::string value, section;
             // b11 is the last of ADMIN's entries, since Users("b", 12) ends at b11 and ADMIN ends
             // there.
             EXPECT_EQ(Ok, m.TakeKey("b11", value, section));
         }},
        {"TakeKey of every entry of a section, first to last",
         [](Manager& m) {
             std::string value, section;
             // o0 to o19 are OPERATOR's twenty user entries, so only shared=O is left in it
             // afterwards.
             for (int i = 0; i < 20; ++i)
                 EXPECT_EQ(Ok, m.TakeKey("o" + std::to_string(i), value, section));
         }},
        {"RenameKey of a repeated key renames its last copy",
         [](Manager& m) { EXPECT_EQ(Ok, m.RenameKey("shared", "renamed")); }},
        {"RenameKey, then back",
         [](Manager& m) {
             EXPECT_EQ(Ok, m.RenameKey("a3", "z3"));
             EXPECT_EQ(Ok, m.RenameKey("z3", "a3"));
         }},
        {"AddKey of many keys",
         [](Manager& m) {
             // GUEST starts with two entries. Forty more make its index grow while the keys are
             // added.
             for (int i = 0; i < 40; ++i)
                 EXPECT_EQ(Ok, m.AddKey("n" + std::to_string(i), "GUEST", "x"));
         }},
        {"TakeKey, then AddKey with what it returned",
         [](Manager& m) {
             std::string value, section;
             // TakeKey reports the section it took a0 from, and AddKey puts a0 back into that same
             // section.
             EXPECT_EQ(Ok, m.TakeKey("a0", value, section));
             EXPECT_EQ(Ok, m.AddKey("a0", section, value));
         }},
        {"MoveKey from the middle to another section",
         [](Manager& m) {
             std::string old;
             EXPECT_EQ(Ok, m.MoveKey("o7", "LEGACY", old));
         }},
        {"MoveKey of a repeated key",
         [](Manager& m) {
             std::string old;
             EXPECT_EQ(Ok, m.MoveKey("dup", "ADMIN", old));
         }},
        {"MoveKey there and back",
         [](Manager& m) {
             // The first move reports the section a1 left in `old`, so the second move returns a1
             // there; `ignored` receives the section it left the second time.
             std::string old, ignored;
             EXPECT_EQ(Ok, m.MoveKey("a1", "OPERATOR", old));
             EXPECT_EQ(Ok, m.MoveKey("a1", old, ignored));
         }},
        {"RemoveSection", [](Manager& m) { m.RemoveSection("ADMIN"); }},
        {"SetAllowedSections twice",
         [](Manager& m) {
             m.SetAllowedSections({"ADMIN", "OPERATOR", "GUEST"});
             m.SetAllowedSections({"LEGACY", "ADMIN", "NEW"});
         }},
        {"SetValue of new, existing and refused keys",
         [](Manager& m) {
             // The last argument decides whether an existing key may be overwritten: "g" is new on
             // the first call, so that call succeeds, and the third call is refused because "g"
             // now exists.
             EXPECT_TRUE(m.SetValue("GUEST", "g", "1", false));
             EXPECT_TRUE(m.SetValue("GUEST", "g", "2", true));
             EXPECT_FALSE(m.SetValue("GUEST", "g", "3", false));
             EXPECT_TRUE(m.SetValue("OPERATOR", "shared", "changed", true));
         }},
        {"SetValue into a new section, AddSection",
         [](Manager& m) {
             m.SetAllowedSections({"NEW", "EMPTY"});
             // EMPTY is removed first, so the next SetValue writes tri into a section that is no
             // longer in the document.
             m.RemoveSection("EMPTY");
             EXPECT_TRUE(m.SetValue("EMPTY", "tri", "E", false));
             EXPECT_TRUE(m.AddSection("NEW"));
         }},
        {"RemoveKey of a repeated key and of a missing one",
         [](Manager& m) {
             m.RemoveKey("OPERATOR", "shared");
             m.RemoveKey("ADMIN", "a4");
             // GUEST has no a4, so this call has nothing to remove.
             m.RemoveKey("GUEST", "a4");
         }},
        {"Reload of another file",
         [&path](Manager& m) {
             m.SetAllowedSections({"GUEST", "ADMIN"});
             // The file is rewritten before Reload, so the indexes must be rebuilt from other
             // content; ADMIN now has tri and 30 users.
             WriteFile(path, "[GUEST]\r\ntri=1\r\nx=2\r\n[ADMIN]\r\ntri=3\r\n" + Users("a", 30));
             EXPECT_TRUE(m.Reload());
         }},
        // Lone CRs end lines: the one-pass load gives up, and the file is
        // loaded item by item.
        {"Reload item by item",
         [&path](Manager& m) {
             m.SetAllowedSections({"GUEST", "ADMIN"});
             // GUEST's header appears twice, the second time after ADMIN's thirty users, with x=2
             // under it.
             WriteFile(path, "[GUEST]\rtri=1\r[ADMIN]\rtri=3\r" + Users("a", 30) + "[GUEST]\rx=2\r");
             EXPECT_TRUE(m.Reload());
         }},
        {"failed Reload after changes",
         [&path](Manager& m) {
             std::string value, section;
             EXPECT_EQ(Ok, m.TakeKey("a2", value, section));
             // "broken" has no '=', so Reload fails. The probes then check that the indexes still
             // match the document as it was left by the TakeKey and the failed Reload.
             WriteFile(path, "[ADMIN]\r\nbroken\r\n");
             // Captured only so that the message Reload writes to stderr stays out of the test
             // output.
             testing::internal::CaptureStderr();
             EXPECT_FALSE(m.Reload());
             testing::internal::GetCapturedStderr();
         }},
    };
    for (auto const& row : cases) {
        WriteFile(path, kFile);
        bool ok = false;
        Manager manager(path, ok);
        ASSERT_TRUE(ok) << row.name;
        // Probes gather keys from both before and after the change, so removed, renamed and added
        // keys are all looked up.
        std::set<std::string> probes = KeysOf(manager);
        row.change(manager);
        std::set<std::string> const after = KeysOf(manager);
        probes.insert(after.begin(), after.end());
        ExpectIndexAgreesWithScan(manager, probes, row.name);
    }
}

// A section of 200,000 keys has tables of more than one huge page, which are
// allocated apart from the others: loaded in one pass (sized at once) and item
// by item (grown slot table by slot table past that size), then changed.
TEST(KeyIndexTest, LargeSectionsAgreeWithAScan)
{
    TempDir dir;
    std::string const path = dir.File("users.ini");
    // 200,000 keys in one section make that section's index tables span more than one huge page.
    constexpr int kKeys = 200000;
    struct
    {
        char const* name;
        char const* lineEnd;
    } const cases[] = {
        {"loaded in one pass", "\r\n"}, {"loaded item by item", "\r"}, // lone CRs make the one-pass load give up
    };
    for (auto const& row : cases) {
        // Each case writes the same keys and changes only the line end, which selects between the
        // two load paths.
        std::string text = std::string("[ADMIN]") + row.lineEnd;
        for (int i = 0; i < kKeys; ++i)
            text += "k" + std::to_string(i) + "=v" + row.lineEnd;
        WriteFile(path, text);
        bool ok = false;
        Manager manager(path, ok);
        ASSERT_TRUE(ok) << row.name;
        std::string value, section;
        // Taking k1000 and adding it back, then renaming k5, changes a large index after it has
        // been built.
        EXPECT_EQ(Ok, manager.TakeKey("k1000", value, section)) << row.name;
        EXPECT_EQ(Ok, manager.AddKey("k1000", "ADMIN", "x")) << row.name;
        EXPECT_EQ(Ok, manager.RenameKey("k5", "renamed")) << row.name;
        std::set<std::string> probes = {"k0", "k5", "renamed", "k999", "k1000", "k1001", "absent"};
        // Every 997th key is sampled, from k0 upward, so the probes are spread over the whole
        // section without looking up all 200,000 keys.
        for (int i = 0; i < kKeys; i += 997)
            probes.insert("k" + std::to_string(i));
        probes.insert("k" + std::to_string(kKeys - 1));
        // k199999 is the last key written, and k200000 is one past the end, so no entry has it.
        probes.insert("k" + std::to_string(kKeys));
        ExpectIndexAgreesWithScan(manager, probes, row.name);
    }
}

} // namespace
