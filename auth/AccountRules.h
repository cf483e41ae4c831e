#ifndef VYR_AUTH_ACCOUNTRULES_H
#define VYR_AUTH_ACCOUNTRULES_H

// Internal to vyr_auth: the rules of an account that both the store and the
// prepared account changes (auth/AccountChange.h) follow.

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "platform/PrintableText.h"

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

// Whether a new user name (CreateUser, RenameUser) is taken: one that the
// file holds as the same key (IsStorableUserName) and that has no control
// byte (below 0x20, or DEL), which printed raw would drive the terminal of
// whoever lists the users. A name already stored with control bytes still
// loads and logs in. False gives ResultUnsafeUsername.
inline bool IsAcceptedNewUserName(std::string const& userName)
{
    return IsStorableUserName(userName) && !HasControlByte(userName);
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
