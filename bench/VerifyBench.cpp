// One login check through the credential store, as a server makes it: the
// right and a wrong password of a known user, an unknown user, and wrong
// passwords of users spread over the file, on credentials documents of 1,000
// to 1,000,000 users; and the check for a changed file that a server makes
// before it. The known user is the last of the file, which a scan of
// the document reaches last.
#include "BenchSupport.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(1000)->Arg(100000)->Arg(1000000);
}

// A store on a generated file whose last user gets a real encoding.
struct Store
{
    explicit Store(benchmark::State& state) : path(dir.File("users.ini"))
    {
        std::size_t const users = static_cast<std::size_t>(state.range(0));
        std::string text = VyrBench::CredentialsText(users - 1);
        char name[32];
        std::snprintf(name, sizeof name, "user%07zu", users - 1);
        lastUser = name;
        VyrBench::WriteFile(path, text);
        bool ok = false;
        store = std::make_unique<Vyr::Auth::CredentialStore>(path, ok, "Salt01");
        if (!ok) {
            state.SkipWithError("the load failed");
            return;
        }
        // Adds the last user with its real encoding at the end of GUEST.
        if (store->CreateUser(lastUser, "Secret123", Vyr::Auth::RoleGuest) != Vyr::Auth::ResultOk)
            state.SkipWithError("the last user could not be created");
    }

    VyrBench::TempDir dir;
    std::string path;
    std::string lastUser;
    std::unique_ptr<Vyr::Auth::CredentialStore> store;
};

// kind: 0 right password, 1 wrong password, 2 unknown user, each for the same
// user every time; 3 a wrong password for a different user each time, spread
// over the whole file, as the logins of a server's many users come, so that
// the look-ups do not find the document in the processor's caches.
void Check(benchmark::State& state, int kind)
{
    Store fixture(state);
    std::string const user = kind == 2 ? "nobody0000" : fixture.lastUser;
    std::string const password = kind == 0 ? "Secret123" : "Secret124";
    Vyr::Auth::Role const expected = kind == 0 ? Vyr::Auth::RoleGuest : Vyr::Auth::RoleNone;
    std::vector<std::string> spread;
    if (kind == 3) {
        std::size_t const users = static_cast<std::size_t>(state.range(0)) - 1;
        char name[32];
        for (std::size_t i = 0; i < 4096; ++i) {
            std::snprintf(name, sizeof name, "user%07zu", i * 7919 % users);
            spread.emplace_back(name);
        }
    }
    std::size_t next = 0;
    for (auto _ : state) {
        std::string const& name = kind == 3 ? spread[next++ % spread.size()] : user;
        Vyr::Auth::Role const role = fixture.store->VerifyUser(name, password);
        if (role != expected) {
            state.SkipWithError("unexpected result");
            break;
        }
        benchmark::DoNotOptimize(role);
    }
}

void BM_VerifyUser_Right(benchmark::State& state)
{
    Check(state, 0);
}
void BM_VerifyUser_Wrong(benchmark::State& state)
{
    Check(state, 1);
}
void BM_VerifyUser_Unknown(benchmark::State& state)
{
    Check(state, 2);
}
void BM_VerifyUser_Spread(benchmark::State& state)
{
    Check(state, 3);
}
// What a server pays to learn that the file is still the one it loaded: one
// stat of the path, whatever the number of users.
void BM_ReloadIfChanged_NoChange(benchmark::State& state)
{
    Store fixture(state);
    for (auto _ : state) {
        bool reloaded = true;
        bool const matches = fixture.store->ReloadIfChanged(reloaded);
        if (!matches || reloaded) {
            state.SkipWithError("the file looked changed");
            break;
        }
    }
}

BENCHMARK(BM_VerifyUser_Right)->Apply(Sizes);
BENCHMARK(BM_VerifyUser_Wrong)->Apply(Sizes);
BENCHMARK(BM_VerifyUser_Unknown)->Apply(Sizes);
BENCHMARK(BM_VerifyUser_Spread)->Apply(Sizes);
BENCHMARK(BM_ReloadIfChanged_NoChange)->Apply(Sizes);

} // namespace
