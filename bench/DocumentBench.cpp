// Loading, saving and listing a credentials document of 1,000 to 1,000,000
// users, as one run of the tool does.
#include "BenchSupport.h"

#include "VyrOpcUaAuth/auth/CredentialStore.h"
#include "VyrOpcUaAuth/ini/UniqueKeyIniManager.h"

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
