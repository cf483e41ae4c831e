#ifndef VYR_AUTH_USERINFO_H
#define VYR_AUTH_USERINFO_H

#include "VyrOpcUaAuth/auth/Role.h"

#include <string>

namespace Vyr::Auth {

// One listed user.
struct UserInfo
{
    std::string userName;
    Role role = RoleNone;
};

// The form of a stored value, judged without the '!' that marks a locked
// user.
enum class StoredForm {
    Legacy,   // the 32-letter encoding: 32 letters from A to P
    Argon2id, // an Argon2id string that libsodium can read
    Invalid,  // any other value; it verifies no password
};

// What CredentialStore::GetUserStatus tells about one user; never its stored
// value.
struct UserStatus
{
    Role role = RoleNone; // RoleNone: the user stands in a section that is not a role
    bool locked = false;  // the stored value starts with '!'
    StoredForm form = StoredForm::Invalid;
};

} // namespace Vyr::Auth

#endif
