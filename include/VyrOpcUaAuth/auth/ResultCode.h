#ifndef VYR_AUTH_RESULTCODE_H
#define VYR_AUTH_RESULTCODE_H

#include <string>

namespace Vyr::Auth {

// Outcome of an account operation: 0 is success, every other code names one
// failure and has one fixed text.
using ResultCode = int;

enum : ResultCode {
    ResultOk = 0,                  // "Everything is OK."
    ResultBadPassword = 1,         // "Password have to be between 5 and 30 characters length."
    ResultBadUsername = 2,         // "Username have to be between 2 and 20 characters length."
    ResultWriteFailed = 3,         // "Changes cannot be written to INI file."
    ResultNoSuchUser = 4,          // "User does not exist."
    ResultUserExists = 5,          // "User already exist."
    ResultUnknownRole = 6,         // "Unknown role."
    ResultUnknownError = 7,        // "Unknown error."
    ResultUnsafeUsername = 8,      // "Username cannot contain '=', CR or LF, or start with ';' or '['.
                                   //  Username cannot contain control characters."
    ResultWrongLogin = 9,          // "Wrong user name or password."
    ResultEncodingFailed = 10,     // "Password cannot be encoded."
    ResultPasswordQuality = 11,    // "Password does not meet the quality rules."
    ResultSamePassword = 12,       // "New password must differ from the old one."
    ResultAmbiguousUser = 13,      // "User stands in more than one section."
    ResultNoDelete = 14,           // "User cannot be deleted."
    ResultNoChangeByUser = 15,     // "User cannot change its own password."
    ResultSettingsConflict = 16,   // "Settings MustChangePassword and NoChangeByUser exclude each other."
    ResultBadDescription = 17,     // "Description must be UTF-8 of at most 255 bytes without control characters."
    ResultUnreadableSettings = 18, // "Settings of the user cannot be read."
    ResultUnknownSetting = 19,     // "Unknown setting."

    // Opening a store for a server (the C interface), and a new password
    // with a NUL byte (ChangeOwnPassword); the tool never prints these.
    ResultConfigUnusable = 20,  // "Configuration file cannot be used."
    ResultNotLoaded = 21,       // "Credentials file cannot be loaded."
    ResultOutOfMemory = 22,     // "Out of memory."
    ResultInvalidArgument = 23, // "Invalid argument."
};

// A copy of the text of `code`; "Unknown error." for a code outside the table.
std::string ResultMessage(int code);

// The same text as a static string.
char const* ResultText(int code);

// True exactly when `code` is 0.
bool IsOk(int code);

// True exactly when `code` is not 0.
bool IsError(int code);

} // namespace Vyr::Auth

#endif
