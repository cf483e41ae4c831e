// Cost of one password encoding, for a typical password and for one long
// enough that only its first 64 bytes count.
#include "VyrOpcUaAuth/auth/CredentialStore.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// range(0): length of the password in bytes.
void BM_EncodePassword(benchmark::State& state)
{
    VyrBench::TempDir dir;
    VyrBench::WriteFile(dir.File("users.ini"), "");
    bool ok = false;
    Vyr::Auth::CredentialStore store(dir.File("users.ini"), ok, "Salt01");
    std::string const password(static_cast<std::size_t>(state.range(0)), 'p');
    std::string const userName = "operator7";
    for (auto _ : state)
        benchmark::DoNotOptimize(store.EncodePassword(userName, password));
}
BENCHMARK(BM_EncodePassword)->Arg(8)->Arg(100);

} // namespace
