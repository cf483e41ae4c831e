#ifndef VYR_AUTH_ACCOUNTRULES_H
#define VYR_AUTH_ACCOUNTRULES_H

// Internal to vyr_auth: the rules of an account that both the store and the
// tool's one-pass changes (auth/OnePassChange.h) follow.

#include "VyrOpcUaAuth/auth/Argon2id.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Vyr::Auth::Internal {

// The lengths, in bytes, that the changing operations accept for a new user
// name and a new password.
inline bool IsUserNameLengthValid(std::string_view userName)
{
    return userName.size() >= 2 && userName.size() <= 20;
}

inline bool IsPasswordLengthValid(std::size_t length)
{
    return length >= 5 && length <= 30;
}

inline bool IsPasswordLengthValid(std::string_view password)
{
    return IsPasswordLengthValid(password.size());
}

// The mark of a locked user: the first byte of its stored value.
constexpr char kLockMark = '!';

inline bool IsLockedValue(std::string_view value)
{
    return !value.empty() && value[0] == kLockMark;
}

// The stored value of a new password of `userName`: the 32-letter encoding
// under `salt` and the build's pepper, or an Argon2id value with `limits`.
// False, with `value` unchanged, when an Argon2id value cannot be computed.
bool NewStoredValue(PasswordEncoding encoding, Argon2idLimits limits, std::string const& salt,
                    std::string const& userName, std::string const& password, std::string& value);

} // namespace Vyr::Auth::Internal

#endif
