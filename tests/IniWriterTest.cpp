#include "VyrOpcUaAuth/ini/IniWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>

namespace {

using Vyr::Ini::IniWriter;
using VyrTest::ReadFile;
using VyrTest::TempDir;
using VyrTest::WriteFile;

// Text of `length` bytes that shows where every byte went: "0123456789012...".
std::string Digits(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('0' + i % 10);
    return text;
}

TEST(IniWriterTest, BytesOfEveryLineKind)
{
    struct
    {
        char const* name;
        std::function<void(IniWriter&)> write;
        std::string expected;
    } const cases[] = {
        {"section", [](IniWriter& w) { w.WriteSection("ADMIN"); }, "[ADMIN]\r\n"},
        {"empty section name", [](IniWriter& w) { w.WriteSection(""); }, "[]\r\n"},
        {"key", [](IniWriter& w) { w.WriteKey("user", "secret"); }, "user=secret\r\n"},
        {"key with empty value", [](IniWriter& w) { w.WriteKey("user", ""); }, "user=\r\n"},
        {"empty key and value", [](IniWriter& w) { w.WriteKey("", ""); }, "=\r\n"},
        {"comment", [](IniWriter& w) { w.WriteComment(" note"); }, "; note\r\n"},
        {"blank line", [](IniWriter& w) { w.WriteBlankLine(); }, "\r\n"},
        {"plain line", [](IniWriter& w) { w.WriteLine("a b"); }, "a b\r\n"},
        {"empty plain line", [](IniWriter& w) { w.WriteLine(""); }, "\r\n"},
        // Nothing is quoted, escaped, trimmed or checked.
        {"verbatim bytes", [](IniWriter& w) { w.WriteKey(" k=x ", " v;\xE9 "); }, " k=x = v;\xE9 \r\n"},
        {"line end inside a value", [](IniWriter& w) { w.WriteKey("k", "a\nb"); }, "k=a\nb\r\n"},
        {"NUL inside a value",
         [](IniWriter& w) { w.WriteKey("k", std::string("a\0b", 3)); },
         std::string("k=a\0b\r\n", 7)},
        // Lines longer than one 200-byte piece arrive whole and in order.
        {"198 bytes, one piece", [](IniWriter& w) { w.WriteLine(Digits(198)); }, Digits(198) + "\r\n"},
        {"199 bytes, two pieces", [](IniWriter& w) { w.WriteLine(Digits(199)); }, Digits(199) + "\r\n"},
        {"448 bytes, three pieces", [](IniWriter& w) { w.WriteLine(Digits(448)); }, Digits(448) + "\r\n"},
        {"long key and value",
         [](IniWriter& w) { w.WriteKey(Digits(150), Digits(300)); },
         Digits(150) + "=" + Digits(300) + "\r\n"},
        {"sequence",
         [](IniWriter& w) {
             w.WriteComment("c");
             w.WriteSection("A");
             w.WriteKey("k", "v");
             w.WriteBlankLine();
             w.WriteSection("B");
         },
         ";c\r\n[A]\r\nk=v\r\n\r\n[B]\r\n"},
        {"nothing", [](IniWriter&) {}, ""},
    };
    TempDir dir;
    for (auto const& row : cases) {
        std::string const path = dir.File("out.ini");
        WriteFile(path, "old content that must disappear\r\n");
        bool ok = false;
        IniWriter writer(path, ok);
        ASSERT_TRUE(ok) << row.name;
        row.write(writer);
        EXPECT_TRUE(writer.Close()) << row.name;
        EXPECT_EQ(row.expected, ReadFile(path)) << row.name;
    }
}

// Construct, write, then Close() or just destroy: the lines take the file's
// place when nothing failed, and never after a failed write or while an
// exception passes. A file that cannot be created fails the open, and the
// open creates nothing.
TEST(IniWriterTest, ConstructWriteDestroy)
{
    enum class End { Close, Destroy, Throw };
    struct Row
    {
        char const* name;
        char const* file;           // relative to the directory; "missing/x.ini" lies in no directory
        bool exists;                // the file holds "[OLD]" first
        std::size_t valueBytes;     // the one key line's value
        rlim_t sizeLimit;           // a file-size limit for the writer, 0 for none
        End end;
        bool opens;
        std::string expected;       // the file's content afterwards; "" when there is no file
        std::string diagnostics;    // '@' stands for the path
        std::string listing;        // the directory afterwards
    };
    std::string const old = "[OLD]\r\n";
    std::string const small = "[NEW]\r\nk=" + Digits(10) + "\r\n";
    Row const rows[] = {
        {"close", "out.ini", true, 10, 0, End::Close, true, small, "", "out.ini"},
        {"destroy without close", "out.ini", true, 10, 0, End::Destroy, true, small, "", "out.ini"},
        {"destroy, new file", "out.ini", false, 10, 0, End::Destroy, true, small, "", "out.ini"},
        {"exception passes", "out.ini", true, 10, 0, End::Throw, true, old, "", "out.ini"},
        {"exception passes, new file", "out.ini", false, 10, 0, End::Throw, true, "", "", ""},
        // The limit stops the content while it is written, before the end.
        {"failed write, destroy", "out.ini", true, 200000, 100000, End::Destroy, true, old,
         "Cannot write file '@': File too large.\n", "out.ini"},
        {"failed write, close", "out.ini", true, 200000, 100000, End::Close, true, old,
         "Cannot write file '@': File too large.\n", "out.ini"},
        {"missing directory", "missing/x.ini", false, 10, 0, End::Destroy, false, "",
         "Missing configuration file '@'.\n", ""},
        {"directory", "sub", false, 10, 0, End::Destroy, false, "",
         "Cannot write file '@': it is a directory, not a regular file.\n", "sub"},
    };
    for (Row const& row : rows) {
        TempDir dir;
        std::string const path = dir.File(row.file);
        if (row.exists)
            WriteFile(path, old);
        if (std::string(row.file) == "sub") {
            ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
        }
        VyrTest::ChildOutcome const outcome = VyrTest::RunInChild([&] {
            if (row.sizeLimit != 0) {
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit const limit = {row.sizeLimit, row.sizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return 3;
            }
            bool ok = false;
            try {
                IniWriter writer(path, ok);
                if (ok) {
                    writer.WriteSection("NEW");
                    writer.WriteKey("k", Digits(row.valueBytes));
                    if (row.end == End::Close)
                        writer.Close();
                    if (row.end == End::Throw)
                        throw std::runtime_error("stop");
                }
            } catch (std::runtime_error const&) {
            }
            return ok ? 0 : 1;
        });
        EXPECT_EQ(outcome.status, row.opens ? 0 : 1) << row.name;
        std::string diagnostics = row.diagnostics;
        if (std::size_t const at = diagnostics.find('@'); at != std::string::npos)
            diagnostics.replace(at, 1, path);
        EXPECT_EQ(outcome.err, diagnostics) << row.name;
        struct stat status;
        if (row.expected.empty()) {
            EXPECT_TRUE(::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                << row.name << ": a file was created";
        } else {
            EXPECT_EQ(ReadFile(path), row.expected) << row.name;
        }
        EXPECT_EQ(VyrTest::ListDirectory(dir.Path()), row.listing) << row.name;
    }
}

} // namespace
