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
#include "auth/AccountRules.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

struct VyrAuthStore
{
    VyrAuthStore(std::string const& path, bool& ok, std::string const& salt) : store(path, ok, salt) {}

    Vyr::Auth::CredentialStore store;
};

namespace {

using namespace Vyr::Auth;

static_assert(VYR_AUTH_ROLE_ADMIN == RoleAdmin && VYR_AUTH_ROLE_OPERATOR == RoleOperator &&
              VYR_AUTH_ROLE_GUEST == RoleGuest && VYR_AUTH_REFUSED == RoleNone);
static_assert(VYR_AUTH_CONFIG_UNUSABLE == ResultConfigUnusable && VYR_AUTH_NOT_LOADED == ResultNotLoaded &&
              VYR_AUTH_OUT_OF_MEMORY == ResultOutOfMemory && VYR_AUTH_INVALID_ARGUMENT == ResultInvalidArgument);
static_assert(VYR_AUTH_BAD_PASSWORD == ResultBadPassword && VYR_AUTH_WRITE_FAILED == ResultWriteFailed &&
              VYR_AUTH_WRONG_LOGIN == ResultWrongLogin && VYR_AUTH_ENCODING_FAILED == ResultEncodingFailed &&
              VYR_AUTH_WEAK_PASSWORD == ResultPasswordQuality && VYR_AUTH_SAME_PASSWORD == ResultSamePassword);

// Loads the credentials file into a new store; 0 with `store` set, or the
// failure's code.
int OpenStore(std::string const& credentialsPath, std::string const& salt, PasswordSettings const& passwords,
              VyrAuthStore** store)
{
    bool loaded = false;
    auto opened = std::make_unique<VyrAuthStore>(credentialsPath, loaded, salt);
    if (!loaded) {
        if (g_dwPrintFlags & kDiagnosticFlag)
            dPrint(kDiagnosticLevel, "Credentials file '%s' cannot be loaded.\n", credentialsPath.c_str());
        return ResultNotLoaded;
    }
    // The limits were checked when the configuration was read.
    if (!opened->store.SetPasswordEncoding(passwords.encoding, passwords.limits) ||
        !opened->store.SetPasswordQuality(passwords.checkQuality))
        return ResultConfigUnusable;
    *store = opened.release();
    return ResultOk;
}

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

// The function and context of vyr_auth_set_log, as the diagnostic sink's
// context.
struct LogTarget
{
    VyrAuthLogFunction log;
    void* context;
};

std::mutex logMutex;
LogTarget* currentLog = nullptr; // guarded by logMutex

void ForwardToLog(void* context, int /*level*/, char const* line, std::size_t length)
{
    auto const* target = static_cast<LogTarget const*>(context);
    target->log(target->context, line, length);
}

} // namespace

extern "C" {

int vyr_auth_open(char const* serverConfigPath, VyrAuthStore** store)
{
    if (store != nullptr)
        *store = nullptr;
    if (serverConfigPath == nullptr || store == nullptr)
        return ResultInvalidArgument;
    try {
        ServerConfig config;
        switch (ReadServerConfig(serverConfigPath, config)) {
        case CredentialsLookup::Found:
            break;
        case CredentialsLookup::NoCredentialsPath:
            if (g_dwPrintFlags & kDiagnosticFlag)
                dPrint(kDiagnosticLevel, "Parameter CREDENTIALS_INI_PATH was not found in configuration file '%s'.\n",
                       serverConfigPath);
            return ResultConfigUnusable;
        case CredentialsLookup::Unusable:
            return ResultConfigUnusable;
        }
        return OpenStore(config.credentialsPath, config.EffectiveSalt(), config.passwords, store);
    } catch (std::bad_alloc const&) {
        return ResultOutOfMemory;
    } catch (...) {
        return ResultUnknownError;
    }
}

int vyr_auth_open_credentials(char const* credentialsPath, char const* salt, VyrAuthStore** store)
{
    if (store != nullptr)
        *store = nullptr;
    if (credentialsPath == nullptr || store == nullptr)
        return ResultInvalidArgument;
    try {
        ServerConfig config;
        config.salt = salt == nullptr ? "" : salt;
        return OpenStore(credentialsPath, config.EffectiveSalt(), config.passwords, store);
    } catch (std::bad_alloc const&) {
        return ResultOutOfMemory;
    } catch (...) {
        return ResultUnknownError;
    }
}

int vyr_auth_verify(VyrAuthStore* store, char const* userName, std::size_t userNameLength, char const* password,
                    std::size_t passwordLength)
{
    if (store == nullptr || userName == nullptr || password == nullptr)
        return RoleNone;
    try {
        bool reloaded = false;
        store->store.ReloadIfChanged(reloaded);
        // Lengths that no user can have: checked as an unknown user, without
        // a read of the bytes.
        bool const tooLong = !WipedCopy::IsReadable(userNameLength) || !WipedCopy::IsReadable(passwordLength);
        WipedCopy const name(userName, userNameLength);
        WipedCopy const secret(password, passwordLength);
        Role const role = store->store.VerifyUser(tooLong ? kNoUserName : name.text, secret.text);
        if (tooLong)
            return RoleNone;
        // No stored user or password holds a NUL byte; such a login is
        // checked all the same, so that it takes the usual time.
        bool const hasNul = std::memchr(userName, '\0', userNameLength) != nullptr ||
                            std::memchr(password, '\0', passwordLength) != nullptr;
        return hasNul ? RoleNone : role;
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
    try {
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
        return store->store.ChangeOwnPassword(tooLong ? kNoUserName : name.text, secret.text, replacement.text);
    } catch (std::bad_alloc const&) {
        return ResultOutOfMemory;
    } catch (...) {
        return ResultUnknownError;
    }
}

int vyr_auth_reload(VyrAuthStore* store)
{
    if (store == nullptr)
        return ResultInvalidArgument;
    try {
        bool reloaded = false;
        return store->store.ReloadIfChanged(reloaded) ? ResultOk : ResultNotLoaded;
    } catch (std::bad_alloc const&) {
        return ResultOutOfMemory;
    } catch (...) {
        return ResultUnknownError;
    }
}

void vyr_auth_close(VyrAuthStore* store)
{
    delete store;
}

char const* vyr_auth_role_name(int role)
{
    switch (role) {
    case RoleAdmin:
        return "admin";
    case RoleOperator:
        return "operator";
    case RoleGuest:
        return "guest";
    default:
        return nullptr;
    }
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
    std::lock_guard<std::mutex> const setting(logMutex);
    LogTarget* next = nullptr;
    if (log != nullptr) {
        next = new (std::nothrow) LogTarget{log, context};
        if (next == nullptr)
            return;
    }
    SetDiagnosticSink(next == nullptr ? nullptr : ForwardToLog, next);
    // No call of the previous function runs any more, and none will start.
    delete currentLog;
    currentLog = next;
}

} // extern "C"
