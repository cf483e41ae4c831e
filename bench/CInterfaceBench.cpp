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
// Then refusals of every kind in a file that holds both forms, with either
// form configured for new passwords, as during a move to Argon2id; a wrong
// password through vyr_auth_check_client_login against vyr_auth_verify; and
// last the peak memory of many Argon2id logins at once.
#include "BenchSupport.h"

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/vyr_auth.h"
#include "auth/Argon2idGate.h"
#include "auth/PasswordEncoding.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
        : path(dir.File("users.ini")), config(dir.File("server.ini"))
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
        // A server's configuration of the same file, whose limit of failed
        // logins (the highest it takes) no benchmark reaches.
        VyrBench::WriteFile(config, std::string("[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\n") +
                                        "CREDENTIALS_INI_PATH=users.ini\nOPTIONAL_ENCODING_SALT=" + kSalt +
                                        "\nLOGIN_FAILURE_LIMIT=1000000\n");
        written = true;
    }

    VyrBench::TempDir dir;
    std::string path;
    std::string config;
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
    // A credentials file opened alone, or with `configuration` a server's
    // configuration file.
    explicit CInterface(std::string const& path, bool configuration = false)
    {
        int const code = configuration ? vyr_auth_open(path.c_str(), &store)
                                       : vyr_auth_open_credentials(path.c_str(), kSalt, &store);
        if (code != 0)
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
// of failed logins (a success clears the client's and the name's entries),
// from kChecked clients in turn.
struct ClientLogin : CInterface
{
    explicit ClientLogin(std::string const& path, bool configuration = false) : CInterface(path, configuration)
    {
        for (std::size_t client = 0; client < kChecked; ++client) {
            char key[32];
            std::snprintf(key, sizeof key, "10.1.%zu.%zu", client / 256, client % 256);
            clients.emplace_back(key);
        }
    }

    int Check(std::string const& user, std::string const& password)
    {
        // Another stride than the users': each client tries many names.
        std::string const& client = clients[next++ * 3 % clients.size()];
        int mustChange = 0;
        int refusal = 0;
        return vyr_auth_check_client_login(store, client.data(), client.size(), user.data(), user.size(),
                                           password.data(), password.size(), &mustChange, &refusal);
    }

    std::vector<std::string> clients;
    std::size_t next = 0;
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
// refusal with any other. With `configured`, on a store opened from the
// file's server configuration, as a server opens it.
template <typename Checker, bool configured = false>
void CheckEach(benchmark::State& state, std::string const& password)
{
    CredentialsFile const file(static_cast<std::size_t>(state.range(0)));
    std::unique_ptr<Checker> opened;
    if constexpr (configured)
        opened = std::make_unique<Checker>(file.config, true);
    else
        opened = std::make_unique<Checker>(file.path);
    Checker& checker = *opened;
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

// A wrong password of each checked user in turn, on a store opened from a
// server's configuration that sets LOGIN_FAILURE_LIMIT to 1,000,000: no
// client reaches it nor any name, so that every check is made, while the
// table of failed logins counts each failure of vyr_auth_check_client_login
// (4,096 clients and 4,096 names, under LOGIN_TRACKED_ENTRIES' 10,000); each
// of its refusals is recorded.
template <typename Checker>
void BM_WrongPasswordC(benchmark::State& state)
{
    CheckEach<Checker, true>(state, kWrongPassword);
}
BENCHMARK_TEMPLATE(BM_WrongPasswordC, CInterface)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_WrongPasswordC, ClientLogin)->Apply(Sizes);

// The right password of each checked user in turn while the table of failed
// logins holds other clients' failures: as many other clients as there are
// checked users have each failed once with a name that no user has. The checks' own clients and names are not in
// it, so each finds nothing, but looks (vyr_auth_verify has no table: the
// same as BM_WrongPasswordC's store).
template <typename Checker>
void BM_RightPasswordBesideGuesses(benchmark::State& state)
{
    CredentialsFile const file(static_cast<std::size_t>(state.range(0)));
    Checker checker(file.config, true);
    if (!file.written || !checker.Opened()) {
        state.SkipWithError("the store could not be set up");
        return;
    }
    std::string const wrong = kWrongPassword;
    for (std::size_t guess = 0; guess < file.unknown.size(); ++guess) {
        std::string const client = "10.3." + std::to_string(guess / 256) + "." + std::to_string(guess % 256);
        std::string const& name = file.unknown[guess];
        int mustChange = 0;
        int refusal = 0;
        vyr_auth_check_client_login(checker.store, client.data(), client.size(), name.data(), name.size(),
                                    wrong.data(), wrong.size(), &mustChange, &refusal);
    }
    std::string const password = kPassword;
    std::size_t next = 0;
    for (auto _ : state) {
        int const role = checker.Check(file.known[next++ % file.known.size()], password);
        if (role < 0) {
            state.SkipWithError("the login was refused");
            break;
        }
        benchmark::DoNotOptimize(role);
    }
}
BENCHMARK_TEMPLATE(BM_RightPasswordBesideGuesses, CInterface)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_RightPasswordBesideGuesses, ClientLogin)->Apply(Sizes);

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

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot
// be read.
long StatusKiB(std::string const& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

// Makes the peak resident memory (VmHWM) the resident memory of now.
bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

// The peak memory of kThreads wrong-password logins at once through
// vyr_auth_check_client_login, each from a client of its own and for a user
// of its own (no lockout, no delay), all stored as Argon2id at the default
// limits (64 MiB) on a store configured with PASSWORD_ENCODING=ARGON2ID and
// the default ARGON2ID_MAX_PARALLEL (the number of processors): at most that
// many computations run, 4 times as many wait, the others are refused as
// busy. peak_MiB: the process's peak resident memory (VmHWM, reset before
// the threads start); bound_MiB: (ARGON2ID_MAX_PARALLEL + 1) x 64 MiB +
// base_MiB, the resident memory before the threads start.
void BM_ParallelArgon2idMemory(benchmark::State& state)
{
    constexpr std::size_t kThreads = 200;
    Argon2idLimits const limits = Vyr::Auth::kArgon2idInteractiveLimits;
    CredentialsFile const file(kThreads, PasswordEncoding::Argon2id, limits);
    VyrBench::WriteFile(file.config, std::string("[APPLICATION]\nUSE_RELATIVE_PATH=YES\n[AUTH]\n") +
                                         "CREDENTIALS_INI_PATH=users.ini\nOPTIONAL_ENCODING_SALT=" + kSalt +
                                         "\nPASSWORD_ENCODING=ARGON2ID\n");
    VyrAuthStore* store = nullptr;
    if (!file.written || vyr_auth_open(file.config.c_str(), &store) != 0) {
        state.SkipWithError("the store could not be set up");
        return;
    }
    double const parallel = static_cast<double>(Vyr::Auth::Internal::ProcessorCount());
    double const limitMiB = limits.memoryKiB / 1024.0;
    long base = 0;
    long peak = 0;
    std::size_t round = 0;
    std::atomic<std::size_t> busy{0};
    std::atomic<std::size_t> checked{0};
    for (auto _ : state) {
        state.PauseTiming();
        if (!ResetPeakMemory()) {
            state.SkipWithError("the peak resident memory cannot be reset (/proc/self/clear_refs)");
            break;
        }
        base = std::max(base, StatusKiB("VmRSS"));
        state.ResumeTiming();
        std::mutex mutex;
        std::condition_variable started;
        bool go = false;
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                char client[32];
                std::snprintf(client, sizeof client, "10.2.%zu.%zu", round, t);
                std::string const& user = file.known[t];
                {
                    std::unique_lock<std::mutex> waiting(mutex);
                    started.wait(waiting, [&] { return go; });
                }
                int mustChange = 0;
                int refusal = 0;
                int const role =
                    vyr_auth_check_client_login(store, client, std::strlen(client), user.data(), user.size(),
                                                kWrongPassword, sizeof kWrongPassword - 1, &mustChange, &refusal);
                if (role < 0 && refusal == VYR_AUTH_REFUSAL_BUSY)
                    ++busy;
                else if (role < 0 && refusal == VYR_AUTH_REFUSAL_WRONG_LOGIN)
                    ++checked;
            });
        }
        {
            std::lock_guard<std::mutex> const starting(mutex);
            go = true;
        }
        started.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        peak = std::max(peak, StatusKiB("VmHWM"));
        ++round;
    }
    vyr_auth_close(store);
    double const baseMiB = static_cast<double>(base) / 1024.0;
    state.counters["base_MiB"] = baseMiB;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["bound_MiB"] = (parallel + 1) * limitMiB + baseMiB;
    state.counters["parallel"] = parallel;
    state.counters["checked"] = benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kAvgIterations);
    state.counters["busy"] = benchmark::Counter(static_cast<double>(busy), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParallelArgon2idMemory)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
