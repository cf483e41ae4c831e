/*
 * Builds each of the three one-user changes as an Ini::EntryChange (an append, a replace or a
 * remove keyed by the user name) and passes it to Ini::RewriteInOnePass through Rewrite. Rewrite
 * turns the rewrite's outcome into a result code, or into nothing. Argument checks and NewValue
 * can decline before any rewrite, also returning nothing. The location, the expected file identity
 * and the configuration reference are taken at construction and read by every call, so the
 * configuration must outlive the object.
 */
#include "auth/OnePassChange.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "auth/AccountRules.h"
#include "ini/OnePassRewrite.h"

namespace Vyr::Auth {

namespace {

// The three role sections go to the rewrite with the change. Saved gives ResultOk, NotSaved gives
// ResultWriteFailed, and NotTaken (or any other outcome) gives nothing, leaving the case to the
// caller.
std::optional<ResultCode> Rewrite(FileLocation const& location, FileIdentity expected, Ini::EntryChange const& change)
{
    std::vector<std::string> const roles = {RoleSection(RoleAdmin), RoleSection(RoleOperator), RoleSection(RoleGuest)};
    switch (Ini::RewriteInOnePass(location, expected, roles, change)) {
    case Ini::OnePassOutcome::Saved:
        return ResultOk;
    case Ini::OnePassOutcome::NotSaved:
        return ResultWriteFailed;
    case Ini::OnePassOutcome::NotTaken:
        break;
    }
    return std::nullopt;
}

} // namespace

OnePassChange::OnePassChange(FileLocation const& location_, FileIdentity expected_, ServerConfig const& config_)
    : location(location_), expected(expected_), config(config_)
{
}

std::optional<std::string> OnePassChange::NewValue(std::string const& userName, std::string const& password) const
{
    // The quality rules, and the messages of a refusal, are the store's.
    if (config.passwords.checkQuality || !AreValidArgon2idLimits(config.passwords.limits))
        return std::nullopt;
    std::string value;
    // The value is computed with the configured encoding and limits and with EffectiveSalt, which
    // is the configured salt or else DefaultSalt. When the computation fails, nothing is returned
    // and no file is touched.
    if (!Internal::NewStoredValue(config.passwords.encoding, config.passwords.limits, config.EffectiveSalt(), userName,
                                  password, value))
        return std::nullopt;
    return value;
}

std::optional<ResultCode> OnePassChange::CreateUser(std::string const& userName, std::string const& password,
                                                    Role role) const
{
    std::string const section = RoleSection(role);
    // An empty section is what RoleSection gives for a role it does not know. That refusal and the
    // name and password checks are all left to the store, which reports them.
    if (section.empty() || !Internal::IsUserNameLengthValid(userName) || !Internal::IsAcceptedNewUserName(userName) ||
        !Internal::IsPasswordLengthValid(password))
        return std::nullopt;
    std::optional<std::string> const value = NewValue(userName, password);
    if (!value)
        return std::nullopt;
    Ini::EntryChange change;
    change.kind = Ini::EntryChange::Kind::Append;
    change.key = userName;
    change.section = section;
    // The lambda refers to the local `value` by reference, so the change must not be used after
    // this call returns.
    change.newValue = [&value](std::string_view) { return *value; };
    return Rewrite(location, expected, change);
}

std::optional<ResultCode> OnePassChange::ChangePassword(std::string const& userName, std::string const& password) const
{
    if (!Internal::IsPasswordLengthValid(password))
        return std::nullopt;
    std::optional<std::string> const value = NewValue(userName, password);
    if (!value)
        return std::nullopt;
    Ini::EntryChange change;
    change.kind = Ini::EntryChange::Kind::Replace;
    change.key = userName;
    // A locked user stays locked.
    change.newValue = [&value](std::string_view old) {
        return Internal::IsLockedValue(old) ? Internal::kLockMark + *value : *value;
    };
    return Rewrite(location, expected, change);
}

// Deleting needs no new value and no argument checks here. Whether the user exists is decided by
// the rewrite, and its NotTaken outcome hands the case back to the caller.
std::optional<ResultCode> OnePassChange::DeleteUser(std::string const& userName) const
{
    Ini::EntryChange change;
    change.kind = Ini::EntryChange::Kind::Remove;
    change.key = userName;
    return Rewrite(location, expected, change);
}

} // namespace Vyr::Auth
