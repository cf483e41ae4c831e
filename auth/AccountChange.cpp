/*
 * Builds one AccountChange per account operation and then computes, on request, the stored value
 * that operation leaves for the user. The factories fill in the edit, the rule, the section, the
 * password and any settings change. Each keeps only the first refusal of its arguments, in a fixed
 * order, and keeps filling fields after a refusal. NewValue first tests stored settings that would
 * refuse a password change, then lets BaseValue apply the rule, then merges the settings change
 * through ChangeSettings. The quality verdict and the encoded password are cached, so repeated
 * calls compute them once. InOnePass wraps NewValue in an Ini::EntryChange and maps the rewrite's
 * outcome to a result, or to nothing.
 */
#include "auth/AccountChange.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "auth/AccountRules.h"
#include "auth/PasswordQuality.h"
#include "auth/StoredValue.h"
#include "ini/OnePassRewrite.h"

#include <cstring>
#include <utility>
#include <vector>

namespace Vyr::Auth::Internal {

namespace {

// The refusal of a new user name, as CreateUser and RenameUser check one.
ResultCode NewUserNameCheck(std::string const& userName)
{
    // Length is tested before content, so a 1-byte name gives ResultBadUsername even when that
    // byte is a control byte.
    if (!IsUserNameLengthValid(userName))
        return ResultBadUsername;
    if (!IsAcceptedNewUserName(userName))
        return ResultUnsafeUsername;
    return ResultOk;
}

} // namespace

AccountChange AccountChange::CreateUser(PasswordRules const& rules, std::string const& userName,
                                        std::string const& password, Role role, UserConfiguration configuration,
                                        std::string const& description)
{
    // The else-if chain keeps only the first refusal: role, then name, then password length, then
    // configuration, then description. An unknown role with a 3-byte password gives
    // ResultUnknownRole.
    AccountChange change = OfUser(userName, EntryEdit::Append, Rule::Password);
    change.section = RoleSection(role);
    change.password = password;
    change.rules = rules;
    if (change.section.empty())
        change.argumentCheck = ResultUnknownRole;
    else if (ResultCode const name = NewUserNameCheck(userName); name != ResultOk)
        change.argumentCheck = name;
    else if (!IsPasswordLengthValid(password))
        change.argumentCheck = ResultBadPassword;
    else if (!IsValidConfiguration(configuration))
        change.argumentCheck = ResultSettingsConflict;
    else if (!IsAcceptedDescription(description))
        change.argumentCheck = ResultBadDescription;
    // The settings are recorded even after a refusal. When there is no configuration and no
    // description, settings.any stays false and NewValue skips ChangeSettings; settings.clear
    // stays 0 for a new user.
    if (configuration != 0 || !description.empty()) {
        change.settings.any = true;
        change.settings.set = configuration;
        change.settings.description = description;
    }
    return change;
}

AccountChange AccountChange::ChangePassword(PasswordRules const& rules, std::string const& userName,
                                            std::string const& password)
{
    // Carries no settings change, so NewValue only puts the new encoded password into the old
    // value through WithPassword.
    AccountChange change = OfUser(userName, EntryEdit::Replace, Rule::Password);
    change.password = password;
    change.rules = rules;
    if (!IsPasswordLengthValid(password))
        change.argumentCheck = ResultBadPassword;
    return change;
}

AccountChange AccountChange::ChangeRole(std::string const& userName, Role role)
{
    // Rule::Keep makes BaseValue hand back the old value as it is, so the user moves with its
    // value unchanged.
    AccountChange change = OfUser(userName, EntryEdit::Move, Rule::Keep);
    change.section = RoleSection(role);
    if (change.section.empty())
        change.argumentCheck = ResultUnknownRole;
    return change;
}

AccountChange AccountChange::RenameUser(std::string const& userName, std::string const& newUserName)
{
    // Only the new name is checked; the current name need not meet the rules for new names.
    AccountChange change = OfUser(userName, EntryEdit::Rename, Rule::Keep);
    change.newUserName = newUserName;
    change.argumentCheck = NewUserNameCheck(newUserName);
    return change;
}

// Every field not set here keeps its default: argumentCheck is ResultOk and section and password
// are empty.
AccountChange AccountChange::OfUser(std::string const& userName, EntryEdit edit, Rule rule)
{
    AccountChange change;
    change.edit = edit;
    change.rule = rule;
    change.userName = userName;
    return change;
}

AccountChange AccountChange::DeleteUser(std::string const& userName)
{
    // BaseValue never sets a value for Rule::Delete; it only refuses a user whose stored settings
    // hold UserNoDelete.
    return OfUser(userName, EntryEdit::Remove, Rule::Delete);
}

AccountChange AccountChange::LockUser(std::string const& userName)
{
    // Replace with Rule::Lock; BaseValue writes only when the stored value is not already locked.
    return OfUser(userName, EntryEdit::Replace, Rule::Lock);
}

AccountChange AccountChange::UnlockUser(std::string const& userName)
{
    return OfUser(userName, EntryEdit::Replace, Rule::Unlock);
}

AccountChange AccountChange::ModifyUser(PasswordRules const& rules, std::string const& userName,
                                        UserModification const& modification)
{
    // Without a password this is Rule::Keep. Without a settings change too, NewValue finds the
    // value equal to the old one and reports nothing to write.
    AccountChange change = OfUser(userName, EntryEdit::Replace, modification.password ? Rule::Password : Rule::Keep);
    change.password = modification.password.value_or(std::string());
    change.rules = rules;
    // A description that is present counts as a change even when it is empty, because has_value is
    // tested and not emptiness.
    change.settings.any = modification.set != 0 || modification.clear != 0 || modification.description.has_value();
    change.settings.set = modification.set;
    change.settings.clear = modification.clear;
    change.settings.description = modification.description;
    if (modification.password && !IsPasswordLengthValid(*modification.password))
        change.argumentCheck = ResultBadPassword;
    else if (!IsValidConfiguration(modification.set) || (modification.clear & ~kKnownUserConfiguration) != 0)
        change.argumentCheck = ResultSettingsConflict;
    else if (modification.description && !IsAcceptedDescription(*modification.description))
        change.argumentCheck = ResultBadDescription;
    return change;
}

ResultCode AccountChange::ChangeSettings(std::optional<std::string>& value) const
{
    // No settings change, or no value (an unchanged lock, or a delete), leaves `value` untouched.
    if (!settings.any || !value)
        return ResultOk;
    StoredValue const stored = ParseStoredValue(*value);
    if (!stored.readable)
        return ResultUnreadableSettings;
    // Clear is applied before set, so a bit in both ends set. Stored 0b0110, clear 0b0010 and set
    // 0b0001 give 0b0101.
    UserConfiguration const configuration = (stored.configuration & ~settings.clear) | settings.set;
    if (!IsValidConfiguration(configuration))
        return ResultSettingsConflict;
    // The stored password part is kept; under Rule::Password it is already the new one, because
    // WithPassword ran first.
    value = ComposeStoredValue(configuration, settings.description.value_or(stored.description), stored.password);
    return ResultOk;
}

AccountChange::~AccountChange()
{
    // The password and its encodings are not left behind in freed memory.
    for (std::string* secret : {&password, &passwordValue})
        ::explicit_bzero(secret->data(), secret->size());
}

bool AccountChange::MeetsQuality()
{
    // The verdict is cached even when refused; Accepts fills qualityReason, which BaseValue
    // prints.
    if (!meetsQuality)
        meetsQuality = !rules.checkQuality || rules.quality == nullptr ||
                       rules.quality->Accepts(userName, password, qualityReason);
    return *meetsQuality;
}

ResultCode AccountChange::PasswordValue()
{
    // A failed encoding is cached like a success, so later calls return the same code without
    // encoding again.
    if (!passwordCode) {
        if (!MeetsQuality())
            passwordCode = ResultPasswordQuality;
        else if (!NewStoredValue(rules.encoding, rules.limits, rules.salt, userName, password, passwordValue))
            passwordCode = ResultEncodingFailed;
        else
            passwordCode = ResultOk;
    }
    return *passwordCode;
}

ResultCode AccountChange::NewValue(std::string_view old, std::optional<std::string>& value)
{
    // Stored settings that refuse the change refuse it before a new
    // password is held to the quality rules and encoded.
    if (rule == Rule::Password && settings.any) {
        // Checks a copy of the old value, so `value` is changed only on refusal. valueMet is set
        // here because BaseValue does not run on that path.
        std::optional<std::string> stored(std::in_place, old);
        if (ResultCode const refused = ChangeSettings(stored); refused != ResultOk) {
            valueMet.assign(old.data(), old.size());
            value.reset();
            return refused;
        }
    }
    ResultCode const code = BaseValue(old, value);
    if (code != ResultOk)
        return code;
    ResultCode const changed = ChangeSettings(value);
    if (changed != ResultOk)
        value.reset();
    else if (rule == Rule::Keep && edit == EntryEdit::Replace && value && *value == old)
        value.reset(); // settings as they were: nothing to write
    return changed;
}

ResultCode AccountChange::BaseValue(std::string_view old, std::optional<std::string>& value)
{
    // valueMet is recorded and `value` cleared first, so every return path leaves `value` empty
    // unless a case sets it.
    valueMet.assign(old.data(), old.size());
    value.reset();
    switch (rule) {
    case Rule::Password: {
        ResultCode const code = PasswordValue();
        // The verdict is cached but the diagnostic is printed on each call that meets the refusal.
        if (code == ResultPasswordQuality && (g_dwPrintFlags & kDiagnosticFlag))
            dPrint(kDiagnosticLevel, "Password refused: %s.\n", qualityReason.c_str());
        if (code != ResultOk)
            return code;
        // The lock and the settings stay.
        value = WithPassword(old, passwordValue);
        return ResultOk;
    }
    case Rule::Keep:
        value = std::string(old);
        return ResultOk;
    case Rule::Lock:
    case Rule::Unlock:
        if (IsLockedValue(old) != (rule == Rule::Lock))
            value = WithLock(old, rule == Rule::Lock);
        return ResultOk; // nothing to write when the user is so already
    case Rule::Delete:
        if (ParseStoredValue(old).configuration & UserNoDelete)
            return ResultNoDelete;
        return ResultOk;
    }
    // Reached only for a Rule value outside the enumerators.
    return ResultUnknownError;
}

std::optional<ResultCode> AccountChange::InOnePass(FileLocation const& location, FileIdentity expected)
{
    // The refusal is left to the document path, which reports it.
    if (argumentCheck != ResultOk)
        return std::nullopt;
    Ini::EntryChange change;
    change.key = userName;
    change.section = section;
    switch (edit) {
    case EntryEdit::Append:
    case EntryEdit::Replace:
        change.kind = edit == EntryEdit::Append ? Ini::EntryChange::Kind::Append : Ini::EntryChange::Kind::Replace;
        // An Argon2id value is costly: a new user is known to be new first.
        change.checkBeforeValue = edit == EntryEdit::Append && rules.encoding == PasswordEncoding::Argon2id;
        break;
    case EntryEdit::Remove:
        change.kind = Ini::EntryChange::Kind::Remove;
        break;
    case EntryEdit::Move:
        change.kind = Ini::EntryChange::Kind::Move;
        break;
    case EntryEdit::Rename:
        change.kind = Ini::EntryChange::Kind::Rename;
        change.newKey = newUserName;
        break;
    }
    // Whatever would be a refusal (said by the document, not here: the
    // quality rules are asked first, silently), or nothing to write,
    // declines the pass.
    change.newValue = [this](std::string_view old) {
        std::optional<std::string> value;
        // MeetsQuality is asked before NewValue, so a weak password declines the pass without the
        // diagnostic that BaseValue would print.
        if ((rule == Rule::Password && !MeetsQuality()) || NewValue(old, value) != ResultOk)
            value.reset();
        else if (rule == Rule::Delete)
            value = std::string(old);
        return value;
    };
    // All three role sections are given, so the pass can find the user in any of them and spot a
    // name standing in more than one.
    std::vector<std::string> const roles = {RoleSection(RoleAdmin), RoleSection(RoleOperator), RoleSection(RoleGuest)};
    switch (Ini::RewriteInOnePass(location, expected, roles, change)) {
    case Ini::OnePassOutcome::Saved:
        return ResultOk;
    case Ini::OnePassOutcome::NotSaved:
        return ResultWriteFailed;
    // Declined: nothing was written, and the document path decides.
    case Ini::OnePassOutcome::NotTaken:
        break;
    }
    return std::nullopt;
}

} // namespace Vyr::Auth::Internal
