// Lines read block by block (LineStream) against the split of the whole text
// that the one-pass load makes: the same lines, whatever the size of a block
// and wherever a line end falls, a CR LF cut in two included.
#include "ini/LineStream.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vyr::Ini::FindLineEnd;
using Vyr::Ini::LineEndLength;
using VyrTest::TempDir;

std::vector<std::string> SplitWhole(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t const end = FindLineEnd(text.data(), start, text.size());
        bool undecided = false;
        std::size_t const next =
            end == text.size() ? end : end + LineEndLength(text.data(), end, text.size(), undecided);
        lines.push_back(text.substr(start, end - start));
        start = next;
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
    ok = stream.ForEachLine(file, [&lines](char const* line, std::size_t length) {
        lines.emplace_back(line, length);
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
    };
    TempDir dir;
    std::string const path = dir.File("lines");
    for (std::string const& text : texts) {
        VyrTest::WriteFile(path, text);
        for (std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                                      std::size_t{7}, std::size_t{64}, Vyr::Ini::LineStream::kBlockSize}) {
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
    EXPECT_FALSE(stream.ForEachLine(file, [&lines](char const* line, std::size_t length) {
        lines.emplace_back(line, length);
        return lines.size() < 2;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

} // namespace
