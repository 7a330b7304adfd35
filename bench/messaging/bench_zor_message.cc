// A typical chat message: built from the page's text and framed, then reassembled from its SIP
// fragments and turned into the page's JSON; against copying the same fragment bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "core/utilities.h"
#include "messaging/msg_assembler.h"
#include "messaging/zor_interface.h"

namespace {

// The page's field values as one JSON object whose values are all strings; every case builds its
// message from this same text, so all of them work on one message.
const std::wstring kValues =
    L"{\"x0101\":\"1\",\"x0701\":\"305419896\",\"x0702\":\"2271560481\",\"x0d01\":\"Alice\","
    L"\"x0d8e\":\"Hi Bob, the meeting moves to 3 pm in room 4.12 - \u00fcbrigens: "
    L"\uc548\ub155\ud558\uc138\uc694! Could you bring the printed agenda and the figures of the "
    L"last quarter? Thanks, see you there.\",\"x0403\":\"1\"}";

// Builds and frames the message in a fresh CZORInterface, then takes the packet out of it so the
// packet outlives the interface.
std::unique_ptr<CMsgPacket> Build() {
    CZORInterface zor;
    zor.BuildPacket(0x1234, 0x06, 0x01, kValues, 1, 0, 0, 0x11, 0x22, 0x33);
    return zor.DetachPacket();
}

// Send buffers are numbered from 1 through GetSendBufCount inclusive; concatenating them gives the
// body a receiver is fed in ReceiveToJson.
std::vector<uint8_t> FragmentBytes(const CMsgPacket& packet) {
    std::vector<uint8_t> bytes;
    for (int n = 1; n <= packet.GetSendBufCount(); ++n) {
        bytes.insert(bytes.end(), packet.GetSendBuf(n),
                     packet.GetSendBuf(n) + packet.GetSendBufLen(n));
    }
    return bytes;
}

// The source and the destination are sized before the loop, so the timed part is only the memcpy;
// the bytes-processed figure gives a rate to set the other cases against.
void Zor_Baseline(benchmark::State& state) {
    const std::vector<uint8_t> source = FragmentBytes(*Build());
    std::vector<uint8_t> copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(Zor_Baseline);

void Zor_BuildAndFrame(benchmark::State& state) {
    // Each iteration creates and destroys an interface and a packet, so allocation and teardown
    // count in the time.
    for (auto _ : state) benchmark::DoNotOptimize(Build());
}
BENCHMARK(Zor_BuildAndFrame);

// Reassembles one received body and returns the page's JSON of the message it completes.
std::wstring ReceiveToJson(CMsgAssembler& assembler, const std::vector<uint8_t>& body) {
    // All fragments of one message go in at once, and the first completed packet is the one turned
    // into JSON.
    std::vector<std::unique_ptr<CMsgPacket>> complete;
    assembler.Feed(body.data(), static_cast<int>(body.size()), complete);
    CZORInterface zor;
    std::wstring json;
    zor.PacketToJson(complete.front().get(), json);
    return json;
}

void Zor_ReassembleToJson(benchmark::State& state) {
    // The body is built once, and the assembler persists across iterations, so each iteration
    // feeds a full message to an assembler that already completed the earlier ones.
    const std::vector<uint8_t> body = FragmentBytes(*Build());
    CMsgAssembler assembler;
    for (auto _ : state) benchmark::DoNotOptimize(ReceiveToJson(assembler, body));
}
BENCHMARK(Zor_ReassembleToJson);

void Zor_RoundTrip(benchmark::State& state) {
    CMsgAssembler assembler;
    // Each iteration builds, flattens and reassembles, so its time covers Build, the fragment copy
    // and the reassembly together.
    for (auto _ : state)
        benchmark::DoNotOptimize(ReceiveToJson(assembler, FragmentBytes(*Build())));
}
BENCHMARK(Zor_RoundTrip);

}  // namespace

int main(int argc, char** argv) {
    // The locale is chosen before any case runs, so every case handles its wide text under the
    // same UTF-8 locale.
    CUtilities::SelectUtf8Locale();
    return zor_bench::RunWithRatios(argc, argv);
}
