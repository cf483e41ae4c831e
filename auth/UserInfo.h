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

} // namespace Vyr::Auth

#endif
