#ifndef VYR_AUTH_STOREDVALUE_H
#define VYR_AUTH_STOREDVALUE_H

// Internal to vyr_auth: a user's stored value taken apart into the user's
// settings and its encoded password, and put together again.
//
// The value of a user's key in the credentials file is
//
//     [!] [{<flags>[:<description>]}] <encoded password>
//
//  - '!' marks a disabled (locked) user;
//  - the settings block, present only when the user has a setting besides
//    Disabled or a description: the flags are letters, each at most once,
//    N (NoDelete), C (NoChangeByUser) and M (MustChangePassword), written in
//    that order; the description follows a ':', with '%' and '}' written as
//    "%25" and "%7D";
//  - the encoded password: 32 letters from A to P, or an Argon2id string.
//
// A value without settings is exactly the value of before. A release that
// knows no settings block finds no password form it can read in such a value
// and so refuses the user's logins; its saves copy the value as it stands.

#include "VyrOpcUaAuth/auth/UserInfo.h"
#include "auth/AccountRules.h"

#include <string>
#include <string_view>

namespace Vyr::Auth::Internal {

// A stored value taken apart. `password` points into the value parsed.
struct StoredValue
{
    UserConfiguration configuration = 0; // UserDisabled from the '!', the others from the block
    std::string description;             // decoded
    std::string_view password;           // the encoded password: what follows the block
    // False when the value has a settings block that does not parse (an
    // unknown flag, a flag twice, no closing '}', a bad escape, a
    // description that IsAcceptedDescription refuses): the user then logs in
    // nowhere, and only its password and lock may be changed, which keep the
    // block as it stands.
    bool readable = true;
    std::string_view block; // the settings block as stored, braces included; empty when there is none

    // The settings as a server is told them: UserDisabled too when they
    // cannot be read, since such a user logs in nowhere.
    UserConfiguration Effective() const { return readable ? configuration : configuration | UserDisabled; }
};

// Takes `value` apart; never fails (see StoredValue::readable).
StoredValue ParseStoredValue(std::string_view value);

// The stored value of a user with `configuration` (UserDisabled gives the
// '!'), `description` and the encoded password `password`; a password that
// starts with '!' or '{' (no encoding does; a hand edit may) gets an empty
// block "{}" before it, so that it reads back as the password.
// REQUIRES: IsValidConfiguration(configuration) and
// IsAcceptedDescription(description).
std::string ComposeStoredValue(UserConfiguration configuration, std::string_view description,
                               std::string_view password);

// `value` with its encoded password replaced by `password`: its lock and its
// settings block, readable or not, stay as stored.
std::string WithPassword(std::string_view value, std::string_view password);

// `value` with its lock mark set or cleared; the rest stays as stored.
std::string WithLock(std::string_view value, bool locked);

// Whether `configuration` is a combination a user may have: known bits only,
// and never MustChangePassword together with NoChangeByUser (a user who must
// change the password but may not).
bool IsValidConfiguration(UserConfiguration configuration);

// Whether `description` may describe a user: at most kMostDescriptionBytes
// bytes of UTF-8 (shortest forms, no surrogates) with no control character
// (below U+0020, U+007F, or U+0080 to U+009F), so that printing it can drive
// no terminal and forge no line of a log.
bool IsAcceptedDescription(std::string_view description);

} // namespace Vyr::Auth::Internal

#endif
