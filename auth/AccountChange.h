#ifndef VYR_AUTH_ACCOUNTCHANGE_H
#define VYR_AUTH_ACCOUNTCHANGE_H

// Internal to vyr_auth: the administrator's changes of one account, each
// decided in one place and made by either of the store's two ways of
// changing the file.

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/Role.h"
#include "VyrOpcUaAuth/auth/UserInfo.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <optional>
#include <string>
#include <string_view>

namespace Vyr::Auth {

class PasswordQuality;

namespace Internal {

// How a new password is stored: the store's settings when a change is
// prepared.
struct PasswordRules
{
    PasswordEncoding encoding = PasswordEncoding::Legacy;
    Argon2idLimits limits = kArgon2idInteractiveLimits;
    std::string salt;
    bool checkQuality = false;
    PasswordQuality const* quality = nullptr; // the rules read, when checkQuality; null when they were not
};

// The one edit of the document that an account change makes.
enum class EntryEdit {
    Append,  // a new user at the end of Section()
    Replace, // the user's stored value becomes NewValue(its value)
    Remove,  // the user leaves its section
    Move,    // the user goes, with its value, to the end of Section()
    Rename,  // the user gets the name NewUserName() in place, with its value
};

// One account operation of the store (CreateUser, ChangePassword, ChangeRole,
// RenameUser, DeleteUser, LockUser, UnlockUser), prepared once: its checks of
// the arguments, in the store's order; the edit it makes; and the rule of the
// stored value it leaves, which is computed when a way of changing the file
// first asks for it, after that way found the user (or, for a new user, its
// absence), and at most once. So a new rule of an operation holds for both
// ways: the loaded document (CredentialStore, which saves or undoes) and one
// pass over the file (InOnePass).
//
// Each way checks, between the arguments and the value, what the document
// tells: a name that stands in more than one section (13), a user that is
// missing (4) or, for a new user or a new name, present (5).
class AccountChange
{
public:
    static AccountChange CreateUser(PasswordRules const& rules, std::string const& userName,
                                    std::string const& password, Role role, UserConfiguration configuration = 0,
                                    std::string const& description = std::string());
    static AccountChange ChangePassword(PasswordRules const& rules, std::string const& userName,
                                        std::string const& password);
    static AccountChange ChangeRole(std::string const& userName, Role role);
    static AccountChange RenameUser(std::string const& userName, std::string const& newUserName);
    static AccountChange DeleteUser(std::string const& userName);
    static AccountChange LockUser(std::string const& userName);
    static AccountChange UnlockUser(std::string const& userName);
    // The password, settings and description of an existing user; what
    // `modification` leaves out stays as stored.
    static AccountChange ModifyUser(PasswordRules const& rules, std::string const& userName,
                                    UserModification const& modification);

    AccountChange(AccountChange&&) = default;
    AccountChange(AccountChange const&) = delete;
    AccountChange& operator=(AccountChange const&) = delete;
    // Wipes the password and its stored value.
    ~AccountChange();

    // What the arguments alone give, in the store's order: their refusal,
    // or ResultOk.
    ResultCode ArgumentCheck() const { return argumentCheck; }

    EntryEdit Edit() const { return edit; }
    std::string const& UserName() const { return userName; }
    // Append, Move: the section of the role.
    std::string const& Section() const { return section; }
    // Rename.
    std::string const& NewUserName() const { return newUserName; }

    // Append and Replace: the value that the user, whose stored value is
    // `old` (empty for a new user), gets. ResultOk with `value` set, or with
    // `value` empty when there is nothing to write (a lock of a locked user);
    // otherwise the refusal: first that of the user's stored settings, when
    // they change (18, 16), then 11, with the diagnostic "Password refused:
    // <reason>.", or 10. A new password is checked and encoded once, at the
    // first call; it keeps the user's lock and settings block.
    // Remove: ResultOk when the user whose stored value is `old` may leave,
    // ResultNoDelete when its settings hold NoDelete; `value` stays empty.
    ResultCode NewValue(std::string_view old, std::optional<std::string>& value);

    // Makes the change in one pass over the file `expected` at `location`
    // (Ini::RewriteInOnePass), when that can only end as the store's
    // document would end it: the arguments pass, the file loads without a
    // diagnostic and as a copy of its lines, the user stands in one section
    // only (or, for a new user, in none), and NewValue, asked when the pass
    // meets the user (for a new Argon2id value, once the user is known to be
    // new), gives a value to write (or, for Remove, lets the user leave): a
    // refusal or nothing to write declines the pass. ResultOk, or
    // ResultWriteFailed when the save failed, with the writer's diagnostic;
    // nothing, with nothing written or printed, in every other case: the
    // document then decides and reports. The caller makes sure first that the
    // store's load would take its password settings, which the pass does not
    // see.
    std::optional<ResultCode> InOnePass(FileLocation const& location, FileIdentity expected);

    // The stored value that the last edit of this change met for its user
    // (Replace, Move, Rename); empty before.
    std::string const& ValueMet() const { return valueMet; }

private:
    AccountChange() = default;

    // The stored value of the new password, computed at the first call:
    // ResultOk, ResultPasswordQuality or ResultEncodingFailed.
    ResultCode PasswordValue();
    // Whether the quality rules, when they are on, take the password; asked
    // of them once, and said nowhere.
    bool MeetsQuality();
    // NewValue before the change of settings.
    ResultCode BaseValue(std::string_view old, std::optional<std::string>& value);
    // The change of settings and description made to `value`: ResultOk, or
    // 18 when its settings cannot be read, 16 when the result combines
    // settings that exclude each other.
    ResultCode ChangeSettings(std::optional<std::string>& value) const;

    // The change of settings and description, when there is one.
    struct SettingsChange
    {
        bool any = false;
        UserConfiguration set = 0;
        UserConfiguration clear = 0;
        std::optional<std::string> description;
    };

    enum class Rule { Password, Keep, Lock, Unlock, Delete };

    // A change of `userName` with its edit and rule; the factories that take
    // more arguments add them.
    static AccountChange OfUser(std::string const& userName, EntryEdit edit, Rule rule);

    ResultCode argumentCheck = ResultOk;
    EntryEdit edit = EntryEdit::Replace;
    Rule rule = Rule::Keep;
    std::string userName;
    std::string section;
    std::string newUserName;
    std::string password;
    PasswordRules rules;
    std::optional<bool> meetsQuality;
    std::string qualityReason;
    std::optional<ResultCode> passwordCode;
    std::string passwordValue;
    std::string valueMet;
    SettingsChange settings;
};

} // namespace Internal

} // namespace Vyr::Auth

#endif
