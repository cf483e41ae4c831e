#ifndef VYR_AUTH_ROLE_H
#define VYR_AUTH_ROLE_H

namespace Vyr::Auth {

// A user's role: the section of the credentials file that holds the user.
using Role = int;

enum : Role {
    RoleNone = -1,
    RoleAdmin = 0,    // section "ADMIN"
    RoleOperator = 1, // section "OPERATOR"
    RoleGuest = 2,    // section "GUEST"
};

} // namespace Vyr::Auth

#endif
