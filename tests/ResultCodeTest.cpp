/*
 * Checks the messages and predicates for the auth result codes. One test pairs each code with its
 * exact text: codes 0 to 19, plus -1, 20, 24, INT_MIN and INT_MAX, which must give the
 * unknown-error text. Another checks, on a sample of codes from INT_MIN to INT_MAX, that IsOk
 * holds only for zero and IsError for every other value. The last checks that changing a returned
 * message leaves later calls unaffected.
 */
#include "VyrOpcUaAuth/auth/ResultCode.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using Vyr::Auth::IsError;
using Vyr::Auth::IsOk;
using Vyr::Auth::ResultMessage;

TEST(ResultCodeTest, EveryCodeHasItsText)
{
    struct Row
    {
        int code;
        char const* text;
    } const rows[] = {
        {0, "Everything is OK."},
        {1, "Password have to be between 5 and 30 characters length."},
        {2, "Username have to be between 2 and 20 characters length."},
        {3, "Changes cannot be written to INI file."},
        {4, "User does not exist."},
        {5, "User already exist."},
        {6, "Unknown role."},
        {7, "Unknown error."},
        {8, "Username cannot contain '=', CR or LF, or start with ';' or '['. Username cannot contain control "
            "characters."},
        {9, "Wrong user name or password."},
        {10, "Password cannot be encoded."},
        {12, "New password must differ from the old one."},
        {13, "User stands in more than one section."},
        {14, "User cannot be deleted."},
        {15, "User cannot change its own password."},
        {16, "Settings MustChangePassword and NoChangeByUser exclude each other."},
        {17, "Description must be UTF-8 of at most 255 bytes without control characters."},
        {18, "Settings of the user cannot be read."},
        {19, "Unknown setting."},
        // No operation returns a code outside the table; asking anyway gives
        // the text of the unknown error.
        {-1, "Unknown error."},
        {11, "Password does not meet the quality rules."},
        {20, "Configuration file cannot be used."},
        {24, "Unknown error."},
        {INT_MIN, "Unknown error."},
        {INT_MAX, "Unknown error."},
    };
    // All rows share one assertion, so the streamed code names the row that failed.
    for (Row const& row : rows)
        EXPECT_EQ(ResultMessage(row.code), row.text) << "code " << row.code;
}

TEST(ResultCodeTest, IsOkAndIsErrorAreComplements)
{
    // The sample holds both int extremes, zero and the codes on either side of it.
    for (int const code : {INT_MIN, -1, 0, 1, 7, 8, 9, 10, INT_MAX}) {
        EXPECT_EQ(IsOk(code), code == 0) << "code " << code;
        EXPECT_EQ(IsError(code), code != 0) << "code " << code;
    }
}

TEST(ResultCodeTest, MessageIsACopy)
{
    std::string text = ResultMessage(4);
    // Editing the first byte and the length in place would show up in the next call if the text
    // were shared storage, not a copy.
    text[0] = 'X';
    text += " and more";
    EXPECT_EQ(ResultMessage(4), "User does not exist.");
}

} // namespace
