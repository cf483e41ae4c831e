// The C interface (VyrOpcUaAuth/vyr_auth.h) over CredentialStore. No
// exception leaves a function here: each one catches what the C++ code below
// may throw (running out of memory) and turns it into its result.
#include "VyrOpcUaAuth/vyr_auth.h"

#include "VyrOpcUaAuth/Version.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/auth/EncodingFingerprint.h"
#include "VyrOpcUaAuth/auth/ResultCode.h"
#include "VyrOpcUaAuth/auth/ServerConfig.h"
#include "VyrOpcUaAuth/platform/DebugPrint.h"
#include "VyrOpcUaAuth/platform/FileIdentity.h"
#include "auth/AccountRules.h"
#include "auth/Argon2idGate.h"
#include "auth/ConfiguredStore.h"
#include "auth/CredentialsLock.h"
#include "auth/LoginGuard.h"
#include "auth/StoredValue.h"
#include "platform/PrintableText.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using namespace Vyr::Auth;
using Vyr::FileState;

static_assert(VYR_AUTH_ROLE_ADMIN == RoleAdmin && VYR_AUTH_ROLE_OPERATOR == RoleOperator &&
              VYR_AUTH_ROLE_GUEST == RoleGuest && VYR_AUTH_REFUSED == RoleNone);
static_assert(VYR_AUTH_CONFIG_UNUSABLE == ResultConfigUnusable && VYR_AUTH_NOT_LOADED == ResultNotLoaded &&
              VYR_AUTH_OUT_OF_MEMORY == ResultOutOfMemory && VYR_AUTH_INVALID_ARGUMENT == ResultInvalidArgument);
static_assert(VYR_AUTH_BAD_PASSWORD == ResultBadPassword && VYR_AUTH_WRITE_FAILED == ResultWriteFailed &&
              VYR_AUTH_WRONG_LOGIN == ResultWrongLogin && VYR_AUTH_ENCODING_FAILED == ResultEncodingFailed &&
              VYR_AUTH_WEAK_PASSWORD == ResultPasswordQuality && VYR_AUTH_SAME_PASSWORD == ResultSamePassword);
static_assert(VYR_AUTH_USER_NO_DELETE == UserNoDelete && VYR_AUTH_USER_DISABLED == UserDisabled &&
              VYR_AUTH_USER_NO_CHANGE_BY_USER == UserNoChangeByUser &&
              VYR_AUTH_USER_MUST_CHANGE_PASSWORD == UserMustChangePassword);

static_assert(VYR_AUTH_LOG_ERROR == LOG_ERR && VYR_AUTH_LOG_WARNING == LOG_WARNING &&
              VYR_AUTH_LOG_NOTICE == LOG_NOTICE && VYR_AUTH_LOG_INFO == LOG_INFO);

using Clock = std::chrono::steady_clock;

// What `call` returns; ResultOutOfMemory when it ran out of memory, and
// ResultUnknownError for any other exception: none may leave a function of
// the C interface.
template <typename Call>
int Guarded(Call const& call)
{
    try {
        return call();
    } catch (std::bad_alloc const&) {
        return ResultOutOfMemory;
    } catch (...) {
        return ResultUnknownError;
    }
}

// The most bytes between the quotes of a value of a record, of a refused login
// or of an administrator's change, as in the tool's records.
constexpr std::size_t kRecordFieldLimit = 128;

// How long a store goes at most without a look at its configuration file.
constexpr auto kConfigurationLookInterval = std::chrono::seconds(1);

// How long the first load of a store waits for a run of the tool that holds
// its write lock on the credentials file, as long as a run waits; a store
// for a changed configuration does not wait (see CredentialStore).
constexpr int kOpenLockWaitMilliseconds = kLockWaitMilliseconds;

// Reads the server's configuration file into `config`: 0, or
// ResultConfigUnusable with the reason in the log.
int ReadConfiguration(char const* serverConfigPath, ServerConfig& config)
{
    CredentialsLookup const lookup = ReadServerConfig(serverConfigPath, config);
    if (lookup == CredentialsLookup::Found)
        return ResultOk;
    if (lookup == CredentialsLookup::NoCredentialsPath && (g_dwPrintFlags & kDiagnosticFlag))
        dPrint(kDiagnosticLevel, "Parameter CREDENTIALS_INI_PATH was not found in configuration file '%s'.\n",
               serverConfigPath);
    return ResultConfigUnusable;
}

// Whether two configurations give a store the same credentials file and
// settings.
bool SameSettings(ServerConfig const& one, ServerConfig const& other)
{
    return one.credentialsPath == other.credentialsPath && one.EffectiveSalt() == other.EffectiveSalt() &&
           one.passwords.encoding == other.passwords.encoding &&
           one.passwords.limits.passes == other.passwords.limits.passes &&
           one.passwords.limits.memoryKiB == other.passwords.limits.memoryKiB &&
           one.passwords.checkQuality == other.passwords.checkQuality && one.guard == other.guard;
}

// Loads the credentials file that `config` names into a new store with the
// configuration's settings; 0 with `store` set, or the failure's code.
int OpenStore(ServerConfig const& config, int lockWaitMilliseconds, std::shared_ptr<CredentialStore>& store)
{
    std::unique_ptr<CredentialStore> opened;
    switch (OpenConfiguredStore(config, lockWaitMilliseconds, opened)) {
    case StoreOpening::Opened:
        break;
    case StoreOpening::NotLoaded:
        if (g_dwPrintFlags & kDiagnosticFlag)
            dPrint(kDiagnosticLevel, "Credentials file '%s' cannot be loaded.\n", config.credentialsPath.c_str());
        return ResultNotLoaded;
    case StoreOpening::SettingsRefused:
        // The limits were checked when the configuration was read.
        return ResultConfigUnusable;
    }
    store = std::move(opened);
    return ResultOk;
}

// Bounds the Argon2id computations of the process as `settings` say.
void BoundArgon2id(LoginGuardSettings const& settings)
{
    std::size_t const parallel = settings.argon2idMaxParallel == LoginGuardSettings::kArgon2idParallelProcessors
                                     ? Internal::ProcessorCount()
                                     : settings.argon2idMaxParallel;
    Internal::SetArgon2idParallel(parallel, Internal::kArgon2idQueueFactor * parallel);
}

// What stands at `path` now; nothing when nothing does.
std::optional<FileState> StateAt(std::string const& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileState::Of(status);
}

} // namespace

// A store and, for one opened from a server's configuration file, that file:
// a changed configuration takes effect through a new store, built aside and
// swapped in as a changed credentials file is. A call keeps the store it
// started with until it returns.
struct VyrAuthStore
{
    VyrAuthStore(std::shared_ptr<CredentialStore> store_, std::string configPath_, ServerConfig config_,
                 std::optional<FileState> configState_)
        : configPath(std::move(configPath_)), store(std::move(store_)), config(std::move(config_)),
          configState(configState_), nextLook(Clock::now() + kConfigurationLookInterval), guard(config.guard)
    {
        BoundArgon2id(config.guard);
    }

    // The store in use, after a look for changes: at the credentials file
    // always, and at the configuration file when the credentials file was
    // loaded again since the last look or that look is a second old.
    // `current` tells whether the users in use are those of the credentials
    // file as it stands.
    std::shared_ptr<CredentialStore> Refreshed(bool& current)
    {
        std::shared_ptr<CredentialStore> used = Current();
        bool reloaded = false;
        current = used->ReloadIfChanged(reloaded);
        if (configPath.empty())
            return used;
        if (!LookAtConfiguration(*used))
            return used;
        // This look, or the one it waited for, may have swapped in a store.
        std::shared_ptr<CredentialStore> latest = Current();
        if (latest != used) {
            used = std::move(latest);
            current = used->ReloadIfChanged(reloaded);
        }
        return used;
    }

    // The generation of the users in use (vyr_auth_users_changed): the
    // swaps of the store in use since it came into use, on top of those of
    // the stores before it, each of which counts one more for its own
    // coming into use.
    std::uint64_t Generation()
    {
        std::lock_guard<std::mutex> const taking(storeMutex);
        return generationBase + (store->SwapCount() - swapsAtUse);
    }

    // The settings of the store in use.
    ServerConfig Settings()
    {
        std::lock_guard<std::mutex> const looking(lookMutex);
        return config;
    }

private:
    std::shared_ptr<CredentialStore> Current()
    {
        std::lock_guard<std::mutex> const taking(storeMutex);
        return store;
    }

    // Reads the configuration file again when it changed since it was last
    // read, and swaps in a store with its settings when they differ. It looks
    // when `used`, the store of the call, has loaded its credentials file
    // since the last look (waiting for a look in progress, which may be
    // swapping in a store for the same change), and otherwise when the last
    // look is a second old. A configuration that cannot be used, or whose
    // credentials file does not load, keeps the store in use, and is said
    // once for each state of the file, and of that credentials file. False
    // when it did not look.
    bool LookAtConfiguration(CredentialStore const& used)
    {
        std::uint64_t const swaps = used.SwapCount();
        Clock::time_point const now = Clock::now();
        std::unique_lock<std::mutex> looking(lookMutex, std::defer_lock);
        if (swaps != swapsLookedAt.load()) {
            looking.lock();
        } else {
            // Another thread that looks meanwhile looks for this one too.
            if (now < nextLook.load(std::memory_order_relaxed) || !looking.try_lock())
                return false;
        }
        swapsLookedAt = swaps;
        nextLook.store(now + kConfigurationLookInterval, std::memory_order_relaxed);
        std::optional<FileState> const state = StateAt(configPath);
        if (state && configState && *state == *configState)
            return true;
        bool const sameAsFailed = failedConfig && *failedConfig == state;
        // A configuration that read well but whose credentials file did not
        // load is tried again once that file changed: it may be the one the
        // administrator creates after naming it.
        if (sameAsFailed && (failedCredentialsPath.empty() || StateAt(failedCredentialsPath) == failedCredentials))
            return true;

        ServerConfig fresh;
        std::shared_ptr<CredentialStore> replacement;
        int code = ReadConfiguration(configPath.c_str(), fresh);
        bool const readable = code == ResultOk;
        std::optional<FileState> const credentials = readable ? StateAt(fresh.credentialsPath) : std::nullopt;
        if (readable && !SameSettings(fresh, config))
            code = OpenStore(fresh, 0, replacement);
        if (code != ResultOk) {
            failedConfig = state;
            failedCredentialsPath = readable ? fresh.credentialsPath : std::string();
            failedCredentials = credentials;
            if (g_dwPrintFlags & kDiagnosticFlag)
                dPrint(kDiagnosticLevel,
                       "Configuration file '%s' could not be used again; the settings read before stay in use.\n",
                       configPath.c_str());
            return true;
        }
        failedConfig.reset();
        failedCredentialsPath.clear();
        configState = state;
        if (replacement == nullptr)
            return true;
        config = std::move(fresh);
        guard.Configure(config.guard);
        BoundArgon2id(config.guard);
        swapsLookedAt = replacement->SwapCount();
        {
            std::lock_guard<std::mutex> const swapping(storeMutex);
            // The swaps of the store that goes are read here, under the lock
            // that Generation() takes: the number it gives never goes back.
            generationBase += store->SwapCount() - swapsAtUse + 1;
            swapsAtUse = replacement->SwapCount();
            store.swap(replacement);
        }
        // The previous store goes with the last call that still uses it.
        return true;
    }

    std::string const configPath; // empty for a store opened without one
    std::mutex storeMutex;        // guards store, generationBase and swapsAtUse
    std::shared_ptr<CredentialStore> store;
    std::uint64_t generationBase = 0; // the generation at which the store in use came into use
    std::uint64_t swapsAtUse = 0;     // its SwapCount() then
    // One look at the configuration file at a time; it guards what follows.
    std::mutex lookMutex;
    ServerConfig config;                                  // the settings of the store in use
    std::optional<FileState> configState;                 // the file they were read from
    std::optional<std::optional<FileState>> failedConfig; // as CredentialStore's failedReload
    std::string failedCredentialsPath;                    // of a failed configuration that read well; empty otherwise
    std::optional<FileState> failedCredentials;           // what stood at that path when it failed to load
    std::atomic<Clock::time_point> nextLook;              // no look before, unless the credentials file changed
    std::atomic<std::uint64_t> swapsLookedAt{0};          // SwapCount() of the store in use at the last look

public:
    // Failed logins by client and by user name (vyr_auth_check_client_login).
    LoginGuard guard;
};

namespace {

// A copy of bytes given with their length, wiped when it goes out of scope;
// empty, without a read of the bytes, when there are more than
// VYR_AUTH_LONGEST_ARGUMENT of them.
class WipedCopy
{
public:
    WipedCopy(char const* bytes, std::size_t length) : text(bytes, IsReadable(length) ? length : 0) {}
    ~WipedCopy()
    {
        if (!text.empty())
            ::explicit_bzero(&text[0], text.size());
    }
    WipedCopy(WipedCopy const&) = delete;
    WipedCopy& operator=(WipedCopy const&) = delete;

    static bool IsReadable(std::size_t length) { return length <= VYR_AUTH_LONGEST_ARGUMENT; }

    std::string text;
};

// What a user name or old password that is not read is checked as: a name
// that no credentials file can hold as a key, since a key ends at its first
// '=', so the check is an unknown user's refusal, at its cost.
char const kNoUserName[] = "=";

// The function and context of vyr_auth_set_log or
// vyr_auth_set_log_with_level, as the diagnostic sink's context; one of the
// two functions is set.
struct LogTarget
{
    VyrAuthLogFunction log;
    VyrAuthLeveledLogFunction leveled;
    void* context;
};

std::mutex logMutex;
LogTarget* currentLog = nullptr; // guarded by logMutex

void ForwardToLog(void* context, int level, char const* line, std::size_t length)
{
    auto const* target = static_cast<LogTarget const*>(context);
    if (target->leveled != nullptr)
        // The diagnostics of the libraries (level 16) say what went wrong
        // with a file or a setting: warnings.
        target->leveled(target->context, level == kDiagnosticLevel ? VYR_AUTH_LOG_WARNING : level, line, length);
    else
        target->log(target->context, line, length);
}

// Sets the sink of the diagnostics to `log` or `leveled`, whichever is set;
// to standard error when neither is. Nothing changes when it cannot be set.
void SetLogTarget(VyrAuthLogFunction log, VyrAuthLeveledLogFunction leveled, void* context)
{
    LogTarget* next = nullptr;
    if (log != nullptr || leveled != nullptr) {
        next = new (std::nothrow) LogTarget{log, leveled, context};
        if (next == nullptr)
            return;
    }
    std::lock_guard<std::mutex> const setting(logMutex);
    SetDiagnosticSink(next == nullptr ? nullptr : ForwardToLog, next);
    // No call of the previous function runs any more, and none will start.
    delete currentLog;
    currentLog = next;
}

bool LogIsSet()
{
    std::lock_guard<std::mutex> const reading(logMutex);
    return currentLog != nullptr;
}

// The check of vyr_auth_verify and vyr_auth_check_login, on the store in
// use after a look for changes; `refreshed` when the caller has looked.
LoginCheck CheckLogin(VyrAuthStore* store, char const* userName, std::size_t userNameLength, char const* password,
                      std::size_t passwordLength, bool mustChangeAccepted, CredentialStore* refreshed = nullptr)
{
    LoginCheck refused;
    if (store == nullptr || userName == nullptr || password == nullptr)
        return refused;
    try {
        std::shared_ptr<CredentialStore> kept;
        CredentialStore* used = refreshed;
        if (used == nullptr) {
            bool current = false;
            kept = store->Refreshed(current);
            used = kept.get();
        }
        // Lengths that no user can have: checked as an unknown user, without
        // a read of the bytes.
        bool const tooLong = !WipedCopy::IsReadable(userNameLength) || !WipedCopy::IsReadable(passwordLength);
        WipedCopy const name(userName, userNameLength);
        WipedCopy const secret(password, passwordLength);
        std::string const& checkedName = tooLong ? kNoUserName : name.text;
        LoginCheck const check = mustChangeAccepted ? used->CheckLogin(checkedName, secret.text)
                                                    : LoginCheck{used->VerifyUser(checkedName, secret.text), false};
        if (tooLong)
            return refused;
        // No stored user or password holds a NUL byte; such a login is
        // checked all the same, so that it takes the usual time.
        bool const hasNul = std::memchr(userName, '\0', userNameLength) != nullptr ||
                            std::memchr(password, '\0', passwordLength) != nullptr;
        return hasNul ? refused : check;
    } catch (...) {
        return refused;
    }
}

// The word of a refusal in its record.
char const* RefusalWord(int reason)
{
    switch (reason) {
    case VYR_AUTH_REFUSAL_WRONG_LOGIN:
        return "unknown_or_wrong_password";
    case VYR_AUTH_REFUSAL_LOCKED:
        return "locked";
    case VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD:
        return "must_change_password";
    case VYR_AUTH_REFUSAL_CLIENT_LOCKED_OUT:
        return "client_locked_out";
    case VYR_AUTH_REFUSAL_BUSY:
        return "busy";
    default:
        return "malformed";
    }
}

// Records a refused login of vyr_auth_check_client_login, to the system log
// (authpriv) and to the function of vyr_auth_set_log when one is set:
//     event=login_refused reason=<word> user="<user name>" client="<client key>"
// never a password. A user who must change its password is recorded at
// notice (its password was right), every other refusal at warning.
void RecordRefusal(int reason, std::string_view userName, std::string_view client)
{
    std::string const record = std::string("event=login_refused reason=") + RefusalWord(reason) +
                               " user=" + Vyr::QuoteForLog(userName, kRecordFieldLimit) +
                               " client=" + Vyr::QuoteForLog(client, kRecordFieldLimit);
    int const level = reason == VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD ? LOG_NOTICE : LOG_WARNING;
    ::syslog(level | LOG_AUTHPRIV, "%s", record.c_str());
    if (LogIsSet())
        dPrint(level, "%s\n", record.c_str());
}

// Bytes given with their length as a string; empty for NULL.
std::string Bytes(char const* bytes, std::size_t length)
{
    return bytes == nullptr ? std::string() : std::string(bytes, length);
}

// One administrator's change made through a server: what it records.
struct AdminRecord
{
    char const* action;
    std::string user;
    std::optional<Role> role;
    std::optional<UserConfiguration> configuration;
    std::optional<bool> description; // set (true) or cleared (false)
    bool password = false;
};

// The letters of the settings' record: those of the stored form, with '!'
// for a lock; "-" for none.
std::string SettingsField(UserConfiguration configuration)
{
    std::string const stored = Internal::ComposeStoredValue(configuration & ~UserDisabled, "", "");
    std::string letters = configuration & UserDisabled ? "!" : "";
    if (stored.size() > 2)
        letters += stored.substr(1, stored.size() - 2);
    return letters.empty() ? "-" : letters;
}

void SendRecord(AdminRecord const& change, VyrAuthActor const& actor, std::string const& file, ResultCode code)
{
    std::string record = std::string("action=") + change.action;
    record += " actor=" + Vyr::QuoteForLog(Bytes(actor.user, actor.userLength), kRecordFieldLimit);
    record += " application=" + Vyr::QuoteForLog(Bytes(actor.application, actor.applicationLength), kRecordFieldLimit);
    record += " uid=" + std::to_string(::getuid());
    record += " user=" + Vyr::QuoteForLog(change.user, kRecordFieldLimit);
    if (change.role) {
        char const* const word = vyr_auth_role_name(*change.role);
        record += std::string(" role=") + (word == nullptr ? "unknown" : word);
    }
    if (change.configuration)
        record += " settings=" + SettingsField(*change.configuration);
    if (change.description)
        record += std::string(" description=") + (*change.description ? "set" : "cleared");
    if (change.password)
        record += " password=set";
    record += " result=" + std::to_string(code);
    record += " text=" + Vyr::QuoteForLog(ResultText(code), kRecordFieldLimit);
    record += " file=" + Vyr::QuoteForLog(file, kRecordFieldLimit);
    ::syslog((code == ResultOk ? LOG_NOTICE : LOG_WARNING) | LOG_AUTHPRIV, "%s", record.c_str());
}

// Whether bytes given for a name or password may be one: not NULL, not
// longer than VYR_AUTH_LONGEST_ARGUMENT, without a NUL byte.
bool IsTakenArgument(char const* bytes, std::size_t length)
{
    return bytes != nullptr && WipedCopy::IsReadable(length) && std::memchr(bytes, '\0', length) == nullptr;
}

// Whether the acting identity can be recorded: given, and neither of its
// fields longer than VYR_AUTH_LONGEST_ARGUMENT. Checked before the change,
// whose record is made after it.
bool IsTakenActor(VyrAuthActor const* actor)
{
    return actor != nullptr && WipedCopy::IsReadable(actor->userLength) &&
           WipedCopy::IsReadable(actor->applicationLength);
}

// Makes `change` on a store opened on the credentials file that the store in
// use reads, under the tool's write lock, as a run of the tool makes it;
// records it; and brings the users in use up to date.
template <typename Change>
int Administer(VyrAuthStore* store, VyrAuthActor const& actor, AdminRecord const& record, Change const& change)
{
    ServerConfig const config = store->Settings();
    ResultCode code = ResultWriteFailed;
    {
        Vyr::FileLocation location;
        Vyr::FileLock lock;
        if (LockCredentialsFile(config.credentialsPath, Vyr::FileLock::Kind::Exclusive, WaitNote::Silent, location,
                                lock)) {
            std::unique_ptr<CredentialStore> admin;
            OpenConfiguredStore(location, lock.Identity(), config, admin, StoreLoad::OnDemand);
            code = change(*admin);
            if (code == ResultUnknownError && StoreLoadOutcome(*admin) != StoreOpening::Opened)
                code = ResultNotLoaded;
        }
    }
    // The change is made: a record that cannot be made is lost, as one that
    // the system log does not take.
    try {
        SendRecord(record, actor, config.credentialsPath, code);
    } catch (std::exception const&) {
    }
    bool current = false;
    store->Refreshed(current);
    return code;
}

} // namespace

extern "C" {

int vyr_auth_open(char const* serverConfigPath, VyrAuthStore** store)
{
    if (store != nullptr)
        *store = nullptr;
    if (serverConfigPath == nullptr || store == nullptr)
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        // The state first: a change while the file is read is seen at the
        // next look.
        std::optional<FileState> const state = StateAt(serverConfigPath);
        ServerConfig config;
        std::shared_ptr<CredentialStore> opened;
        int const code = ReadConfiguration(serverConfigPath, config);
        if (code != ResultOk)
            return code;
        if (int const openCode = OpenStore(config, kOpenLockWaitMilliseconds, opened); openCode != ResultOk)
            return openCode;
        *store = new VyrAuthStore(std::move(opened), serverConfigPath, std::move(config), state);
        return ResultOk;
    });
}

int vyr_auth_open_credentials(char const* credentialsPath, char const* salt, VyrAuthStore** store)
{
    if (store != nullptr)
        *store = nullptr;
    if (credentialsPath == nullptr || store == nullptr)
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        ServerConfig config;
        config.credentialsPath = credentialsPath;
        config.salt = salt == nullptr ? "" : salt;
        std::shared_ptr<CredentialStore> opened;
        int const code = OpenStore(config, kOpenLockWaitMilliseconds, opened);
        if (code != ResultOk)
            return code;
        *store = new VyrAuthStore(std::move(opened), std::string(), std::move(config), std::nullopt);
        return ResultOk;
    });
}

int vyr_auth_verify(VyrAuthStore* store, char const* userName, std::size_t userNameLength, char const* password,
                    std::size_t passwordLength)
{
    return CheckLogin(store, userName, userNameLength, password, passwordLength, false).role;
}

int vyr_auth_check_login(VyrAuthStore* store, char const* userName, size_t userNameLength, char const* password,
                         size_t passwordLength, int* mustChangePassword)
{
    if (mustChangePassword == nullptr)
        return RoleNone;
    LoginCheck const check = CheckLogin(store, userName, userNameLength, password, passwordLength, true);
    *mustChangePassword = check.mustChangePassword ? 1 : 0;
    return check.role;
}

int vyr_auth_check_client_login(VyrAuthStore* store, char const* clientKey, size_t clientKeyLength,
                                char const* userName, size_t userNameLength, char const* password,
                                size_t passwordLength, int* mustChangePassword, int* refusal)
{
    if (mustChangePassword != nullptr)
        *mustChangePassword = 0;
    if (refusal != nullptr)
        *refusal = VYR_AUTH_REFUSAL_MALFORMED;
    if (store == nullptr || clientKey == nullptr || userName == nullptr || password == nullptr ||
        mustChangePassword == nullptr || refusal == nullptr)
        return RoleNone;
    try {
        // Views of the caller's bytes: a check copies nothing for the table,
        // and builds a record only when it refuses.
        bool const clientReadable = WipedCopy::IsReadable(clientKeyLength);
        std::string_view const client(clientKey, clientReadable ? clientKeyLength : 0);
        bool const nameReadable = WipedCopy::IsReadable(userNameLength);
        std::string_view const name = nameReadable ? std::string_view(userName, userNameLength) : kNoUserName;
        // What the record says of a name that is not read.
        std::string_view const recorded = nameReadable ? name : std::string_view();
        if (!clientReadable) {
            RecordRefusal(VYR_AUTH_REFUSAL_MALFORMED, recorded, client);
            return RoleNone;
        }
        // The look for changes comes first: a changed configuration may end
        // a lockout.
        bool current = false;
        std::shared_ptr<CredentialStore> const used = store->Refreshed(current);
        LoginGuard::Login login(client, name);
        if (!store->guard.Admit(login)) {
            *refusal = VYR_AUTH_REFUSAL_CLIENT_LOCKED_OUT;
            RecordRefusal(*refusal, recorded, client);
            return RoleNone;
        }
        Internal::TakeArgon2idBusy();
        LoginCheck const check =
            CheckLogin(store, userName, userNameLength, password, passwordLength, true, used.get());
        if (Internal::TakeArgon2idBusy()) {
            // Not a failure of the client's: the server had no room to check.
            *refusal = VYR_AUTH_REFUSAL_BUSY;
            RecordRefusal(*refusal, recorded, client);
            return RoleNone;
        }
        if (check.role != RoleNone) {
            store->guard.Succeeded(login);
            *mustChangePassword = check.mustChangePassword ? 1 : 0;
            *refusal = check.mustChangePassword ? VYR_AUTH_REFUSAL_MUST_CHANGE_PASSWORD : VYR_AUTH_REFUSAL_NONE;
            if (check.mustChangePassword)
                RecordRefusal(*refusal, recorded, client);
            return check.role;
        }
        bool const malformed = !nameReadable || !WipedCopy::IsReadable(passwordLength) ||
                               std::memchr(userName, '\0', userNameLength) != nullptr ||
                               std::memchr(password, '\0', passwordLength) != nullptr;
        *refusal = malformed      ? VYR_AUTH_REFUSAL_MALFORMED
                   : check.locked ? VYR_AUTH_REFUSAL_LOCKED
                                  : VYR_AUTH_REFUSAL_WRONG_LOGIN;
        if (*refusal != VYR_AUTH_REFUSAL_LOCKED)
            store->guard.Failed(login);
        RecordRefusal(*refusal, recorded, client);
        return RoleNone;
    } catch (...) {
        return RoleNone;
    }
}

int vyr_auth_change_password(VyrAuthStore* store, char const* userName, std::size_t userNameLength,
                             char const* oldPassword, std::size_t oldPasswordLength, char const* newPassword,
                             std::size_t newPasswordLength)
{
    if (store == nullptr || userName == nullptr || oldPassword == nullptr || newPassword == nullptr)
        return ResultInvalidArgument;
    // The new password's length alone gives 1, before a byte of it is read.
    if (!Internal::IsPasswordLengthValid(newPasswordLength))
        return ResultBadPassword;
    return Guarded([&]() -> int {
        WipedCopy const name(userName, userNameLength);
        WipedCopy const secret(oldPassword, oldPasswordLength);
        WipedCopy const replacement(newPassword, newPasswordLength);
        // A user name or old password longer than any user can have is not
        // read: the check is an unknown user's, which gives 9 at its cost.
        // The old password then differs from the new one by its length.
        bool const tooLong = !WipedCopy::IsReadable(userNameLength) || !WipedCopy::IsReadable(oldPasswordLength);
        // A NUL byte in the user name or the old password makes the check
        // fail as a wrong password does, at its cost; one in the new
        // password is refused with 23 before any check.
        bool current = false;
        return store->Refreshed(current)->ChangeOwnPassword(tooLong ? kNoUserName : name.text, secret.text,
                                                            replacement.text);
    });
}

int vyr_auth_reload(VyrAuthStore* store)
{
    if (store == nullptr)
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        bool current = false;
        store->Refreshed(current);
        return current ? ResultOk : ResultNotLoaded;
    });
}

int vyr_auth_users_changed(VyrAuthStore* store, std::uint64_t* generation)
{
    if (store == nullptr || generation == nullptr)
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        bool current = false;
        store->Refreshed(current);
        *generation = store->Generation();
        return current ? ResultOk : ResultNotLoaded;
    });
}

int vyr_auth_user_state(VyrAuthStore* store, char const* userName, std::size_t userNameLength, int* role,
                        std::uint32_t* configuration)
{
    if (role != nullptr)
        *role = RoleNone;
    if (configuration != nullptr)
        *configuration = 0;
    if (store == nullptr || userName == nullptr || role == nullptr || configuration == nullptr)
        return ResultInvalidArgument;
    // No stored user holds a NUL byte, and none is longer than this.
    if (!WipedCopy::IsReadable(userNameLength) || std::memchr(userName, '\0', userNameLength) != nullptr)
        return ResultOk;
    return Guarded([&]() -> int {
        bool current = false;
        std::shared_ptr<CredentialStore> const used = store->Refreshed(current);
        Role found = RoleNone;
        UserConfiguration settings = 0;
        used->GetUserState(std::string(userName, userNameLength), found, settings);
        *role = found;
        *configuration = settings;
        return ResultOk;
    });
}

int vyr_auth_add_user(VyrAuthStore* store, VyrAuthActor const* actor, char const* userName, std::size_t userNameLength,
                      char const* password, std::size_t passwordLength, int role, std::uint32_t configuration,
                      char const* description, std::size_t descriptionLength)
{
    if (store == nullptr || !IsTakenActor(actor) || !IsTakenArgument(userName, userNameLength) ||
        !IsTakenArgument(password, passwordLength) || (configuration & ~kKnownUserConfiguration) != 0 ||
        (description == nullptr && descriptionLength != 0))
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        WipedCopy const secret(password, passwordLength);
        std::string const name(userName, userNameLength);
        std::string const text = Bytes(description, descriptionLength);
        AdminRecord record{"add", name, role, configuration, std::nullopt, false};
        if (!text.empty())
            record.description = true;
        return Administer(store, *actor, record, [&](CredentialStore& admin) {
            return admin.CreateUser(name, secret.text, static_cast<Role>(role), configuration, text);
        });
    });
}

int vyr_auth_modify_user(VyrAuthStore* store, VyrAuthActor const* actor, char const* userName,
                         std::size_t userNameLength, char const* password, std::size_t passwordLength,
                         std::uint32_t configuration, char const* description, std::size_t descriptionLength)
{
    bool const keepSettings = configuration == VYR_AUTH_KEEP_CONFIGURATION;
    if (store == nullptr || !IsTakenActor(actor) || !IsTakenArgument(userName, userNameLength) ||
        (password != nullptr && !IsTakenArgument(password, passwordLength)) ||
        (!keepSettings && (configuration & ~kKnownUserConfiguration) != 0))
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        WipedCopy const secret(password, password == nullptr ? 0 : passwordLength);
        std::string const name(userName, userNameLength);
        UserModification modification;
        AdminRecord record{"modify", name, std::nullopt, std::nullopt, std::nullopt, password != nullptr};
        if (password != nullptr)
            modification.password = secret.text;
        if (!keepSettings) {
            modification.set = configuration;
            modification.clear = kKnownUserConfiguration & ~configuration;
            record.configuration = configuration;
        }
        if (description != nullptr) {
            modification.description = std::string(description, descriptionLength);
            record.description = descriptionLength != 0;
        }
        return Administer(store, *actor, record,
                          [&](CredentialStore& admin) { return admin.ModifyUser(name, modification); });
    });
}

int vyr_auth_remove_user(VyrAuthStore* store, VyrAuthActor const* actor, char const* userName,
                         std::size_t userNameLength)
{
    if (store == nullptr || !IsTakenActor(actor) || !IsTakenArgument(userName, userNameLength))
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        std::string const name(userName, userNameLength);
        AdminRecord const record{"remove", name, std::nullopt, std::nullopt, std::nullopt, false};
        return Administer(store, *actor, record, [&](CredentialStore& admin) { return admin.DeleteUser(name); });
    });
}

int vyr_auth_list_users(VyrAuthStore* store, VyrAuthUserFunction user, void* context)
{
    if (store == nullptr || user == nullptr)
        return ResultInvalidArgument;
    return Guarded([&]() -> int {
        bool current = false;
        std::shared_ptr<CredentialStore> const used = store->Refreshed(current);
        std::vector<UserInfo> users;
        ResultCode const code = used->ListUsers(users);
        for (UserInfo const& listed : users)
            user(context, listed.userName.c_str(), listed.userName.size(), listed.role, listed.configuration,
                 listed.description.c_str(), listed.description.size());
        if (code != ResultOk)
            return code;
        return current ? ResultOk : ResultNotLoaded;
    });
}

void vyr_auth_close(VyrAuthStore* store)
{
    delete store;
}

char const* vyr_auth_role_name(int role)
{
    static char const* const kWords[] = {"admin", "operator", "guest"};
    return role >= RoleAdmin && role <= RoleGuest ? kWords[role] : nullptr;
}

char const* vyr_auth_result_text(int code)
{
    return ResultText(code);
}

char const* vyr_auth_version(void)
{
    return VYR_OPCUAAUTH_VERSION;
}

char const* vyr_auth_encoding_fingerprint(void)
{
    try {
        return EncodingFingerprint().c_str();
    } catch (...) {
        return "";
    }
}

void vyr_auth_set_log(VyrAuthLogFunction log, void* context)
{
    SetLogTarget(log, nullptr, context);
}

void vyr_auth_set_log_with_level(VyrAuthLeveledLogFunction log, void* context)
{
    SetLogTarget(nullptr, log, context);
}

} // extern "C"
