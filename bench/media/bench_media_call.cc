// CPU per call-minute through the media facade (a CVELib call on channel 0 with SRTP keys
// unwrapped from DES, echo cancelling and noise suppression on, as a normal call starts) against
// the bare voice layer with the same settings, in the same run. Each call runs on a virtual sound
// device at 48 kHz processed as fast as the engine goes, its microphone hearing noise and the
// speaker's echo; the RTP channel sends to itself over loopback.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "media/ve_lib.h"
#include "media/voice_engine_handler.h"
#include "platform/voicekit/voicekit.h"

namespace {

using namespace voicekit;

constexpr char kDevice[] = "Bench Device";
constexpr int kBuffersPerSecond = 50;
constexpr uint8_t kKeyAndSalt[30] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                     8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
// The key above wrapped with DES under the built-in material (bytes 0x00..0x1f).
constexpr char kWrappedDes[] = "426bee02743ec316dbc1be30dc6161a477a6691ae95d1aecbe470090ff99c384";

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::shared_ptr<VirtualAudio> MakeRoom() {
    VirtualAudioConfig config;
    config.devices = {{kDevice, 1, 1}};
    config.sampleRate = 48000;
    config.pacing = VirtualPacing::AsFastAsPossible;
    config.keepSeconds = 1;
    auto room = std::make_shared<VirtualAudio>(config);
    room->SetMicrophoneNoise(kDevice, 0.05, 3);
    room->SetEchoPath(0.3, 30);
    return room;
}

// The room behind the process-wide engine that CVELib uses.
std::shared_ptr<VirtualAudio> DefaultRoom() {
    static std::shared_ptr<VirtualAudio> room = [] {
        auto made = MakeRoom();
        AudioBackendRegistry::Instance().Register("bench-media", [made] { return made->MakeBackend(); });
        setenv("VOICEKIT_AUDIO_BACKEND", "bench-media", 1);
        return made;
    }();
    return room;
}

void RunBuffers(VirtualAudio& room, uint64_t buffers) {
    uint64_t until = room.BuffersRun() + buffers;
    while (room.BuffersRun() < until) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

// CPU seconds per call second of each repetition; the ratio compares the best of each side, the
// figure least disturbed by other work on the machine.
std::vector<double> g_baselineRuns, g_facadeRuns;

// Measures CPU seconds per call second over the benchmark's iterations.
double Measure(benchmark::State& state, VirtualAudio& room) {
    RunBuffers(room, kBuffersPerSecond);  // settle
    double total = 0;
    for (auto _ : state) {
        double start = ProcessCpuSeconds();
        RunBuffers(room, kBuffersPerSecond);
        double used = ProcessCpuSeconds() - start;
        state.SetIterationTime(used);
        total += used;
    }
    double perSecond = total / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_call_min"] = perSecond * 60 * 1000;
    return perSecond;
}

void CallMinute_Baseline(benchmark::State& state) {
    auto room = MakeRoom();
    AudioBackendRegistry::Instance().Register("bench-bare", [room] { return room->MakeBackend(); });
    Logger log;
    {
        Engine engine(EngineConfig{"bench-bare", &log});
        engine.Start(160);
        engine.RegisterEchoCanceller();
        engine.Audio().Initialize();
        SoundDeviceChannelGroup group(engine, 160, EchoMode::Off);
        AudioConversation conversation(engine);
        RtpAudioChannel rtp(engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
        rtp.SetJitterBufferBounds(80, 150);
        rtp.SetSendCodec(engine.CodecInfo(CodecId::Pcmu));
        rtp.SetReceiveCodec(engine.CodecInfo(CodecId::Pcmu));
        SrtpNamedKey key(kSrtpSuiteAesCm128HmacSha1_80, kKeyAndSalt, sizeof(kKeyAndSalt));
        rtp.EnableSrtp(kSrtpSuiteAesCm128HmacSha1_80);
        rtp.SetLocalKey(key);
        rtp.SetPeerKey(key);
        rtp.SetPeer("127.0.0.1", rtp.LocalRtpPort(), rtp.LocalRtcpPort());
        group.StartStreams();
        conversation.Channels().Add(group.MainChannel());
        conversation.Channels().Add(rtp);
        AcousticEchoCancellerConfig echo(true, 2, -10);
        group.MainChannel().SetEchoMode(EchoMode::Canceller);
        group.MainChannel().EnableFeature(Feature::ComfortNoise);
        rtp.EnableFeature(Feature::ComfortNoise);
        group.MainChannel().SetEchoCancellerConfig(&echo);
        group.MainChannel().EnableFeature(Feature::NoiseSuppression);
        g_baselineRuns.push_back(Measure(state, *room));
        if (rtp.Statistics().packetsReceived == 0) state.SkipWithError("no packet came back");
        group.StopStreams();
    }
    AudioBackendRegistry::Instance().Unregister("bench-bare");
}
BENCHMARK(CallMinute_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(5);

void CallMinute_CVELib(benchmark::State& state) {
    auto room = DefaultRoom();
    CVELib lib;
    if (lib.Initialize(0x7F000001, 8006, 8008, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("CVELib did not load");
        return;
    }
    std::vector<uint8_t> wrapped;
    for (size_t i = 0; i + 1 < sizeof(kWrappedDes); i += 2)
        wrapped.push_back(static_cast<uint8_t>(std::stoi(std::string(kWrappedDes + i, 2), nullptr, 16)));
    for (int direction : {1, 2}) {
        MediaCommand command;
        command.ConnectMode = 1;
        command.RemoteIPAddr = 0x7F000001;
        command.RemoteRTPPort = 8006;  // the channel's own port: it hears itself
        command.Packetization = 20;
        command.SSRC = 0x1234;
        command.ENCRYPTIONTYPE = 1;
        command.nKeyLength = static_cast<int32_t>(wrapped.size());
        std::copy(wrapped.begin(), wrapped.end(), command.SHAREDKEY);
        command.Direction = direction;
        if (lib.ProcessMediaCommand(&command) != 0) {
            state.SkipWithError("start refused");
            lib.Terminate();
            return;
        }
    }
    lib.SetAudioProcessing(3, 1, 1, 0, 0, 0);
    if (g_pVEHandler->ECType() != 3 || !g_pVEHandler->NSOn()) state.SkipWithError("audio processing not applied");
    g_facadeRuns.push_back(Measure(state, *room));
    RtpAudioChannel* rtp = g_pVEHandler ? g_pVEHandler->RtpChannel(0) : nullptr;
    if (!rtp || rtp->Statistics().packetsReceived == 0 || rtp->Statistics().srtpFailures != 0)
        state.SkipWithError("the call did not carry SRTP");
    lib.Terminate();
}
BENCHMARK(CallMinute_CVELib)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(5);

// The ratio report, and a non-zero exit when any case reported an error.
class Reporter : public zor_bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.error_occurred) failed = true;
        RatioReporter::ReportRuns(runs);
    }
    void Finalize() override {
        RatioReporter::Finalize();
        if (g_baselineRuns.empty() || g_facadeRuns.empty()) return;
        double base = *std::min_element(g_baselineRuns.begin(), g_baselineRuns.end());
        double facade = *std::min_element(g_facadeRuns.begin(), g_facadeRuns.end());
        std::printf("CPU per call-minute, best of %zu: bare voice layer %.1f ms, CVELib %.1f ms: %.2fx\n",
                    g_facadeRuns.size(), base * 60000, facade * 60000, facade / base);
    }
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}
