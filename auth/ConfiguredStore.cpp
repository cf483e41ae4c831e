/*
 * Both overloads build a CredentialStore with the configuration's salt and return NotLoaded when
 * its load fails. Otherwise Configure gives it the password settings, and `store` is written only
 * on Opened, so the caller's earlier store stays on any other outcome.
 */
#include "auth/ConfiguredStore.h"

namespace Vyr::Auth {

namespace {

// Gives a loaded store the configuration's password settings; `opened` goes
// to `store` when it takes them.
StoreOpening Configure(std::unique_ptr<CredentialStore> opened, PasswordSettings const& passwords,
                       std::unique_ptr<CredentialStore>& store)
{
    // The limits are checked first; when they are refused, the short-circuit means the quality
    // rules are never read.
    if (!opened->SetPasswordEncoding(passwords.encoding, passwords.limits) ||
        !opened->SetPasswordQuality(passwords.checkQuality))
        return StoreOpening::SettingsRefused;
    // When either setting is refused, `opened` is destroyed here on return and `store` is left as
    // it was.
    store = std::move(opened);
    return StoreOpening::Opened;
}

} // namespace

StoreOpening OpenConfiguredStore(ServerConfig const& config, int lockWaitMilliseconds,
                                 std::unique_ptr<CredentialStore>& store)
{
    bool loaded = false;
    auto opened =
        std::make_unique<CredentialStore>(config.credentialsPath, loaded, config.EffectiveSalt(), lockWaitMilliseconds);
    // A failed load returns before any settings are tried, so it never reports SettingsRefused.
    if (!loaded)
        return StoreOpening::NotLoaded;
    return Configure(std::move(opened), config.passwords, store);
}

StoreOpening OpenConfiguredStore(FileLocation const& location, FileIdentity expected, ServerConfig const& config,
                                 std::unique_ptr<CredentialStore>& store)
{
    bool loaded = false;
    auto opened = std::make_unique<CredentialStore>(location, expected, loaded, config.EffectiveSalt());
    if (!loaded)
        return StoreOpening::NotLoaded;
    return Configure(std::move(opened), config.passwords, store);
}

} // namespace Vyr::Auth
