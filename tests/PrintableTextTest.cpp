#include "platform/PrintableText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase
{
    char const* name;
    std::string raw;
    std::string printed;
};

TEST(PrintableText, ControlBytesEscapedEverythingElseKept)
{
    EscapeCase const cases[] = {
        {"plain name", "alice", "alice"},
        {"empty", "", ""},
        {"backslash and UTF-8 kept", "a\\b\xc3\xa4", "a\\b\xc3\xa4"},
        {"terminal title", "x\033]0;pwned\007", "x\\x1b]0;pwned\\x07"},
        {"clear screen", "\033[2J", "\\x1b[2J"},
        {"TAB, DEL, SOH", "a\tb\x7f\x01", "a\\x09b\\x7f\\x01"},
        {"NUL, CR, LF, 0x1f", std::string("\0\r\n\x1f", 4), "\\x00\\x0d\\x0a\\x1f"},
        {"0x20 and 0x7e are printable", " ~", " ~"},
    };
    for (auto const& row : cases) {
        EXPECT_EQ(Vyr::EscapeControlBytes(row.raw), row.printed) << row.name;
        EXPECT_EQ(Vyr::HasControlByte(row.raw), row.raw != row.printed) << row.name;
    }
}

// HasControlByte looks at four or eight bytes at a time: every byte value at
// every place of texts from 1 to 17 bytes, amid neighbours that are plain or
// could carry a borrow from one byte into the next (0x00, 0x20, 0x7e, 0x80,
// 0xff), agrees with the byte by byte rule.
TEST(PrintableText, ControlByteFoundAtEveryPlace)
{
    for (int const neighbour : {0x61, 0x00, 0x20, 0x7e, 0x80, 0xff}) {
        bool const neighbourIsControl = neighbour < 0x20;
        for (std::size_t size = 1; size <= 17; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                for (int value = 0; value < 256; ++value) {
                    std::string text(size, static_cast<char>(neighbour));
                    text[at] = static_cast<char>(value);
                    bool const expected = neighbourIsControl && size > 1 ? true : value < 0x20 || value == 0x7f;
                    if (Vyr::HasControlByte(text) != expected) {
                        ADD_FAILURE() << "neighbour " << neighbour << ", size " << size << ", byte " << value << " at "
                                      << at;
                        return;
                    }
                }
            }
        }
    }
}

} // namespace
