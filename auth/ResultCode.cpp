/*
 * Maps result codes to fixed English messages. Codes from zero index kMessages, codes from
 * ResultConfigUnusable on index kStoreMessages, and any other code gets the unknown-error text.
 * ResultMessage copies that text into a string, and IsOk and IsError compare a code with ResultOk.
 */
#include "VyrOpcUaAuth/auth/ResultCode.h"

namespace Vyr::Auth {

namespace {

// Indexed by the code itself, so the order must follow the numbering of the result codes from
// ResultOk at zero.
char const* const kMessages[] = {
    "Everything is OK.",
    "Password have to be between 5 and 30 characters length.",
    "Username have to be between 2 and 20 characters length.",
    "Changes cannot be written to INI file.",
    "User does not exist.",
    "User already exist.",
    "Unknown role.",
    "Unknown error.",
    "Username cannot contain '=', CR or LF, or start with ';' or '['. Username cannot contain control characters.",
    "Wrong user name or password.",
    "Password cannot be encoded.",
    "Password does not meet the quality rules.",
    "New password must differ from the old one.",
    "User stands in more than one section.",
    "User cannot be deleted.",
    "User cannot change its own password.",
    "Settings MustChangePassword and NoChangeByUser exclude each other.",
    "Description must be UTF-8 of at most 255 bytes without control characters.",
    "Settings of the user cannot be read.",
    "Unknown setting.",
};

constexpr int kMessageCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);

// The codes of opening a store, from ResultConfigUnusable on.
char const* const kStoreMessages[] = {
    "Configuration file cannot be used.",
    "Credentials file cannot be loaded.",
    "Out of memory.",
    "Invalid argument.",
};

constexpr int kStoreMessageCount = static_cast<int>(sizeof kStoreMessages / sizeof kStoreMessages[0]);

} // namespace

char const* ResultText(int code)
{
    if (code >= 0 && code < kMessageCount && kMessages[code] != nullptr)
        return kMessages[code];
    // The second table is offset by ResultConfigUnusable: ResultConfigUnusable+2 gives "Out of
    // memory.".
    if (code >= ResultConfigUnusable && code < ResultConfigUnusable + kStoreMessageCount)
        return kStoreMessages[code - ResultConfigUnusable];
    // Negative codes, codes between the two ranges and codes past the second range all fall back
    // to the unknown-error message.
    return kMessages[ResultUnknownError];
}

std::string ResultMessage(int code)
{
    return ResultText(code);
}

bool IsOk(int code)
{
    return code == ResultOk;
}

bool IsError(int code)
{
    return code != ResultOk;
}

} // namespace Vyr::Auth
