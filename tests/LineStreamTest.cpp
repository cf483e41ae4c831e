// Lines read block by block (LineStream) against the split of the whole text
// that the one-pass load makes: the same lines, whatever the size of a block
// and wherever a line end falls, a CR LF cut in two included; and each line
// classified from what the line split noted on its way (LineFacts) exactly as
// from its bytes.
#include "ini/LineStream.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Vyr::Ini::FindLineEnd;
using Vyr::Ini::LineEndLength;
using Vyr::Ini::LineFacts;
using Vyr::Ini::ParsedLine;
using VyrTest::TempDir;

// A line, its line end's length and what it is: "<text>|<end>|<kind> <name or key>=<value>".
std::string Described(std::string_view line, std::size_t endLength, ParsedLine const& parsed)
{
    std::string const what = parsed.kind == Vyr::Ini::LineKind::Header ? std::string(parsed.name)
                                                                         : std::string(parsed.key) + "=" +
                                                                               std::string(parsed.value);
    return std::string(line) + "|" + std::to_string(endLength) + "|" + std::to_string(static_cast<int>(parsed.kind)) +
           " " + what;
}

std::vector<std::string> SplitWhole(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t const end = FindLineEnd(text.data(), start, text.size());
        bool undecided = false;
        std::size_t const endLength = end == text.size() ? 0 : LineEndLength(text.data(), end, text.size(), undecided);
        lines.push_back(Described(std::string_view(text).substr(start, end - start), endLength,
                                  Vyr::Ini::ParseLine(text.data() + start, end - start)));
        start = end + endLength;
    }
    return lines;
}

std::vector<std::string> ReadInBlocks(std::string const& path, std::size_t blockSize, bool& ok)
{
    std::vector<std::string> lines;
    Vyr::OSFile file(path.c_str());
    ok = file.Open(Vyr::OSFileRead, Vyr::OSFileOpenExisting);
    if (!ok)
        return lines;
    Vyr::Ini::LineStream stream(blockSize);
    ok = stream.ForEachLine(file, [&lines](char const* line, std::size_t length, LineFacts const& facts) {
        lines.push_back(Described(std::string_view(line, length), facts.endLength,
                                  Vyr::Ini::ParseLine(line, length, facts)));
        return true;
    });
    return lines;
}

TEST(LineStreamTest, SplitsAsTheWholeText)
{
    std::string const texts[] = {
        "",
        "\n",
        "\r",
        "\r\n",
        "a=b",
        "[ADMIN]\r\nuser=AAAA\r\n\r\n[GUEST]\r\nguest=BBBB\r\n",
        "one\ntwo\rthree\r\nfour\r\r\nfive\n\rsix",
        "ends with CR\r",
        "ends with CR CR\r\r",
        "\r\n\r\n\n\n\r\r",
        std::string(40, 'x') + "\r\n" + std::string(3, 'y') + "\r" + std::string(17, 'z'),
        // Keys, headers, comments and NUL bytes on both sides of 16-byte
        // stretches and of the line end.
        "user0000001=ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n[OPERATOR]\r\n;a=b\r\n" + std::string(31, 'k') + "=v=w\n",
        std::string(15, 'k') + "=" + std::string(16, 'v') + "\r\n" + std::string(16, 'k') + "=\r" +
            std::string(17, 'k') + "\n=no key line\r\n",
        std::string("a=b\0c\r\n", 7) + std::string(20, 'x') + std::string("\0=\n", 3) + "y=z" +
            std::string("\r\0\0=", 4) + std::string(40, 'q') + std::string("\0", 1),
        "[" + std::string(30, 'S') + "]\r\n[=]\r\n[]\r\n" + std::string(18, 'n') + "\r\n",
        // The split looks at sixteen bytes at once: a CR LF and an '=' on
        // both sides of such a step's edge, a NUL right after a line end,
        // lines longer than several steps, a text that ends at an edge, and
        // control characters that the split must pass over.
        std::string(62, 'k') + "=\r\nv=w\r\n" + std::string(56, 'k') + "\r\n=x\n",
        std::string(63, 'k') + "\r\n=x" + std::string(60, 'y') + "=\r" + std::string(64, 'k') + "=\n",
        std::string(64, 'a') + "=b\n" + std::string(61, 'c') + "=" + std::string(200, 'v') + "\r\n",
        "x\n" + std::string("\0=y\r\n\0", 7) + std::string(70, 'q') + "\r\n" + std::string(130, 'n'),
        "a\tb=c\x0b\x0c\x01\r\n\x0e=\x0d" + std::string(60, '\t') + "\x0c=\x01\n" + std::string(3, '\x0b') + "[s]\r\n",
        std::string(63, 'z') + "\r",
        std::string(64, '=') + std::string(64, 'z') + "\r\n" + std::string(64, 'z'),
    };
    TempDir dir;
    std::string const path = dir.File("lines");
    for (std::string const& text : texts) {
        VyrTest::WriteFile(path, text);
        for (std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                                      std::size_t{7}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                      Vyr::Ini::LineStream::kBlockSize}) {
            bool ok = false;
            EXPECT_EQ(ReadInBlocks(path, blockSize, ok), SplitWhole(text)) << "block " << blockSize << ": " << text;
            EXPECT_TRUE(ok);
        }
    }
}

TEST(LineStreamTest, StopsWhenTold)
{
    TempDir dir;
    std::string const path = dir.File("lines");
    VyrTest::WriteFile(path, "a\nb\nc\n");
    Vyr::OSFile file(path.c_str());
    ASSERT_TRUE(file.Open(Vyr::OSFileRead, Vyr::OSFileOpenExisting));
    std::vector<std::string> lines;
    Vyr::Ini::LineStream stream(2);
    EXPECT_FALSE(stream.ForEachLine(file, [&lines](char const* line, std::size_t length, LineFacts const&) {
        lines.emplace_back(line, length);
        return lines.size() < 2;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

} // namespace
