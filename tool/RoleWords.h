#ifndef VYR_TOOL_ROLEWORDS_H
#define VYR_TOOL_ROLEWORDS_H

#include "VyrOpcUaAuth/auth/Role.h"

#include <string>

// The role of a command-line role word: "admin", "operator" or "guest",
// exactly and case-sensitively; RoleNone (-1) for every other word.
Vyr::Auth::Role ParseRole(std::string const& word);

// The listing's word for a role: "admin", "operator", "guest", or "Unknown".
std::string RoleName(Vyr::Auth::Role role);

#endif
