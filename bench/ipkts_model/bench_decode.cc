// Decoding a typical received call-event message body into the page's JSON, against copying the
// same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "ipkts/interface/display_code_page.h"
#include "ipkts/interface/ie_value.h"
#include "tests/ipkts_model/element_list.h"

namespace {

// A call event: peer address and port, caller number and name, display lines, call state
// numbers, an escape element with the media address, and the call's time stamp bytes.
const std::vector<uint8_t> CALL_EVENT = {
    0x05, 0x04, 192,  168,  10,   21,                                         // peer address
    0x07, 0x02, 0x13, 0xC4,                                                   // port 5060
    0x0E, 0x04, 0x00, 0x00, 0x01, 0x2D,                                       // call reference
    0x25, 0x02, 0x00, 0x03,                                                   // call state
    0x2E, 0x09, 'A',  'l',  'i',  'c',  'e',  ' ',  'K', 'i', 'm',            // caller name
    0x37, 0x0B, '+',  '4',  '9',  '3',  '0',  '1',  '2', '3', '4', '5', '6',  // caller number
    0x3B, 0x02, 0x0C, 'I',  'n',  'c',  'o',  'm',  'i', 'n', 'g', ' ', 'c',  'a',
    'l',  0x07, 'L',  'i',  'n',  'e',  ' ',  '1',  '2',  // display lines
    0x3F, 0x02, 0x02, 0x41,                               // feature bits
    0x16, 0x06, 21,   3,    15,   9,    5,    7,          // time stamp bytes
    0x7F, 0x0C, 0x01, 0x02, 0x00, 0x08, 0x67, 0x06, 10,  0,   0,   7,   0x1F, 0x46,  // media
    0x4D, 0x02, 0x40, 0x00,                                                          // codec
};

void CallEvent_Baseline(benchmark::State& state) {
    std::vector<uint8_t> copy(CALL_EVENT.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), CALL_EVENT.data(), CALL_EVENT.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(CallEvent_Baseline);

void CallEvent_DecodeToJson(benchmark::State& state) {
    CDisplayCodePage codePage;
    codePage.SetLanguage(0);
    IEValueSettings settings;
    settings.nMsgType = 0x10;
    settings.pCodePage = &codePage;
    for (auto _ : state) {
        const auto elements = ipkts_test::DecodeBody(settings, CALL_EVENT);
        benchmark::DoNotOptimize(ipkts_test::BodyToJson(elements));
    }
}
BENCHMARK(CallEvent_DecodeToJson);

}  // namespace

ZOR_BENCHMARK_MAIN_WITH_RATIOS()
