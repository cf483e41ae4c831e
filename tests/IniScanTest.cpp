// When two keys' fingerprints agree, the scan of a file read block by block
// reads it a second time to compare those keys. A program that takes no lock
// may have changed the file in place in between: the scan then fails as a
// read failure, whatever the new text holds.

#include "ini/IniScan.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using Vyr::FileIdentity;
using Vyr::FileLocation;
using Vyr::FileProblem;
using Vyr::Ini::IniScan;
using Vyr::Ini::LineSpan;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// Takes every line; at the last key line, writes `replacement` over the file
// in place, as an editor that truncates and rewrites does.
struct RewritingSink : Vyr::Ini::ScanSink
{
    std::string path;
    std::string replacement;
    int keysBeforeRewrite = 0;

    bool Section(std::size_t, std::string_view, bool, LineSpan const&) { return true; }
    bool Key(std::size_t, std::string_view, std::string_view, LineSpan const&)
    {
        if (--keysBeforeRewrite == 0)
            WriteFile(path, replacement);
        return true;
    }
};

TEST(IniScanTest, FileChangedInPlaceBeforeTheSecondReadingFailsTheScan)
{
    // The same key in two sections: the fingerprints agree.
    std::string const original = "[A]\nk=1\n[B]\nk=2\n";
    struct
    {
        char const* name;
        std::string replacement;
    } const rows[] = {
        {"a header the first reading never met", "[A]\nk=1\n[C]\nk=2\n"},
        {"a key before any header", "k=2\n[A]\nk=1\n"},
        {"both keys in one section", "[A]\nk=1\nk=2\n"},
        {"the sections swapped", "[B]\nk=11\n[A]\nk=2\n"},
        {"the key in one section only", "[A]\nk=1\n[B]\nj=22\n"},
    };
    for (auto const& row : rows) {
        TempDir dir;
        std::string const path = dir.File("users.ini");
        WriteFile(path, original);
        FileLocation location;
        FileProblem problem;
        ASSERT_TRUE(FileLocation::Resolve(path, location, problem)) << row.name;
        RewritingSink sink;
        sink.path = path;
        sink.replacement = row.replacement;
        sink.keysBeforeRewrite = 2;
        IniScan::Rules rules;
        rules.allowed = [](std::string const& name) { return !name.empty(); };
        IniScan scan;
        testing::internal::CaptureStderr();
        IniScan::Outcome const outcome = scan.Run(location, FileIdentity(), path, rules, sink);
        std::string const diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(IniScan::Outcome::Failed, outcome) << row.name;
        EXPECT_TRUE(scan.ScannedTwice()) << row.name;
        EXPECT_EQ("Cannot read file '" + path + "': it was replaced by another file while in use.\n", diagnostics)
            << row.name;
        EXPECT_EQ(row.replacement, ReadFile(path)) << row.name;
    }
}

} // namespace
