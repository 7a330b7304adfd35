// Flat JSON reading and UTF-8/wide conversions, against copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/common/bench_ratio.h"
#include "core/utilities.h"

namespace {

const std::string kQuery =
    R"({"CmdType":"ipkts","SlotID":"3","CmdID":"0x41","CallID":"0000A1F0","Number":"+4930123456",)"
    R"("Name":"J\u00fcrgen M\u00fcller","Values":["1","2","3"],"Mode":"1","Text":"hello \"world\""})";
const std::string kUtf8 =
    "Gr\xC3\xBC\xC3\x9F" "e aus Berlin, \xE6\x9D\xB1\xE4\xBA\xAC and \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "
    "- a chat line of ordinary length with some non-ASCII text in it";

// Copies the query into a buffer made once, outside the loop, so Json_ParseFlat's ratio shows
// parsing cost beyond moving the same bytes; the "Json" prefix makes this its group's baseline.
void Json_Baseline(benchmark::State& state) {
    std::string copy(kQuery.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), kQuery.data(), kQuery.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(Json_Baseline);

void Json_ParseFlat(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh map each iteration puts its allocation and filling into the measured time.
        JsonMap out;
        benchmark::DoNotOptimize(CUtilities::ParseFlatJson(kQuery, out));
    }
}
BENCHMARK(Json_ParseFlat);

void Utf8_Baseline(benchmark::State& state) {
    std::string copy(kUtf8.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), kUtf8.data(), kUtf8.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(Utf8_Baseline);

void Utf8_ToWide(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CUtilities::Utf8ToWide(kUtf8));
}
BENCHMARK(Utf8_ToWide);

void Utf8_FromWide(benchmark::State& state) {
    // Converted once before the loop, so only WideToUtf8 is timed.
    std::wstring wide = CUtilities::Utf8ToWide(kUtf8);
    for (auto _ : state) benchmark::DoNotOptimize(CUtilities::WideToUtf8(wide));
}
BENCHMARK(Utf8_FromWide);

}  // namespace

// Ratios pair by the text before the first underscore: Utf8_ToWide and Utf8_FromWide both divide
// by Utf8_Baseline.
ZOR_BENCHMARK_MAIN_WITH_RATIOS()
