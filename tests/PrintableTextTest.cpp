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

} // namespace
