/*
 * Checks the INI document manager against files written into a temporary directory: loading into
 * sections and entries, reporting structure errors and repeated keys, saving a normalised
 * document, editing in memory, reading values and entries, entry lifetime, reloading and a failed
 * save. Each test builds an IniManager from a path, a flag that the constructor sets to tell
 * whether the load succeeded, and an overwrite choice for repeated keys. It then compares the
 * manager's document, flattened by DocumentText into one line such as "[A] k=v [B]", with a
 * literal. Where a test prints messages to stderr, it captures them so they can be checked or
 * dropped.
 */
#include "VyrOpcUaAuth/ini/IniManager.h"

#include "DocumentText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Vyr::Ini::IniEntry;
using Vyr::Ini::IniManager;
using VyrTest::DocumentText;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

TEST(IniManagerTest, LoadsAFile)
{
    struct
    {
        char const* name;
        std::string file;
        bool overwriteExisting;
        bool ok;
        std::string document;
    } const cases[] = {
        {"empty file", "", false, true, ""},
        {"comments and empty lines", ";a\r\n\r\n;b", false, true, ""},
        {"sections in file order", "[B]\r\nb=1\r\n[A]\r\na=2\r\n", false, true, "[B] b=1 [A] a=2"},
        {"section without keys", "[A]\r\n[B]\r\nk=v\r\n", false, true, "[A] [B] k=v"},
        {"repeated sections merge", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[A]\r\nz=3\r\n", false, true, "[A] x=1 z=3 [B] y=2"},
        {"same key in two sections", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", false, true, "[A] k=1 [B] k=2"},
        {"bytes kept verbatim", "[ a ]\n k = v \n", false, true, "[ a ]  k = v "},
        {"key before the first header", "k=v\r\n[A]\r\nx=1\r\n", false, false, ""},
        {"key before the header after comments", ";c\r\n\r\nk=v\r\n[A]\r\n", false, false, ""},
        {"empty section name", "[A]\r\nx=1\r\n[]\r\ny=2\r\n", false, false, "[A] x=1"},
        {"key twice, no overwrite", "[A]\r\nk=1\r\nm=2\r\nk=3\r\nn=4\r\n", false, false, "[A] k=1 m=2"},
        {"key twice across a repeated header", "[A]\r\nk=1\r\n[B]\r\n[A]\r\nk=2\r\n", false, false, "[A] k=1 [B]"},
        {"key twice, overwrite", "[A]\r\nk=1\r\nm=2\r\nk=3\r\nn=4\r\n", true, true, "[A] k=3 m=2 n=4"},
        {"structure error keeps what came before", "[A]\r\nx=1\r\n[B]\r\ny=2\r\nbad\r\nz=3\r\n", false, false,
         "[A] x=1 [B] y=2"},
        // The reader hands a header over with the line after it, so a header
        // followed by an invalid line never reaches the document.
        {"structure error right after a header", "[A]\r\nx=1\r\n[B]\r\nbad\r\n", false, false, "[A] x=1"},
    };
    // One directory and one path serve every row; each row's WriteFile replaces the previous file
    // before a fresh manager loads it.
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("doc.ini");
        WriteFile(path, row.file);
        // The flag starts as the opposite of the expected result, so a constructor that left it
        // untouched would fail the check.
        bool ok = !row.ok;
        // With overwrite, a repeated key takes the new value in the old key's place ("k=3 m=2
        // n=4"). Without it, the load fails at the repeat and keeps only what came before it ("k=1
        // m=2").
        IniManager manager(path, ok, row.overwriteExisting);
        EXPECT_EQ(row.ok, ok) << row.name;
        EXPECT_EQ(row.document, DocumentText(manager)) << row.name;
    }
}

// Long sections, so that a key met again is looked up among many.
TEST(IniManagerTest, KeyTwiceInALongSection)
{
    // Section A gets 300 keys, k0=0 through k299=299, and document builds their expected one-line
    // form in step.
    std::string file = "[A]\r\n";
    std::string document = "[A]";
    for (int i = 0; i < 300; ++i) {
        file += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
        document += " k" + std::to_string(i) + "=" + std::to_string(i);
    }
    // k7 under [B] is not a repeat because it is in another section. Reopening [A] makes k299 a
    // repeat, and k300 would be new.
    file += "[B]\r\nk7=x\r\n[A]\r\nk299=again\r\nk300=new\r\n";
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, file);

    bool ok = true;
    // The strict load must report the file path and the line of the repeated key on stderr.
    testing::internal::CaptureStderr();
    IniManager strict(path, ok, false);
    // Line 305: the header, 300 keys, [B], k7, [A] again, then k299.
    EXPECT_EQ("Repeated key in INI file '" + path + "' on line 305.\n", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(ok);
    // The strict load stops at the repeat: all 300 keys of A and B's k7 remain, but k299 keeps its
    // old value and k300 never arrives.
    EXPECT_EQ(document + " [B] k7=x", DocumentText(strict));

    ok = false;
    IniManager overwriting(path, ok, true);
    EXPECT_TRUE(ok);
    // Cutting the last three characters turns the final " k299=299" into " k299="; appending
    // "again k300=new" gives the overwritten value in place, followed by the new key at the end of
    // A, still before [B].
    std::string const replaced = document.substr(0, document.size() - 3) + "again k300=new";
    EXPECT_EQ(replaced + " [B] k7=x", DocumentText(overwriting));
}

// Many sections, each repeated, so that a header met again is looked up
// among many.
TEST(IniManagerTest, RepeatedHeadersAmongManySections)
{
    std::string file;
    std::string document;
    // The first pass opens 200 sections, each with key a.
    for (int i = 0; i < 200; ++i)
        file += "[S" + std::to_string(i) + "]\r\na=" + std::to_string(i) + "\r\n";
    // The second pass reopens every section with key b, so each merged section reads "a=n b=n".
    for (int i = 0; i < 200; ++i) {
        std::string const n = std::to_string(i);
        file += "[S" + n + "]\r\nb=" + n + "\r\n";
        document += (i == 0 ? "[S" : " [S") + n + "] a=" + n + " b=" + n;
    }
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    // The final "[S77] a=again" repeats key a under a header met for the third time, so the load
    // must fail and leave the merged document untouched.
    WriteFile(path, file + "[S77]\r\na=again\r\n");

    bool ok = true;
    IniManager manager(path, ok, false);
    EXPECT_FALSE(ok) << "a key met again under a repeated header";
    EXPECT_EQ(document, DocumentText(manager));
}

// A missing file is not fatal to construction: the flag is cleared, stderr names the path, and the
// document is empty.
TEST(IniManagerTest, MissingFileLoadsAnEmptyDocument)
{
    TempDir dir;
    testing::internal::CaptureStderr();
    bool ok = true;
    IniManager manager(dir.File("absent.ini"), ok, false);
    EXPECT_EQ("Missing configuration file '" + dir.File("absent.ini") + "'.\n", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(ok);
    EXPECT_EQ("", DocumentText(manager));
}

// A save writes the document alone: the header of each section, its keys,
// one empty line between sections, none before the first or after the last.
TEST(IniManagerTest, SavesTheWholeDocument)
{
    struct
    {
        char const* name;
        std::string file;
        std::string saved;
    } const cases[] = {
        {"empty document", "", ""},
        {"comments only", ";c\r\n", ""},
        {"one section", "[A]\r\nk=v\r\n", "[A]\r\nk=v\r\n"},
        {"empty sections", "[A]\r\n[B]\r\n", "[A]\r\n\r\n[B]\r\n"},
        {"key then empty section", "[A]\nk=v\n[B]", "[A]\r\nk=v\r\n\r\n[B]\r\n"},
        {"repeated sections merged", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[A]\r\nz=3\r\n",
         "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"comments, blank lines and line ends normalised", ";top\r\n\r\n\r\n[A]\rk=v\r\n;c\n\n\n[B]\r\nx=\r\n\r\n",
         "[A]\r\nk=v\r\n\r\n[B]\r\nx=\r\n"},
        {"bytes verbatim", "[a=b]\r\n k = v=w \r\n", "[a=b]\r\n k = v=w \r\n"},
    };
    // Each row loads a file, saves it to the same path and reads back the bytes.
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("doc.ini");
        WriteFile(path, row.file);
        bool ok = false;
        IniManager manager(path, ok, false);
        ASSERT_TRUE(ok) << row.name;
        // In "key then empty section", LF line ends and a header with no line end become
        // "[A]\r\nk=v\r\n\r\n[B]\r\n", with CRLF throughout and one empty line between sections.
        EXPECT_TRUE(manager.Save()) << row.name;
        EXPECT_EQ(row.saved, ReadFile(path)) << row.name;
    }
}

// The document operations, one after another on one document.
TEST(IniManagerTest, ChangesTheDocument)
{
    // The steps below all run on this one manager in table order, and each expected document
    // includes the effects of every earlier step, so rows cannot be reordered or removed
    // independently.
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, "[A]\r\nk=1\r\nm=2\r\n");
    bool ok = false;
    IniManager manager(path, ok, false);
    ASSERT_TRUE(ok);

    struct
    {
        char const* name;
        // The step returns the operation's own result. The RemoveKey rows return true themselves,
        // so only their effect on the document is checked.
        std::function<bool()> step;
        bool result;
        char const* document;
    } const steps[] = {
        {"add existing section", [&] { return manager.AddSection("A"); }, true, "[A] k=1 m=2"},
        {"add empty name", [&] { return manager.AddSection(""); }, false, "[A] k=1 m=2"},
        {"add section", [&] { return manager.AddSection("B"); }, true, "[A] k=1 m=2 [B]"},
        {"names are case-sensitive", [&] { return manager.AddSection("a"); }, true, "[A] k=1 m=2 [B] [a]"},
        {"existing key, no overwrite", [&] { return manager.SetValue("A", "k", "9", false); }, false,
         "[A] k=1 m=2 [B] [a]"},
        {"existing key, overwrite", [&] { return manager.SetValue("A", "k", "9", true); }, true, "[A] k=9 m=2 [B] [a]"},
        {"new key goes last", [&] { return manager.SetValue("A", "n", "3", false); }, true, "[A] k=9 m=2 n=3 [B] [a]"},
        {"missing section is appended", [&] { return manager.SetValue("C", "x", "", false); }, true,
         "[A] k=9 m=2 n=3 [B] [a] [C] x="},
        {"missing section with empty name", [&] { return manager.SetValue("", "x", "1", true); }, false,
         "[A] k=9 m=2 n=3 [B] [a] [C] x="},
        {"remove key",
         [&] {
             // Removing m drops it and keeps the order of the remaining keys k and n.
             manager.RemoveKey("A", "m");
             return true;
         },
         true, "[A] k=9 n=3 [B] [a] [C] x="},
        {"remove missing key",
         [&] {
             // Removing the same key again leaves the document as it is.
             manager.RemoveKey("A", "m");
             return true;
         },
         true, "[A] k=9 n=3 [B] [a] [C] x="},
        {"remove key of missing section",
         [&] {
             // Naming a section that does not exist neither fails nor creates it.
             manager.RemoveKey("Z", "k");
             return true;
         },
         true, "[A] k=9 n=3 [B] [a] [C] x="},
    };
    for (auto const& row : steps) {
        EXPECT_EQ(row.result, row.step()) << row.name;
        EXPECT_EQ(row.document, DocumentText(manager)) << row.name;
    }
    // Every edit above stays in memory; the file still holds the bytes it was loaded from.
    EXPECT_EQ("[A]\r\nk=1\r\nm=2\r\n", ReadFile(path)) << "nothing is written before Save";
}

TEST(IniManagerTest, ReadsValuesAndEntries)
{
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, "[A]\r\nk=1\r\nm=\r\n[B]\r\n");
    bool ok = false;
    IniManager manager(path, ok, false);
    ASSERT_TRUE(ok);

    struct
    {
        char const* section;
        char const* key;
        bool found;
        // "-" is prefilled before each lookup; a lookup that finds nothing must leave the output
        // string as it was.
        char const* value; // "-": unchanged
    } const values[] = {
        {"A", "k", true, "1"},  {"A", "m", true, ""},   {"A", "K", false, "-"},
        {"B", "k", false, "-"}, {"Z", "k", false, "-"},
    };
    for (auto const& row : values) {
        std::string value = "-";
        EXPECT_EQ(row.found, manager.GetValue(row.section, row.key, value)) << row.section << "/" << row.key;
        EXPECT_EQ(row.value, value) << row.section << "/" << row.key;
    }

    ok = false;
    // The returned pointers point into the manager's own entries in file order, so writing through
    // one changes the document, as the next lines show.
    std::vector<IniEntry*> entries = manager.GetSectionEntries("A", ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("k", entries[0]->key);
    EXPECT_EQ("m", entries[1]->key);
    entries[0]->value = "changed"; // the entries are the document's own
    EXPECT_EQ("[A] k=changed m= [B]", DocumentText(manager));

    ok = false;
    // An existing section with no keys gives an empty list but still sets the flag.
    EXPECT_TRUE(manager.GetSectionEntries("B", ok).empty());
    EXPECT_TRUE(ok);
    // The flag is preset to true so that the lookup of a missing name ("b" differs from "B" in
    // case) proves it clears the flag.
    ok = true;
    EXPECT_TRUE(manager.GetSectionEntries("b", ok).empty());
    EXPECT_FALSE(ok);
}

// A loaded entry refers to the file's text; whatever leaves the document (a
// copy, an entry taken out of its section, a value given new bytes, also a
// part of its own) holds its own bytes and stays readable after the document
// is gone.
TEST(IniManagerTest, EntriesThatLeaveTheDocumentOutliveIt)
{
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, "[A]\r\nalice=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\nbob=BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\r\n"
                    "carol=CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\r\n");
    std::vector<IniEntry> kept;
    {
        bool ok = false;
        // The manager lives in a unique_ptr inside this block, so the document and the file text
        // it was loaded from are gone before the kept entries are read below.
        auto manager = std::make_unique<IniManager>(path, ok, false);
        ASSERT_TRUE(ok);
        Vyr::Ini::IniSection& section = *manager->GetSections().front();
        kept.push_back(section.entries[0]); // a copy of an entry as loaded
        // Take(1) removes bob from the section and returns it, so carol moves to index 1 for the
        // next lines.
        kept.push_back(section.Take(1));    // an entry taken out
        Vyr::Ini::EntryText& value = section.entries[1].value;
        value = "changed-value";                   // carol, given new bytes
        // "changed-" is eight characters, so the substring is "value", a view into the value's own
        // bytes assigned back to that same value.
        value = std::string_view(value).substr(8); // and a part of its own bytes
        kept.push_back(section.entries[1]);
        EXPECT_EQ("[A] alice=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA carol=value", DocumentText(*manager));
    }
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ("alice=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", kept[0].key + "=" + kept[0].value);
    EXPECT_EQ("bob=BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", kept[1].key + "=" + kept[1].value);
    EXPECT_EQ("carol=value", kept[2].key + "=" + kept[2].value);
}

// Each case loads "[A] k=1", makes unsaved edits (k=2 and a new section N), changes the file on
// disk, then reloads. A successful reload replaces the document with the file's contents, while a
// failed one keeps the edited document.
TEST(IniManagerTest, ReloadReplacesTheDocumentOrKeepsIt)
{
    struct
    {
        char const* name;
        std::function<void(std::string const& path)> changeFile; // after the load
        bool reloaded;
        char const* document;
    } const cases[] = {
        {"unchanged file drops unsaved changes", [](std::string const&) {}, true, "[A] k=1"},
        {"changed file", [](std::string const& path) { WriteFile(path, "[B]\r\nx=2\r\n"); }, true, "[B] x=2"},
        {"empty file", [](std::string const& path) { WriteFile(path, ""); }, true, ""},
        {"file vanished", [](std::string const& path) { ::unlink(path.c_str()); }, false, "[A] k=2 [N] n=3"},
        {"structure error", [](std::string const& path) { WriteFile(path, "[B]\r\nx=2\r\nbad\r\n"); }, false,
         "[A] k=2 [N] n=3"},
        {"key twice in a section", [](std::string const& path) { WriteFile(path, "[B]\r\nx=1\r\nx=2\r\n"); }, false,
         "[A] k=2 [N] n=3"},
    };
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("doc.ini");
        WriteFile(path, "[A]\r\nk=1\r\n");
        bool ok = false;
        IniManager manager(path, ok, false);
        ASSERT_TRUE(ok) << row.name;
        manager.SetValue("A", "k", "2", true);
        manager.SetValue("N", "n", "3", true);
        row.changeFile(path);
        // Failing reloads write messages to stderr; they are captured so they stay out of the test
        // output, and they are not checked here.
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.reloaded, manager.Reload()) << row.name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(row.document, DocumentText(manager)) << row.name;
    }
}

TEST(IniManagerTest, FailedSaveKeepsTheChangesInMemory)
{
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    WriteFile(path, "[A]\r\nk=1\r\n");
    bool ok = false;
    IniManager manager(path, ok, false);
    ASSERT_TRUE(ok);
    manager.SetValue("A", "k", "2", true);
    // The path now names a directory, which cannot be written as a file.
    ASSERT_EQ(0, ::unlink(path.c_str()));
    // After the unlink the same path names a directory, so Save must fail.
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(manager.Save());
    EXPECT_EQ("Cannot write file '" + path + "': it was replaced by a directory while in use.\n",
              testing::internal::GetCapturedStderr());
    // The failed save leaves the in-memory edit in place.
    EXPECT_EQ("[A] k=2", DocumentText(manager));
    // The listing shows only the directory, so the save left no temporary file beside it.
    EXPECT_EQ("doc.ini", VyrTest::ListDirectory(dir.Path()));
}

} // namespace
