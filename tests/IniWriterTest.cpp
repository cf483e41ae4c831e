#include "VyrOpcUaAuth/ini/IniWriter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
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

TEST(IniWriterTest, NothingChangesUntilClose)
{
    TempDir dir;
    std::string const path = dir.File("out.ini");
    WriteFile(path, "[OLD]\r\n");
    {
        bool ok = false;
        IniWriter writer(path, ok);
        ASSERT_TRUE(ok);
        writer.WriteSection("NEW");
        EXPECT_EQ("[OLD]\r\n", ReadFile(path));
        // Destroyed without Close: the lines are discarded.
    }
    EXPECT_EQ("[OLD]\r\n", ReadFile(path));
    EXPECT_EQ("out.ini", VyrTest::ListDirectory(dir.Path()));
}

TEST(IniWriterTest, CreatesAMissingFile)
{
    TempDir dir;
    std::string const path = dir.File("new.ini");
    bool ok = false;
    IniWriter writer(path, ok);
    ASSERT_TRUE(ok);
    writer.WriteSection("A");
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ("[A]\r\n", ReadFile(path));
    EXPECT_EQ("new.ini", VyrTest::ListDirectory(dir.Path()));
}

TEST(IniWriterTest, OpenFailureIsReported)
{
    TempDir dir;
    std::string const path = dir.File("sub");
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
    testing::internal::CaptureStderr();
    bool ok = true;
    {
        IniWriter writer(path, ok);
        EXPECT_FALSE(writer.Close());
    }
    EXPECT_EQ("Missing configuration file '" + path + "'.\n", testing::internal::GetCapturedStderr());
    EXPECT_FALSE(ok);
}

} // namespace
