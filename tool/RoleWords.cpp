/*
 * Translates between command-line words and the library's Role and UserConfiguration values
 * through two tables, each searched in order; the order of each table fixes both the words that
 * are accepted and the order in which SettingWords lists them.
 */
#include "tool/RoleWords.h"

namespace {

// Indexed by the Role value itself, so "admin", "operator" and "guest" must stand at RoleAdmin,
// RoleOperator and RoleGuest, in the order that ParseRole's loop walks.
char const* const kRoleWords[] = {"admin", "operator", "guest"};

struct SettingWord
{
    char const* word;
    Vyr::Auth::UserConfiguration setting;
};

constexpr SettingWord kSettingWords[] = {
    {"disabled", Vyr::Auth::UserDisabled},
    {"must-change-password", Vyr::Auth::UserMustChangePassword},
    {"no-delete", Vyr::Auth::UserNoDelete},
    {"no-change-by-user", Vyr::Auth::UserNoChangeByUser},
};

} // namespace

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

Vyr::Auth::UserConfiguration ParseSetting(std::string const& word)
{
    for (SettingWord const& candidate : kSettingWords) {
        if (word == candidate.word)
            return candidate.setting;
    }
    // 0 stands for no setting, which ChangeSetting in the tool turns into ResultUnknownSetting.
    return 0;
}

std::string SettingWords(Vyr::Auth::UserConfiguration configuration)
{
    std::string words;
    for (SettingWord const& candidate : kSettingWords) {
        // Disabled is never listed, even when it is set: for example, Disabled together with
        // NoDelete gives "no-delete".
        if (candidate.setting == Vyr::Auth::UserDisabled || (configuration & candidate.setting) == 0)
            continue;
        if (!words.empty())
            words += ',';
        words += candidate.word;
    }
    return words;
}
