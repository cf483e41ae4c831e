/*
 * Tests the INI value helpers and EnumMask through tables of cases. Each row gives an input and
 * the expected result. Where a function writes through an out parameter, that parameter starts
 * from a known value, so each row also shows whether a failure leaves it untouched, cleared or
 * partly filled.
 */
#include "VyrOpcUaAuth/ini/ValueHelpers.h"
#include "VyrOpcUaAuth/ini/EnumMask.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace Vyr::Ini;
using Strings = std::vector<std::string>;
using Indices = std::vector<std::uint32_t>;

// Indices 0 to 2 in this order. The count argument limits how many of them a lookup sees, so a
// count of 2 hides GUEST.
std::string const kRoles[] = {"ADMIN", "OPERATOR", "GUEST"};

TEST(EnumMaskTest, BitsActModulo32AndResetEmptiesTheSet)
{
    // The member count is 5, but the mask has 32 bits, and a bit number is taken modulo 32.
    EnumMask mask(5);
    EXPECT_EQ(0u, mask.GetMask());
    EXPECT_EQ(5u, mask.GetCount());
    mask.SetBit(1);
    mask.SetBit(3);
    EXPECT_EQ((Indices{1, 3}), EnumMaskToIndices(mask));
    mask.SetBit(33); // bit 1 again
    // Bits 1 and 3 give 0x02 | 0x08 = 0x0A; SetBit(33) changed nothing.
    EXPECT_EQ(0x0Au, mask.GetMask());
    mask.ClearBit(3);
    EXPECT_EQ(0x02u, mask.GetMask());
    EXPECT_TRUE(mask.TestBit(33));
    EXPECT_FALSE(mask.TestBit(3));
    // Bit 31 is the top bit, so the mask becomes 0x80000000 | 0x02.
    mask.SetBit(31);
    EXPECT_EQ(0x80000002u, mask.GetMask());
    mask.Reset();
    EXPECT_EQ(0u, mask.GetMask());
}

TEST(EnumMaskTest, IndicesStopAtTheMemberCount)
{
    EnumMask mask(2);
    mask.SetBit(0);
    mask.SetBit(4); // beyond the members: kept in the mask, never listed
    EXPECT_EQ((Indices{0}), EnumMaskToIndices(mask));
    // With no members, even an empty mask lists nothing.
    EXPECT_EQ(Indices{}, EnumMaskToIndices(EnumMask(0)));
}

// One virtual operation (Reset) and no virtual destructor, as the class says.
static_assert(std::is_polymorphic_v<EnumMask>);
static_assert(!std::has_virtual_destructor_v<EnumMask>);

// A number may follow leading blanks and tabs and one sign. Reading stops at the first non-digit,
// and no digits gives 0. A value beyond the int32 range is clamped to INT32_MAX or INT32_MIN, not
// wrapped. "0x1F" stops at the x and gives 0.
TEST(ValueHelpersTest, ParseInt)
{
    struct
    {
        char const* text;
        std::int32_t expected;
    } const cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+8", 8},
        {" \t 5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"0x1F", 0},
    };
    for (auto const& row : cases)
        EXPECT_EQ(row.expected, ParseInt(row.text)) << '"' << row.text << '"';
}

// Only letters, digits, '_' and '-' are taken, and the empty text counts as an identifier. The NUL
// row builds a three-byte string, so the NUL is inside the text that is checked.
TEST(ValueHelpersTest, IsIdentifier)
{
    struct
    {
        std::string text;
        bool expected;
    } const cases[] = {
        {"user_1", true},    {"a-b", true},   {"AZaz09", true},
        {"", true},          {"a b", false},  {"a.b", false},
        {"\xC3\xA9", false}, {"a\tb", false}, {std::string("a\0b", 3), false},
    };
    for (auto const& row : cases)
        EXPECT_EQ(row.expected, IsIdentifier(row.text)) << '"' << row.text << '"';
}

// The path is cut before its last '/' or '\', so "conf/" gives "conf" and "//" gives "/". The call
// fails when there is no separator or the part before it would be empty, and then the directory
// stays as it was.
TEST(ValueHelpersTest, DirectoryOf)
{
    struct
    {
        char const* path;
        bool ok;
        char const* directory; // expected; "unchanged" when ok is false
    } const cases[] = {
        {"conf/server.ini", true, "conf"},
        {"a\\b\\c", true, "a\\b"},
        {"a/b\\c", true, "a/b"},
        {"conf/", true, "conf"},
        {"//", true, "/"},
        {"/etc/x", true, "/etc"},
        {"server.ini", false, "unchanged"},
        {"/server.ini", false, "unchanged"},
        {"\\x", false, "unchanged"},
        {"/", false, "unchanged"},
        {"", false, "unchanged"},
    };
    for (auto const& row : cases) {
        std::string directory = "unchanged";
        EXPECT_EQ(row.ok, DirectoryOf(row.path, directory)) << row.path;
        EXPECT_EQ(row.directory, directory) << row.path;
    }
}

// The match is exact, case and trailing blanks included, and only the first count names are
// searched. A failure leaves the index at 99.
TEST(ValueHelpersTest, NameToIndex)
{
    struct
    {
        char const* name;
        std::uint32_t count;
        bool ok;
        std::uint32_t index; // 99: unchanged
    } const cases[] = {
        {"GUEST", 3, true, 2},   {"ADMIN", 3, true, 0},   {"admin", 3, false, 99}, {"GUEST ", 3, false, 99},
        {"GUEST", 2, false, 99}, {"ADMIN", 0, false, 99}, {"", 3, false, 99},
    };
    for (auto const& row : cases) {
        std::uint32_t index = 99;
        EXPECT_EQ(row.ok, NameToIndex(row.name, kRoles, row.count, index)) << row.name << "/" << row.count;
        EXPECT_EQ(row.index, index) << row.name << "/" << row.count;
    }
}

// Each mask starts with bit 1 set, and found names add their bits: GUEST (2) and ADMIN (0) give
// 0x4 | 0x1 | 0x2 = 0x7. Any unknown name fails and leaves the mask as it was, even after known
// names, so the change is all or nothing.
TEST(ValueHelpersTest, NamesToEnumMask)
{
    struct
    {
        char const* name;
        Strings names;
        std::uint32_t count;
        bool ok;
        std::uint32_t mask; // starting from bit 1 set
    } const cases[] = {
        {"two names", {"GUEST", "ADMIN"}, 3, true, 0x7},
        {"bits already set stay", {"ADMIN"}, 3, true, 0x3},
        {"empty list", {}, 3, true, 0x2},
        {"empty list, no members", {}, 0, true, 0x2},
        {"no members", {"ADMIN"}, 0, false, 0x2},
        {"unknown first", {"admin", "GUEST"}, 3, false, 0x2},
        {"unknown after a known one", {"GUEST", "admin"}, 3, false, 0x2},
        {"unknown last of three", {"ADMIN", "GUEST", "NOBODY"}, 3, false, 0x2},
        {"name beyond the count", {"GUEST"}, 2, false, 0x2},
        {"a name twice", {"GUEST", "GUEST"}, 3, true, 0x6},
    };
    for (auto const& row : cases) {
        EnumMask mask(3);
        mask.SetBit(1);
        EXPECT_EQ(row.ok, NamesToEnumMask(row.names, kRoles, row.count, mask)) << row.name;
        EXPECT_EQ(row.mask, mask.GetMask()) << row.name;
    }
}

// One row shape serves both list parsers: the text, whether it parses, and the list left
// afterward.
struct ListCase
{
    char const* text;
    bool ok;
    Strings list;
};

// Without both outer brackets the list stays untouched. Otherwise it is refilled from the inner
// text, split at commas with no trimming and inner brackets kept. An empty item fails, but items
// before it remain, so "[a,,b]" leaves {"a"}.
TEST(ValueHelpersTest, ParseBracketList)
{
    Strings const untouched = {"old"};
    ListCase const cases[] = {
        {"[a,b,c]", true, {"a", "b", "c"}},
        {"[ a , b ]", true, {" a ", " b "}},
        {"[]", true, {}},
        {"[a]", true, {"a"}},
        {"[[x]]", true, {"[x]"}},
        {"[a,,b]", false, {"a"}},
        {"[a,]", false, {"a"}},
        {"[,a]", false, {}},
        {"[,]", false, {}},
        {"a,b", false, untouched},
        {"[", false, untouched},
        {"]", false, untouched},
        {"", false, untouched},
        {"[a,b", false, untouched},
        {"a,b]", false, untouched},
    };
    for (auto const& row : cases) {
        Strings list = untouched;
        EXPECT_EQ(row.ok, ParseBracketList(row.text, list)) << row.text;
        EXPECT_EQ(row.list, list) << row.text;
    }
}

// The list is refilled even when the text is empty, which leaves it empty. As with brackets, an
// empty item fails and keeps only the items before it.
TEST(ValueHelpersTest, ParseColonList)
{
    ListCase const cases[] = {
        {"a:b:c", true, {"a", "b", "c"}},
        {"a", true, {"a"}},
        {" a : b", true, {" a ", " b"}},
        {"", false, {}},
        {"a:", false, {"a"}},
        {":a", false, {}},
        {"a::b", false, {"a"}},
        {":", false, {}},
    };
    for (auto const& row : cases) {
        Strings list = {"old"};
        EXPECT_EQ(row.ok, ParseColonList(row.text, list)) << row.text;
        EXPECT_EQ(row.list, list) << row.text;
    }
}

} // namespace
