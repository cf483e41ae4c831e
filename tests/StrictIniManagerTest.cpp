/*
 * Tests StrictIniManager's rule for section names. A name is admitted only when it appears byte
 * for byte in the list given to SetAllowedSections, and before any list is set no name is
 * admitted. The load done by the constructor follows a base rule that takes any non-empty name.
 * Reload, AddSection, and SetValue for a new section follow the list in force. DocumentText
 * renders the loaded document on one line, so each case can compare the whole content at once.
 */
#include "VyrOpcUaAuth/ini/StrictIniManager.h"

#include "DocumentText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vyr::Ini::IniManager;
using Vyr::Ini::StrictIniManager;
using VyrTest::DocumentText;
using VyrTest::TempDir;
using VyrTest::WriteFile;
using Strings = std::vector<std::string>;

// Upper-case names, so the rows can show that the match is case-sensitive, untrimmed and never by
// prefix.
Strings const kRoles = {"ADMIN", "OPERATOR", "GUEST"};

TEST(StrictIniManagerTest, SectionRule)
{
    struct
    {
        char const* name;
        Strings allowed;
        bool setList; // false: the list as constructed
        char const* section;
        bool expected;
    } const cases[] = {
        {"nothing before the list is set", {}, false, "ADMIN", false},
        {"empty name before the list is set", {}, false, "", false},
        {"listed name", kRoles, true, "GUEST", true},
        {"case differs", kRoles, true, "admin", false},
        {"blank added", kRoles, true, "ADMIN ", false},
        {"prefix", kRoles, true, "ADM", false},
        {"unlisted", kRoles, true, "OTHER", false},
        {"empty name, not listed", kRoles, true, "", false},
        {"empty name, listed", {"A", ""}, true, "", true},
        {"name listed twice", {"A", "A"}, true, "A", true},
        {"empty list again", {}, true, "ADMIN", false},
    };
    // Each row builds a fresh manager from the same file, so no list and no added section carries
    // over from one row to the next.
    TempDir dir;
    WriteFile(dir.File("doc.ini"), "[X]\r\nroot=1\r\n");
    for (auto const& row : cases) {
        bool ok = false;
        StrictIniManager manager(dir.File("doc.ini"), ok);
        ASSERT_TRUE(ok) << row.name;
        if (row.setList)
            manager.SetAllowedSections(row.allowed);
        EXPECT_EQ(row.expected, manager.IsSectionAllowed(row.section)) << row.name;
        // AddSection and SetValue ask the same rule for a new section.
        EXPECT_EQ(row.expected, manager.AddSection(row.section)) << row.name;
        EXPECT_EQ(row.expected, manager.SetValue(row.section, "k", "v", false)) << row.name;
        // An admitted section appears once with its key, because SetValue writes into the section
        // that AddSection has just created. A refused name leaves the document exactly as it was
        // loaded.
        EXPECT_EQ(row.expected ? "[X] root=1 [" + std::string(row.section) + "] k=v" : "[X] root=1",
                  DocumentText(manager))
            << row.name;
    }
}

TEST(StrictIniManagerTest, ListChangesNothingInTheDocument)
{
    TempDir dir;
    WriteFile(dir.File("doc.ini"), "[X]\r\nk=1\r\n[ADMIN]\r\n");
    bool ok = false;
    StrictIniManager manager(dir.File("doc.ini"), ok);
    EXPECT_TRUE(ok) << "the first load admits any non-empty name";
    // Setting the list drops nothing and does not check the sections already loaded, so [X] stays
    // in the document.
    manager.SetAllowedSections(kRoles);
    EXPECT_EQ("[X] k=1 [ADMIN]", DocumentText(manager));
    EXPECT_TRUE(manager.AddSection("OPERATOR"));
    EXPECT_FALSE(manager.AddSection("Y"));
    EXPECT_FALSE(manager.AddSection("X")) << "refused even though it exists";
    // The list only guards the creation of sections; an existing section outside the list still
    // takes new keys.
    EXPECT_TRUE(manager.SetValue("X", "m", "2", false)) << "an existing section takes keys";
    EXPECT_EQ("[X] k=1 m=2 [ADMIN] [OPERATOR]", DocumentText(manager));
}

TEST(StrictIniManagerTest, LoadsAndReloadsUnderTheRuleInForce)
{
    struct
    {
        char const* name;
        std::string file;
        bool setList;
        bool loaded;   // first load, under the base rule
        bool reloaded; // Reload of the same file
        char const* document;
    } const cases[] = {
        {"outside the list, no list", "[X]\r\nk=1\r\n", false, true, false, "[X] k=1"},
        {"outside the list", "[ADMIN]\r\na=1\r\n[X]\r\nk=1\r\n", true, true, false, "[ADMIN] a=1 [X] k=1"},
        {"header alone outside the list", "[ADMIN]\r\n[X]\r\n", true, true, false, "[ADMIN] [X]"},
        {"listed sections only", "[GUEST]\r\ng=1\r\n[ADMIN]\r\n", true, true, true, "[GUEST] g=1 [ADMIN]"},
        {"no sections, no list", ";c\r\n", false, true, true, ""},
        {"key twice in a section", "[ADMIN]\r\na=1\r\na=2\r\n", true, false, false, "[ADMIN] a=1"},
        {"key before any header", "a=1\r\n[ADMIN]\r\n", true, false, false, ""},
    };
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("doc.ini");
        WriteFile(path, row.file);
        // Setting ok to the opposite of the expected value shows that the constructor really
        // writes it.
        bool ok = !row.loaded;
        StrictIniManager manager(path, ok);
        EXPECT_EQ(row.loaded, ok) << row.name;
        if (row.setList)
            manager.SetAllowedSections(kRoles);
        // Reload reports its refusals on standard error, which is captured and thrown away to keep
        // the test output quiet.
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.reloaded, manager.Reload()) << row.name;
        testing::internal::GetCapturedStderr();
        // A failed load keeps what was read before the failing line. A refused Reload leaves the
        // document as the first load made it, so "outside the list" still shows [X] k=1.
        EXPECT_EQ(row.document, DocumentText(manager)) << row.name;
    }
}

} // namespace
