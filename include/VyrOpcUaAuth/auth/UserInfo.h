#ifndef VYR_AUTH_USERINFO_H
#define VYR_AUTH_USERINFO_H

#include "VyrOpcUaAuth/auth/Role.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Vyr::Auth {

// The settings of a user, as the bits of OPC UA's UserConfigurationMask, so
// that a server passes them on unchanged.
using UserConfiguration = std::uint32_t;

enum : UserConfiguration {
    UserNoDelete = 1u << 0,           // the user cannot be deleted until the setting is cleared
    UserDisabled = 1u << 1,           // the user logs in nowhere: the '!' of a locked user
    UserNoChangeByUser = 1u << 2,     // the user cannot change its own password
    UserMustChangePassword = 1u << 3, // the user's sessions get no role until it changes its password
};

// Every bit that a UserConfiguration may hold.
constexpr UserConfiguration kKnownUserConfiguration =
    UserNoDelete | UserDisabled | UserNoChangeByUser | UserMustChangePassword;

// The longest description of a user, in bytes of UTF-8.
constexpr std::size_t kMostDescriptionBytes = 255;

// What a login check found.
struct LoginCheck
{
    Role role = RoleNone;            // RoleNone: refused
    bool mustChangePassword = false; // the password is right, but the user must change it before it gets `role`
    bool locked = false;             // refused although the password is right: a locked user, or unreadable settings
};

// One listed user.
struct UserInfo
{
    std::string userName;
    Role role = RoleNone;
    UserConfiguration configuration = 0; // UserDisabled too when the settings cannot be read
    std::string description;
};

// A change of a user's password, settings and description, each optional.
struct UserModification
{
    std::optional<std::string> password;    // a new password
    UserConfiguration set = 0;              // settings turned on
    UserConfiguration clear = 0;            // settings turned off; a bit in both is turned on
    std::optional<std::string> description; // a new description; empty for none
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
    UserConfiguration configuration = 0; // its settings, UserDisabled included
    std::string description;
    bool settingsReadable = true; // false: a settings block that does not read (the user logs in nowhere)
};

} // namespace Vyr::Auth

#endif
