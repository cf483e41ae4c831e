#ifndef VYR_AUTH_CONFIGUREDSTORE_H
#define VYR_AUTH_CONFIGUREDSTORE_H

// Internal to vyr_auth and the tool: a credential store set up from a
// server's configuration, the one way in which the tool and the C interface
// open one.

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "VyrOpcUaAuth/platform/FileLocation.h"

#include <memory>

namespace Vyr::Auth {

// How the opening of a configured store ended.
enum class StoreOpening {
    Opened,          // `store` holds the loaded store with the configuration's settings
    NotLoaded,       // the credentials file did not load (the load's diagnostic said why)
    SettingsRefused, // the store refused the password settings: limits out of range, or
                     // quality rules that cannot be read (with that diagnostic)
};

// Whether a store takes the password settings, as its set-up decides:
// SetPasswordEncoding refuses Argon2id limits out of range, then
// SetPasswordQuality refuses quality rules that cannot be read, which
// `rulesRead()` is asked only when new passwords are checked. The one
// statement of that rule for the work on the file that no loaded store
// checks: the listing, and a change made in one pass.
template <class RulesRead>
bool TakesPasswordSettings(PasswordSettings const& passwords, RulesRead rulesRead)
{
    return AreValidArgon2idLimits(passwords.limits) && (!passwords.checkQuality || rulesRead());
}

// Loads the credentials file that `config` names, waiting up to
// `lockWaitMilliseconds` for a writer as the store's constructor says, and
// gives the store the configuration's salt (EffectiveSalt), encoding,
// limits and quality rules. `store` is set only when Opened.
StoreOpening OpenConfiguredStore(ServerConfig const& config, int lockWaitMilliseconds,
                                 std::unique_ptr<CredentialStore>& store);

// The same for the credentials file at `location`, found and locked as
// `expected` by the caller.
StoreOpening OpenConfiguredStore(FileLocation const& location, FileIdentity expected, ServerConfig const& config,
                                 std::unique_ptr<CredentialStore>& store);

// When a store opened on the caller's locked file loads it.
enum class StoreLoad {
    OnDemand, // at the first call that needs the document: an account operation whose change one pass over
              // the file does not take (auth/AccountChange.h), or any other call
};

// The same, for a run of the tool: Opened, with `store` set, without reading
// the file; the load, and the settings, are tried when a call first needs
// the document, and StoreLoadOutcome then says how that went. A call on a
// store whose load failed changes nothing and answers as for an unknown user
// (ResultUnknownError from an account operation). The store is used from
// one thread. It and the two functions after it are friends of the store,
// defined beside it.
StoreOpening OpenConfiguredStore(FileLocation const& location, FileIdentity expected, ServerConfig const& config,
                                 std::unique_ptr<CredentialStore>& store, StoreLoad load);

// How the load of a store opened on demand went: Opened while it has loaded
// with its settings, or has not needed to load; NotLoaded or SettingsRefused
// as OpenConfiguredStore gives them, the diagnostics said at the load.
StoreOpening StoreLoadOutcome(CredentialStore const& store);

// Loads a store opened on demand now, when it has not loaded yet; its
// StoreLoadOutcome.
StoreOpening LoadStoreNow(CredentialStore& store);

} // namespace Vyr::Auth

#endif
