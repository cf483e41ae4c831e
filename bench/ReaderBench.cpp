// Throughput of the stream reader on large files, reported in bytes per
// second: credentials files of many short lines, and files of few long lines,
// which the reader gathers over many 200-byte reads.
#include "BenchSupport.h"

#include "VyrOpcUaAuth/ini/IniReader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

void ReadAll(benchmark::State& state, std::string const& path, std::size_t bytes)
{
    std::size_t items = 0;
    for (auto _ : state) {
        bool ok = true;
        Vyr::Ini::IniReader reader(path, ok);
        std::string key;
        std::string value;
        std::string section;
        bool gotSection = false;
        bool gotKey = false;
        items = 0;
        while (reader.ReadItem(ok, key, value, section, gotSection, gotKey))
            ++items;
        if (!ok)
            state.SkipWithError("the reader failed");
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["items"] = static_cast<double>(items);
}

// range(0): number of users.
void BM_ReadCredentials(benchmark::State& state)
{
    VyrBench::TempDir dir;
    std::string const path = dir.File("users.ini");
    std::string const text = VyrBench::CredentialsText(static_cast<std::size_t>(state.range(0)));
    VyrBench::WriteFile(path, text);
    ReadAll(state, path, text.size());
}
BENCHMARK(BM_ReadCredentials)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// range(0): length of each value in bytes; the file holds about 32 MiB.
void BM_ReadLongLines(benchmark::State& state)
{
    std::size_t const valueLength = static_cast<std::size_t>(state.range(0));
    std::size_t const lines = std::max<std::size_t>(1, (std::size_t{32} << 20) / valueLength);
    std::string text = "[LONG]\r\n";
    for (std::size_t i = 0; i < lines; ++i)
        text.append("k").append(std::to_string(i)).append("=").append(valueLength, 'v').append("\r\n");
    VyrBench::TempDir dir;
    std::string const path = dir.File("long.ini");
    VyrBench::WriteFile(path, text);
    ReadAll(state, path, text.size());
}
BENCHMARK(BM_ReadLongLines)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

} // namespace
