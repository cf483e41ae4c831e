// The document's load takes the whole file in one pass and checks the keys
// afterwards; it must build the document that the stream reader's items
// build one by one, give the same result and print the same diagnostics, for
// every text and under both rules for a repeated key. A load adds to what the
// document holds, and its keys meet those held.
#include "VyrOpcUaAuth/ini/IniManager.h"
#include "VyrOpcUaAuth/ini/IniReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using Vyr::Ini::IniEntry;
using Vyr::Ini::IniManager;
using Vyr::Ini::IniSection;
using VyrTest::TempDir;
using VyrTest::WriteFile;

class Manager : public IniManager
{
public:
    Manager(std::string const& file, bool& ok, bool overwrite_)
        : IniManager(file, ok, overwrite_), overwrite(overwrite_)
    {
    }

    // Loads the file again item by item through the stream reader, which
    // reads 200 bytes at a time: each header through AddSection, each key
    // line through SetValue, up to the first refusal; a key twice in a
    // section is said with the line the reader has reached.
    bool LoadItemByItem()
    {
        MutableSections().clear();
        bool ok = false;
        Vyr::Ini::IniReader reader(GetPath(), ok);
        std::string section;
        std::string key;
        std::string value;
        bool gotSection = false;
        bool gotKey = false;
        while (ok && reader.ReadItem(ok, key, value, section, gotSection, gotKey)) {
            if (!gotKey) {
                ok = AddSection(section);
            } else if (!SetValue(section, key, value, overwrite)) {
                ok = false;
                std::string found;
                if (IsSectionAllowed(section) && GetValue(section, key, found))
                    std::fprintf(stderr, "Repeated key in INI file '%s' on line %d.\n", GetPath().c_str(),
                                 reader.LineNumber() - 1);
            }
        }
        return ok;
    }

    // Adds the file's sections and entries to the document as it stands.
    bool ReadMore() { return Read(); }

private:
    bool const overwrite;
};

std::string Document(IniManager const& manager)
{
    std::string text;
    for (auto const& section : manager.GetSections()) {
        text += "[" + section->name + "]";
        for (IniEntry const& entry : section->entries)
            text += " " + entry.key + "=" + entry.value.substr(0, 20) + "/" + std::to_string(entry.value.size());
        text += "\n";
    }
    return text;
}

std::string Users(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "user" + std::to_string(i) + "=ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\r\n";
    return text;
}

// Text that puts `tail` at byte `offset`, after key lines and a filler line.
std::string At(std::size_t offset, std::string const& tail)
{
    std::string text = "[A]\r\n";
    text += "pad=" + std::string(offset - text.size() - 4 - 2, 'p') + "\r\n";
    return text + tail;
}

TEST(LoadPathsTest, OnePassAndItemByItemAgree)
{
    constexpr std::size_t kBlock = 64 * 1024;
    // The one pass gathers whole pieces of 200 bytes up to a block: its first
    // gathering ends here.
    constexpr std::size_t kFirstGathered = (kBlock + 199) / 200 * 200;
    struct Row
    {
        char const* name;
        std::string text;
        bool ok; // of the load that refuses a repeated key
    };
    Row const rows[] = {
        {"empty file", "", true},
        {"CR LF, LF, comments, empty lines", "; c\r\n[A]\r\nk=v\n\r\n[B]\nx = y \r\n;[C]\n", true},
        {"last line without a line end", "[A]\r\nk=v\r\nlast=1", true},
        {"header as the last line", "[A]\r\nk=v\r\n[B]", true},
        {"CR LF split between two blocks", At(kBlock - 1, "\r\nk=v\r\n"), true},
        {"line end right at a block's end", At(kBlock, "k=v\r\n"), true},
        {"key line of three blocks", "[A]\r\nlong=" + std::string(3 * kBlock + 7, 'x') + "\r\nk=v\r\n", true},
        {"headers repeated among many sections",
         "[A]\r\n" + Users(0, 3) + "[B]\r\n" + Users(0, 2) + "[A]\r\n" + Users(3, 2) + "[B]\r\n", true},
        {"same key in different sections", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", true},
        {"key twice, far apart", "[A]\r\n" + Users(0, 5000) + "[B]\r\nz=1\r\n[A]\r\nuser17=again\r\n[C]\r\n", false},
        {"key twice, then an invalid line", "[A]\r\nk=1\r\nk=2\r\nbroken\r\n", false},
        {"key before any header", "k=v\r\n[A]\r\n", false},
        {"empty section name", "[A]\r\nk=v\r\n[]\r\nx=y\r\n", false},
        {"invalid line", "[A]\r\nk=v\r\nbroken\r\nx=y\r\n", false},
        {"lone CR ends a line", "[A]\rk=v\rx=y\r", true},
        {"lone CR inside a key line", "[A]\r\nk=v\rw\r\n", false},
        {"CR CR LF", "[A]\r\nk=v\r\r\nx=y\r\n", true},
        {"CR LF split where the first gathering ends", At(kFirstGathered - 1, "\r\nk=v\r\n"), true},
        {"lone CR where the first gathering ends", At(kFirstGathered - 1, "\rk=v\rx=y"), true},
        {"lone CR as the last byte of the file", "[A]\r\nk=v\r", true},
        {"NUL in a comment", "[A]\r\n;" + std::string(1, '\0') + "\r\nk=v\r\n", false},
        {"NUL in a value", "[A]\r\nk=v" + std::string(1, '\0') + "\r\n", false},
        // The reader hands a header over alone when the line after it is not
        // yet read whole: the header is then taken before that line fails.
        {"refused header, invalid line read with it", "[A]\r\nk=v\r\n[]\r\nbroken\r\n", false},
        {"refused header, invalid last line without a line end", "[A]\r\nk=v\r\n[]\r\nbroken", false},
        {"allowed header, invalid last line without a line end", "[A]\r\nk=v\r\n[B]\r\nbroken", false},
        {"refused header, invalid line longer than a read", "[A]\r\n[]\r\n" + std::string(300, 'b') + "\r\n", false},
        {"refused header, a long comment, then an invalid line",
         "[A]\r\n[]\r\n;" + std::string(300, 'c') + "\r\nbroken\r\n", false},
        {"invalid line ending in the header's read", At(188, "[]\r\nbroken\r\nx=y\r\n"), false},
        {"invalid line ending in the next read", At(190, "[]\r\nbroken\r\nx=y\r\n"), false},
        {"header's CR the last byte of a read", At(197, "[]\r\nbroken\r\n"), false},
        // The reader's reads of 200 bytes do not cross the file's blocks of
        // 64 KiB: the last read of the first block ends at its end.
        {"invalid line past the end of the first block", At(65400, "[]\r\n" + std::string(150, 'b') + "\r\n"), false},
        {"invalid line within the first read of the second block", At(65536, "[]\r\n" + std::string(150, 'b') + "\r\n"),
         false},
    };
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    for (Row const& row : rows) {
        WriteFile(path, row.text);
        for (bool overwrite : {false, true}) {
            std::string const what = std::string(row.name) + (overwrite ? ", overwriting" : ", refusing repeats");
            bool onePassOk = false;
            testing::internal::CaptureStderr();
            Manager manager(path, onePassOk, overwrite);
            std::string const onePassErrors = testing::internal::GetCapturedStderr();
            std::string const onePass = Document(manager);

            testing::internal::CaptureStderr();
            bool const itemOk = manager.LoadItemByItem();
            std::string const itemErrors = testing::internal::GetCapturedStderr();

            EXPECT_EQ(onePassOk, itemOk) << what;
            EXPECT_EQ(onePass, Document(manager)) << what;
            EXPECT_EQ(onePassErrors, itemErrors) << what;
            if (!overwrite) {
                EXPECT_EQ(onePassOk, row.ok) << what;
            }
        }
    }
}

// A load into a document that holds sections (from an earlier file, or added
// by SetValue) puts the file's keys beside theirs: a key that a section holds
// already fails the load as a repeated key, and the document keeps what it
// held and what came before the failing line; with overwriting, the file's
// value replaces it. Every key is then found by its section's index.
TEST(LoadPathsTest, LoadIntoADocumentThatHoldsSections)
{
    std::string const longer(40, 'x');
    struct Row
    {
        char const* name;
        std::string text;
        bool overwrite;
        bool ok;
        std::string errors; // with PATH for the file's path
        std::string document;
    } const rows[] = {
        {"a key held from the earlier file", "[A]\r\nk=" + longer + "\r\n", false, false,
         "Repeated key in INI file 'PATH' on line 2.\n", "[A] k=1/1\n[S] s=1/1\n"},
        {"a key of a section added by SetValue", "[S]\r\ns=2\r\n", false, false,
         "Repeated key in INI file 'PATH' on line 2.\n", "[A] k=1/1\n[S] s=1/1\n"},
        {"new keys join, new sections follow", "[A]\r\nj=2\r\n[B]\r\nb=3\r\n[S]\r\nt=4\r\n", false, true, "",
         "[A] k=1/1 j=2/1\n[S] s=1/1 t=4/1\n[B] b=3/1\n"},
        {"a key twice in the file after one added", "[A]\r\nj=2\r\nj=3\r\n", false, false,
         "Repeated key in INI file 'PATH' on line 3.\n", "[A] k=1/1 j=2/1\n[S] s=1/1\n"},
        {"a key held, after the same key in two new sections",
         "[S]\r\nt=4\r\n[B]\r\nz=1\r\n[C]\r\nz=1\r\n[A]\r\nk=2\r\n", false, false,
         "Repeated key in INI file 'PATH' on line 8.\n", "[A] k=1/1\n[S] s=1/1 t=4/1\n[B] z=1/1\n[C] z=1/1\n"},
        {"a key held, overwritten", "[A]\r\nk=" + longer + "\r\nj=2\r\n", true, true, "",
         "[A] k=xxxxxxxxxxxxxxxxxxxx/40 j=2/1\n[S] s=1/1\n"},
    };
    TempDir dir;
    std::string const path = dir.File("doc.ini");
    for (Row const& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(path, "[A]\r\nk=1\r\n");
        bool ok = false;
        Manager manager(path, ok, row.overwrite);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(manager.SetValue("S", "s", "1", false));
        WriteFile(path, row.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.ok, manager.ReadMore());
        std::string errors = row.errors;
        if (std::size_t const at = errors.find("PATH"); at != std::string::npos)
            errors.replace(at, 4, path);
        EXPECT_EQ(errors, testing::internal::GetCapturedStderr());
        EXPECT_EQ(row.document, Document(manager));
        for (auto const& section : manager.GetSections()) {
            for (IniEntry const& entry : section->entries) {
                std::string value;
                EXPECT_TRUE(manager.GetValue(section->name, entry.key, value)) << std::string(entry.key);
                EXPECT_EQ(std::string(entry.value), value) << std::string(entry.key);
            }
        }
    }
}

} // namespace
