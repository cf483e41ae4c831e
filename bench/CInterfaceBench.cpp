// What a server pays for a login check through the C interface, and whether a
// refusal tells which user names exist.
//
// The C interface's check (vyr_auth_verify, through libvyropcuaauth.so.1, on
// a store opened with vyr_auth_open_credentials) against CredentialStore's
// VerifyUser on the same file and the same users, and a bare stat() of the
// file's path, which the C check makes before each check to see whether the
// file changed; and vyr_auth_check_client_login, which passes each check
// through the table of failed logins by client and user name as well; the
// same checks with a wrong password, through the C interface and VerifyUser.
// Then a refusal: a known user's wrong password against an
// unknown user, for users stored in the legacy form and in Argon2id, with the
// store set to the same form and limits.
//
// The checked users are spread over the file in an order that jumps across
// it, as the logins of a server's many users come, so that a look-up does
// not find the document in the processor's caches; the unknown names are
// made like the known ones and look up the same tables.
//
// Last, refusals of every kind in a file that holds both forms, with either
// form configured for new passwords, as during a move to Argon2id.
#include "BenchSupport.h"

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/vyr_auth.h"
#include "auth/PasswordEncoding.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#ifndef VYR_BENCH_ENCODING_PEPPER
#error "VYR_BENCH_ENCODING_PEPPER must be defined by the build"
#endif

namespace {

using Vyr::Auth::Argon2idLimits;
using Vyr::Auth::PasswordEncoding;

char const kSalt[] = "Salt01";
char const kPassword[] = "Secret123";
char const kWrongPassword[] = "Secret124";

// How many different users the loop checks in turn.
constexpr std::size_t kChecked = 4096;

std::string UserName(std::size_t user)
{
    char name[32];
    std::snprintf(name, sizeof name, "user%07zu", user);
    return name;
}

// A credentials file of `users` users in which the checked ones store
// kPassword in the given form (passes 0: the legacy form); the others keep
// generated letters. Also the names of the checked users, in the order they
// are checked, and as many unknown names.
struct CredentialsFile
{
    explicit CredentialsFile(std::size_t users, PasswordEncoding encoding = PasswordEncoding::Legacy,
                             Argon2idLimits limits = Vyr::Auth::kArgon2idInteractiveLimits)
        : path(dir.File("users.ini"))
    {
        std::size_t const checked = std::min(users, kChecked);
        // 7919 is prime to every number of users used here, so the first
        // `checked` multiples are different users.
        std::vector<bool> isChecked(users);
        for (std::size_t i = 0; i < checked; ++i) {
            std::size_t const user = i * 7919 % users;
            isChecked[user] = true;
            known.push_back(UserName(user));
            unknown.push_back(UserName(users + user));
        }
        std::string argon2id;
        if (encoding == PasswordEncoding::Argon2id &&
            !Vyr::Auth::Internal::EncodeArgon2id(kPassword, VYR_BENCH_ENCODING_PEPPER, limits, argon2id))
            return;
        VyrBench::WriteFile(path, VyrBench::CredentialsText(users, [&](std::size_t user, std::string const& name) {
                                if (!isChecked[user])
                                    return std::string();
                                if (encoding == PasswordEncoding::Argon2id)
                                    return argon2id;
                                return Vyr::Auth::Internal::Encode(name, kPassword, kSalt, VYR_BENCH_ENCODING_PEPPER);
                            }));
        written = true;
    }

    VyrBench::TempDir dir;
    std::string path;
    std::vector<std::string> known;
    std::vector<std::string> unknown;
    bool written = false;
};

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(1000)->Arg(1000000);
}

// How a login is checked: through the C interface, on a store that the shared
// library opened, or straight through a CredentialStore of this program.
struct CInterface
{
    explicit CInterface(std::string const& path)
    {
        if (vyr_auth_open_credentials(path.c_str(), kSalt, &store) != 0)
            store = nullptr;
    }
    ~CInterface() { vyr_auth_close(store); }
    CInterface(CInterface const&) = delete;
    CInterface& operator=(CInterface const&) = delete;

    bool Opened() const { return store != nullptr; }
    int Check(std::string const& user, std::string const& password)
    {
        return vyr_auth_verify(store, user.data(), user.size(), password.data(), password.size());
    }

    VyrAuthStore* store = nullptr;
};

// The check of a server that knows its client: the same, through the table
// of failed logins (a success clears the client's and the name's entries).
struct ClientLogin : CInterface
{
    using CInterface::CInterface;
    int Check(std::string const& user, std::string const& password)
    {
        int mustChange = 0;
        int refusal = 0;
        return vyr_auth_check_client_login(store, kClient, sizeof kClient - 1, user.data(), user.size(),
                                           password.data(), password.size(), &mustChange, &refusal);
    }

    static constexpr char kClient[] = "urn:plant:hmi";
};

// With `reload`, ReloadIfChanged before each check, as the C check does: the
// same steps without the C layer, for telling the two apart.
template <bool reload>
struct ThroughStore
{
    explicit ThroughStore(std::string const& path) : store(path, ok, kSalt) {}

    bool Opened() const { return ok; }
    int Check(std::string const& user, std::string const& password)
    {
        bool reloaded = false;
        if (reload && (!store.ReloadIfChanged(reloaded) || reloaded))
            return Vyr::Auth::RoleNone;
        return store.VerifyUser(user, password);
    }

    bool ok = false;
    Vyr::Auth::CredentialStore store;
};
using VerifyUser = ThroughStore<false>;
using ReloadThenVerifyUser = ThroughStore<true>;

// `password` for each checked user in turn: a success with kPassword, a
// refusal with any other.
template <typename Checker>
void CheckEach(benchmark::State& state, std::string const& password)
{
    CredentialsFile const file(static_cast<std::size_t>(state.range(0)));
    Checker checker(file.path);
    if (!file.written || !checker.Opened()) {
        state.SkipWithError("the store could not be set up");
        return;
    }
    bool const right = password == kPassword;
    std::size_t next = 0;
    for (auto _ : state) {
        int const role = checker.Check(file.known[next++ % file.known.size()], password);
        if ((role >= 0) != right) {
            state.SkipWithError(right ? "the login was refused" : "the login was accepted");
            break;
        }
        benchmark::DoNotOptimize(role);
    }
}

// The right password of each checked user in turn.
template <typename Checker>
void BM_RightPassword(benchmark::State& state)
{
    CheckEach<Checker>(state, kPassword);
}
BENCHMARK_TEMPLATE(BM_RightPassword, CInterface)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_RightPassword, ClientLogin)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_RightPassword, VerifyUser)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_RightPassword, ReloadThenVerifyUser)->Apply(Sizes);

// A wrong password of each checked user in turn, the refusal that a client
// guessing passwords gets.
template <typename Checker>
void BM_SpreadWrongPassword(benchmark::State& state)
{
    CheckEach<Checker>(state, kWrongPassword);
}
BENCHMARK_TEMPLATE(BM_SpreadWrongPassword, CInterface)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_SpreadWrongPassword, VerifyUser)->Apply(Sizes);

// What the C check makes to see whether the file changed: a stat() of its path.
void BM_Stat(benchmark::State& state)
{
    CredentialsFile const file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        struct stat status;
        if (::stat(file.path.c_str(), &status) != 0) {
            state.SkipWithError("stat failed");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_Stat)->Apply(Sizes);

// A refused check. range(0): users, range(1): passes, range(2): memory in
// KiB; passes 0 is the legacy form, the store's default. With Argon2id the
// checked users are stored in it and the store is set to it, at the same
// limits.
void Refusal(benchmark::State& state, bool unknownUser)
{
    bool const legacy = state.range(1) == 0;
    PasswordEncoding const encoding = legacy ? PasswordEncoding::Legacy : PasswordEncoding::Argon2id;
    Argon2idLimits const limits =
        legacy ? Vyr::Auth::kArgon2idInteractiveLimits
               : Argon2idLimits{static_cast<std::uint32_t>(state.range(1)), static_cast<std::uint32_t>(state.range(2))};
    CredentialsFile const file(static_cast<std::size_t>(state.range(0)), encoding, limits);
    VerifyUser checker(file.path);
    if (!file.written || !checker.Opened() || !checker.store.SetPasswordEncoding(encoding, limits)) {
        state.SkipWithError("the store could not be set up");
        return;
    }
    std::vector<std::string> const& users = unknownUser ? file.unknown : file.known;
    std::string const password = kWrongPassword;
    std::size_t next = 0;
    for (auto _ : state) {
        int const role = checker.Check(users[next++ % users.size()], password);
        if (role >= 0) {
            state.SkipWithError("the login was accepted");
            break;
        }
        benchmark::DoNotOptimize(role);
    }
}

void BM_WrongPassword(benchmark::State& state)
{
    Refusal(state, false);
}
void BM_UnknownUser(benchmark::State& state)
{
    Refusal(state, true);
}

void Forms(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"users", "passes", "KiB"})
        ->Args({1000, 0, 0}) // legacy
        ->Args({1000000, 0, 0})
        ->Args({1000, 2, 65536}) // Argon2id at the interactive limits, the default
        ->Args({1000, 1, 8})     // the smallest limits, where the look-up weighs most
        ->Args({1000000, 1, 8});
}
BENCHMARK(BM_WrongPassword)->Apply(Forms);
BENCHMARK(BM_UnknownUser)->Apply(Forms);

// A server's files in the middle of a move to Argon2id: a credentials file of
// 1,000 users, most in the legacy form, with one user of each kind below, and
// a configuration file that sets the form of new passwords and the Argon2id
// limits, which the Argon2id user was stored with too.
struct MixedFiles
{
    MixedFiles(bool argon2idChosen, Argon2idLimits limits) : config(dir.File("server.ini"))
    {
        std::string argon2id;
        if (!Vyr::Auth::Internal::EncodeArgon2id(kPassword, VYR_BENCH_ENCODING_PEPPER, limits, argon2id))
            return;
        auto const legacy = [](std::string const& name) {
            return Vyr::Auth::Internal::Encode(name, kPassword, kSalt, VYR_BENCH_ENCODING_PEPPER);
        };
        VyrBench::WriteFile(dir.File("users.ini"),
                            VyrBench::CredentialsText(1000, [&](std::size_t user, std::string const& name) {
                                switch (user) {
                                case 1:
                                    return legacy(name);
                                case 2:
                                    return argon2id;
                                case 3:
                                    return "!" + legacy(name);
                                case 4:
                                    return std::string("not-a-password-value");
                                default:
                                    return std::string();
                                }
                            }));
        VyrBench::WriteFile(config, std::string("[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\n") +
                                        "CREDENTIALS_INI_PATH=users.ini\nOPTIONAL_ENCODING_SALT=" + kSalt +
                                        "\nPASSWORD_ENCODING=" + (argon2idChosen ? "ARGON2ID" : "LEGACY") +
                                        "\nARGON2ID_OPSLIMIT=" + std::to_string(limits.passes) +
                                        "\nARGON2ID_MEMLIMIT_KIB=" + std::to_string(limits.memoryKiB) + "\n");
        written = true;
    }

    VyrBench::TempDir dir;
    std::string config;
    bool written = false;
};

// A refusal in a file of both forms through the C interface, on a store that
// vyr_auth_open opened. range(0): the configured form, 0 legacy, 1 Argon2id;
// range(1): the refusal, 0 an unknown user, 1 a legacy user's wrong password,
// 2 an Argon2id user's wrong password, 3 a locked legacy user's right
// password, 4 a user whose value verifies nothing; range(2) and range(3): the
// Argon2id passes and KiB. Each refusal should cost one check in each form.
void BM_RefusalInMixedFile(benchmark::State& state)
{
    Argon2idLimits const limits = {static_cast<std::uint32_t>(state.range(2)),
                                   static_cast<std::uint32_t>(state.range(3))};
    MixedFiles const files(state.range(0) == 1, limits);
    VyrAuthStore* store = nullptr;
    if (!files.written || vyr_auth_open(files.config.c_str(), &store) != 0) {
        state.SkipWithError("the store could not be set up");
        return;
    }
    struct Refusal
    {
        char const* user;
        char const* password;
    } const refusals[] = {
        {"user0001000", kPassword}, {"user0000001", kWrongPassword}, {"user0000002", kWrongPassword},
        {"user0000003", kPassword}, {"user0000004", kPassword},
    };
    Refusal const& refusal = refusals[state.range(1)];
    std::string const user = refusal.user;
    std::string const password = refusal.password;
    for (auto _ : state) {
        int const role = vyr_auth_verify(store, user.data(), user.size(), password.data(), password.size());
        if (role >= 0) {
            state.SkipWithError("the login was accepted");
            break;
        }
        benchmark::DoNotOptimize(role);
    }
    vyr_auth_close(store);
}

void MixedRefusals(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"argon2id", "refusal", "passes", "KiB"});
    for (std::int64_t const argon2id : {0, 1}) {
        for (std::int64_t refusal = 0; refusal < 5; ++refusal) {
            bench->Args({argon2id, refusal, 2, 65536}); // the default limits
            bench->Args({argon2id, refusal, 1, 8});     // the smallest, where the legacy check weighs most
        }
    }
}
BENCHMARK(BM_RefusalInMixedFile)->Apply(MixedRefusals);

} // namespace
