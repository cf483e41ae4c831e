// What a password change and a login check cost in each form of a stored
// password: the legacy 32 letters and Argon2id, at libsodium's interactive
// limits and at the other limits an installation may choose
// (ARGON2ID_OPSLIMIT, ARGON2ID_MEMLIMIT_KIB). Each runs on a credentials file
// of 1,000 users; a change includes its save, flushed to the disk. Times are
// wall-clock: Argon2id's memory is fresh pages each time.
#include "BenchSupport.h"

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using Vyr::Auth::Argon2idLimits;
using Vyr::Auth::PasswordEncoding;

constexpr std::size_t kUsers = 1000;

// A store on a file of kUsers users; "erin" has the password "Secret123"
// in the form chosen.
struct Store
{
    Store(benchmark::State& state, PasswordEncoding encoding, Argon2idLimits limits)
    {
        VyrBench::WriteFile(dir.File("users.ini"), VyrBench::CredentialsText(kUsers));
        bool ok = false;
        store = std::make_unique<Vyr::Auth::CredentialStore>(dir.File("users.ini"), ok, "Salt01");
        if (!ok || !store->SetPasswordEncoding(encoding, limits) ||
            store->CreateUser("erin", "Secret123", Vyr::Auth::RoleOperator) != Vyr::Auth::ResultOk)
            state.SkipWithError("the store could not be set up");
    }

    VyrBench::TempDir dir;
    std::unique_ptr<Vyr::Auth::CredentialStore> store;
};

// range(0): passes, range(1): memory in KiB; passes 0 is the legacy form.
Store MakeStore(benchmark::State& state)
{
    if (state.range(0) == 0)
        return Store(state, PasswordEncoding::Legacy, Vyr::Auth::kArgon2idInteractiveLimits);
    return Store(state, PasswordEncoding::Argon2id,
                 {static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))});
}

void Forms(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"passes", "KiB"})
        ->Args({0, 0})     // legacy
        ->Args({2, 65536}) // interactive limits, the default
        ->Args({1, 65536})
        ->Args({3, 65536})
        ->Args({2, 16384})
        ->Args({2, 262144})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_ChangePassword(benchmark::State& state)
{
    Store fixture = MakeStore(state);
    for (auto _ : state) {
        if (fixture.store->ChangePassword("erin", "Secret123") != Vyr::Auth::ResultOk)
            state.SkipWithError("the change failed");
    }
}
BENCHMARK(BM_ChangePassword)->Apply(Forms);

// The right password; a wrong one costs the same.
void BM_VerifyUser(benchmark::State& state)
{
    Store fixture = MakeStore(state);
    for (auto _ : state) {
        if (fixture.store->VerifyUser("erin", "Secret123") != Vyr::Auth::RoleOperator)
            state.SkipWithError("the login was refused");
    }
}
BENCHMARK(BM_VerifyUser)->Apply(Forms);

} // namespace
