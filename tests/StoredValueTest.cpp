/*
 * Checks the stored form of a credential value, where an optional leading '!' locks the user and
 * an optional block in braces before the password carries flag letters and a percent-escaped
 * description. A table of stored values pins down how each part is taken apart and which inputs
 * leave a value unreadable. Composing every valid configuration and parsing the result must give
 * back the same parts. WithPassword and WithLock must change only their own part, and the validity
 * checks for configurations and descriptions are tried directly.
 */
#include "auth/StoredValue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vyr::Auth;
using namespace Vyr::Auth::Internal;

// Neither a leading '!' nor a leading '{', so it reads as a bare password; every row and round
// trip expects it back unchanged.
constexpr char kLegacy[] = "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP";

struct ParseCase
{
    char const* name;
    std::string value;
    bool readable;
    UserConfiguration configuration;
    std::string description;
    std::string password;
};

TEST(StoredValue, ValuesTakenApart)
{
    std::string const legacy = kLegacy;
    // The rows show the letters N, M and C setting UserNoDelete, UserMustChangePassword and
    // UserNoChangeByUser. An unreadable value still keeps its lock and, when the block is closed,
    // its password, while an unclosed block or a cut-short escape leaves the password empty. The
    // '!' counts only in front of the block, so "{N}!" leaves the '!' in the password, and a
    // description may be at most 255 bytes long.
    ParseCase const cases[] = {
        {"plain value, as before", legacy, true, 0, "", legacy},
        {"locked, as before", "!" + legacy, true, UserDisabled, "", legacy},
        {"empty value", "", true, 0, "", ""},
        {"C with M", "{NCM}" + legacy, false, 0, "", legacy},
        {"each flag", "{NM}" + legacy, true, UserNoDelete | UserMustChangePassword, "", legacy},
        {"flags in another order", "!{MN}" + legacy, true, UserDisabled | UserNoDelete | UserMustChangePassword, "",
         legacy},
        {"description only", "{:Line 4 operator}" + legacy, true, 0, "Line 4 operator", legacy},
        {"escapes", "{C:100%25 %7D%7D: ok}" + legacy, true, UserNoChangeByUser, "100% }}: ok", legacy},
        {"UTF-8 description", "{:K\xc3\xbchlraum}" + legacy, true, 0, "K\xc3\xbchlraum", legacy},
        {"unknown flag", "{NX}" + legacy, false, 0, "", legacy},
        {"flag twice", "!{NN}" + legacy, false, UserDisabled, "", legacy},
        {"never closed", "{N:abc" + legacy, false, 0, "", ""},
        {"bad escape", "{:%4}" + legacy, false, 0, "", legacy},
        {"escape cut short", "{:%4", false, 0, "", ""},
        {"escaped control byte", "{:a%1Bb}" + legacy, false, 0, "", legacy},
        {"C1 control", std::string("{:\xc2\x9b") + "2J}" + legacy, false, 0, "", legacy},
        {"overlong UTF-8", "{:\xc0\xaf}" + legacy, false, 0, "", legacy},
        {"block after the lock only", "{N}!" + legacy, true, UserNoDelete, "", "!" + legacy},
        {"description too long", "{:" + std::string(256, 'x') + "}" + legacy, false, 0, "", legacy},
        {"longest description", "{:" + std::string(255, 'x') + "}" + legacy, true, 0, std::string(255, 'x'), legacy},
    };
    for (auto const& row : cases) {
        StoredValue const parsed = ParseStoredValue(row.value);
        EXPECT_EQ(parsed.readable, row.readable) << row.name;
        EXPECT_EQ(parsed.configuration, row.configuration) << row.name;
        EXPECT_EQ(parsed.description, row.description) << row.name;
        EXPECT_EQ(parsed.password, row.password) << row.name;
    }
}

// Every combination of settings and a description with every character that
// the stored form escapes comes back as it went in, and a value without
// settings is stored as the value of before.
TEST(StoredValue, ComposedValuesReadBack)
{
    EXPECT_EQ(ComposeStoredValue(0, "", kLegacy), kLegacy);
    EXPECT_EQ(ComposeStoredValue(UserDisabled, "", kLegacy), std::string("!") + kLegacy);
    // The lock comes first, then N before M, then ':' and the description, with '}' written as %7D
    // and '%' as %25.
    EXPECT_EQ(ComposeStoredValue(kKnownUserConfiguration & ~UserNoChangeByUser, "a}b%c", kLegacy),
              std::string("!{NM:a%7Db%25c}") + kLegacy);
    // A password that would read as a lock or a block keeps an empty block.
    EXPECT_EQ(ComposeStoredValue(0, "", "!x"), "{}!x");
    // Under a lock, the empty block goes after the '!' and before a password that starts with a
    // brace.
    EXPECT_EQ(ComposeStoredValue(UserDisabled, "", "{N}"), "!{}{N}");
    // The parser steps over the empty block, so the password keeps its own '!'.
    EXPECT_EQ(ParseStoredValue("{}!x").password, "!x");
    // Every value from 0 up to the full known set is tried, and the combinations
    // IsValidConfiguration refuses, such as M together with C, are skipped. The descriptions cover
    // each escaped character, a text that already looks escaped, braces and multi-byte UTF-8.
    for (UserConfiguration configuration = 0; configuration <= kKnownUserConfiguration; ++configuration) {
        if (!IsValidConfiguration(configuration))
            continue;
        for (std::string const description : {"", "%", "}", "%7D", "Schicht: A {B}", "\xe2\x82\xac 5"}) {
            std::string const value = ComposeStoredValue(configuration, description, kLegacy);
            StoredValue const parsed = ParseStoredValue(value);
            EXPECT_TRUE(parsed.readable) << value;
            EXPECT_EQ(parsed.configuration, configuration) << value;
            EXPECT_EQ(parsed.description, description) << value;
            EXPECT_EQ(parsed.password, kLegacy) << value;
        }
    }
}

TEST(StoredValue, PasswordAndLockChangedAloneKeepTheBlockAsStored)
{
    // A block with an unknown letter makes ParseStoredValue call the value unreadable, yet
    // WithPassword carries it through byte for byte, lock included.
    std::string const unreadable = "{NX:?}";
    EXPECT_EQ(WithPassword("!" + unreadable + kLegacy, "$argon2id$x"), "!" + unreadable + "$argon2id$x");
    EXPECT_EQ(WithPassword("{M}old", "new"), "{M}new");
    EXPECT_EQ(WithPassword("!old", "new"), "!new");
    // WithLock only adds or removes the leading '!', and locking a value that is already locked
    // leaves it as it is.
    EXPECT_EQ(WithLock("{M}old", true), "!{M}old");
    EXPECT_EQ(WithLock("!{M}old", false), "{M}old");
    EXPECT_EQ(WithLock("!{M}old", true), "!{M}old");
}

TEST(StoredValue, ConfigurationsAndDescriptionsRefused)
{
    EXPECT_FALSE(IsValidConfiguration(UserMustChangePassword | UserNoChangeByUser));
    // A lone bit of value 16 is refused as well.
    EXPECT_FALSE(IsValidConfiguration(1u << 4));
    EXPECT_TRUE(IsValidConfiguration(kKnownUserConfiguration & ~UserNoChangeByUser));
    // Control characters, DEL, a C1 control and malformed or out-of-range UTF-8 are each refused.
    // The failure message passes the input through EscapeControlBytes so that it stays readable.
    for (char const* bad : {"\t", "a\nb", "\x7f", "\xc2\x80", "\xed\xa0\x80" /* surrogate */, "\xf4\x90\x80\x80",
                            "\xe2\x82" /* cut short */, "\xff"})
        EXPECT_FALSE(IsAcceptedDescription(bad)) << Vyr::EscapeControlBytes(bad);
    EXPECT_TRUE(IsAcceptedDescription("\xf0\x9f\x94\x92 Pumpe 3 \xc2\xa0"));
}

} // namespace
