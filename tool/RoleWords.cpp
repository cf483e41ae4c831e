#include "tool/RoleWords.h"

namespace {
char const* const kRoleWords[] = {"admin", "operator", "guest"};
}

Vyr::Auth::Role ParseRole(std::string const& word)
{
    for (Vyr::Auth::Role role = Vyr::Auth::RoleAdmin; role <= Vyr::Auth::RoleGuest; ++role) {
        if (word == kRoleWords[role])
            return role;
    }
    return Vyr::Auth::RoleNone;
}

std::string RoleName(Vyr::Auth::Role role)
{
    if (role < Vyr::Auth::RoleAdmin || role > Vyr::Auth::RoleGuest)
        return "Unknown";
    return kRoleWords[role];
}
