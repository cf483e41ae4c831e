// Loading, saving and listing a credentials document of 1,000 to 1,000,000
// users, as one run of the tool does; the load of a credential store beside
// the document's.
#include "BenchSupport.h"

#include "VyrOpcUaAuth/auth/Argon2id.h"
#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"
#include "auth/PasswordEncoding.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

struct CredentialsFile
{
    explicit CredentialsFile(benchmark::State& state)
        : path(dir.File("users.ini")), text(VyrBench::CredentialsText(static_cast<std::size_t>(state.range(0))))
    {
        VyrBench::WriteFile(path, text);
    }

    VyrBench::TempDir dir;
    std::string path;
    std::string text;
};

void BM_Load(benchmark::State& state)
{
    CredentialsFile file(state);
    for (auto _ : state) {
        bool ok = false;
        Vyr::Ini::UniqueKeyIniManager manager(file.path, ok);
        if (!ok)
            state.SkipWithError("the load failed");
        benchmark::DoNotOptimize(manager);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.text.size()));
}
BENCHMARK(BM_Load)->Apply(Sizes);

// The load of a credential store: the document's load and the look at every
// stored value that finds the forms a refusal is checked in. range(1): 0 for
// the legacy values of the generated file, 1 for one Argon2id value, of the
// same limits, in place of each.
void BM_LoadStore(benchmark::State& state)
{
    std::size_t const users = static_cast<std::size_t>(state.range(0));
    VyrBench::TempDir dir;
    std::string const path = dir.File("users.ini");
    std::string const argon2id = Vyr::Auth::Internal::DummyArgon2idValue(Vyr::Auth::kArgon2idInteractiveLimits);
    std::string const text =
        state.range(1) == 0
            ? VyrBench::CredentialsText(users)
            : VyrBench::CredentialsText(users, [&argon2id](std::size_t, std::string const&) { return argon2id; });
    VyrBench::WriteFile(path, text);
    for (auto _ : state) {
        bool ok = false;
        Vyr::Auth::CredentialStore store(path, ok, "Salt01");
        if (!ok)
            state.SkipWithError("the load failed");
        Vyr::Auth::CredentialStore* loaded = &store;
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadStore)
    ->ArgNames({"users", "argon2id"})
    ->ArgsProduct({{1000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Includes flushing the file to the disk, as every save does.
void BM_Save(benchmark::State& state)
{
    CredentialsFile file(state);
    bool ok = false;
    Vyr::Ini::UniqueKeyIniManager manager(file.path, ok);
    if (!ok)
        state.SkipWithError("the load failed");
    for (auto _ : state) {
        if (!manager.Save())
            state.SkipWithError("the save failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.text.size()));
}
BENCHMARK(BM_Save)->Apply(Sizes);

void BM_ListUsers(benchmark::State& state)
{
    CredentialsFile file(state);
    bool ok = false;
    Vyr::Auth::CredentialStore store(file.path, ok, "Salt01");
    if (!ok)
        state.SkipWithError("the load failed");
    std::vector<Vyr::Auth::UserInfo> users;
    for (auto _ : state) {
        if (store.ListUsers(users) != Vyr::Auth::ResultOk)
            state.SkipWithError("the listing failed");
        benchmark::DoNotOptimize(users.data());
    }
}
BENCHMARK(BM_ListUsers)->Apply(Sizes);

} // namespace
