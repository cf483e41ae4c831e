#ifndef VYR_TOOL_ROLEWORDS_H
#define VYR_TOOL_ROLEWORDS_H

#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/auth/UserInfo.h"

#include <string>

// The role of a command-line role word: "admin", "operator" or "guest",
// exactly and case-sensitively; RoleNone (-1) for every other word.
Vyr::Auth::Role ParseRole(std::string const& word);

// The listing's word for a role: "admin", "operator", "guest", or "Unknown".
std::string RoleName(Vyr::Auth::Role role);

// The setting of a command-line setting word, exactly and case-sensitively:
// "disabled", "must-change-password", "no-delete" or "no-change-by-user";
// 0 for every other word.
Vyr::Auth::UserConfiguration ParseSetting(std::string const& word);

// The words of the settings in `configuration` but Disabled, in the order
// above, joined by ','; empty for none.
std::string SettingWords(Vyr::Auth::UserConfiguration configuration);

#endif
