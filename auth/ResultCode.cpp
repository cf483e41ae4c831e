#include "VyrOpcUaAuth/auth/ResultCode.h"

namespace Vyr::Auth {

namespace {

std::string const kMessages[] = {
    "Everything is OK.",
    "Password have to be between 5 and 30 characters length.",
    "Username have to be between 2 and 20 characters length.",
    "Changes cannot be written to INI file.",
    "User does not exist.",
    "User already exist.",
    "Unknown role.",
    "Unknown error.",
    "Username cannot contain '=', CR or LF, or start with ';' or '['.",
    "Wrong user name or password.",
};

constexpr int kMessageCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);

} // namespace

std::string ResultMessage(int code)
{
    if (code < 0 || code >= kMessageCount)
        return kMessages[ResultUnknownError];
    return kMessages[code];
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
