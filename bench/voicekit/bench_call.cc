// CPU time of one simulated call second: a sound device at 48 kHz running as fast as the engine
// processes, its microphone hearing near-end speech (noise) and the speaker's echo, and a G.711
// RTP channel that sends the microphone and plays back what it receives (its own stream, over
// loopback). Baseline: echo canceller and noise suppression off; then both on.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/voicekit/voicekit.h"

namespace {

using namespace voicekit;

constexpr char kDevice[] = "Bench Device";

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class BenchCall {
public:
    explicit BenchCall(bool processing) {
        VirtualAudioConfig config;
        config.devices = {{kDevice, 1, 1}};
        config.sampleRate = 48000;
        config.pacing = VirtualPacing::AsFastAsPossible;
        config.keepSeconds = 1;
        m_room = std::make_shared<VirtualAudio>(config);
        m_room->SetMicrophoneNoise(kDevice, 0.05, 3);
        m_room->SetEchoPath(0.3, 30);
        auto room = m_room;
        AudioBackendRegistry::Instance().Register(kBackend, [room] { return room->MakeBackend(); });

        m_engine = std::make_unique<Engine>(EngineConfig{kBackend, &m_log});
        m_engine->Start(160);
        m_engine->RegisterEchoCanceller();
        m_engine->Audio().Initialize();
        m_group = std::make_unique<SoundDeviceChannelGroup>(*m_engine, 160, EchoMode::Off);
        if (processing) {
            AcousticEchoCancellerConfig echo(true, 3, -10);
            m_group->MainChannel().SetEchoMode(EchoMode::Canceller, &echo);
            m_group->MainChannel().EnableFeature(Feature::NoiseSuppression);
        }
        m_conversation = std::make_unique<AudioConversation>(*m_engine);
        m_rtp = std::make_unique<RtpAudioChannel>(*m_engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
        m_rtp->SetJitterBufferBounds(80, 150);
        m_rtp->SetPeer("127.0.0.1", m_rtp->LocalRtpPort(), m_rtp->LocalRtcpPort());
        m_group->StartStreams();
        m_conversation->Channels().Add(m_group->MainChannel());
        m_conversation->Channels().Add(*m_rtp);
    }

    ~BenchCall() {
        m_group->StopStreams();
        m_rtp.reset();
        m_conversation.reset();
        m_group.reset();
        m_engine.reset();
        AudioBackendRegistry::Instance().Unregister(kBackend);
    }

    // Waits until the device has run this many more 20 ms buffers.
    void Run(uint64_t buffers) {
        uint64_t until = m_room->BuffersRun() + buffers;
        while (m_room->BuffersRun() < until) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }

private:
    static constexpr char kBackend[] = "bench-call";
    Logger m_log;
    std::shared_ptr<VirtualAudio> m_room;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<SoundDeviceChannelGroup> m_group;
    std::unique_ptr<AudioConversation> m_conversation;
    std::unique_ptr<RtpAudioChannel> m_rtp;
};

// CPU seconds per call second of the baseline, once it has run in this process.
double g_baselineCpu = 0;

double MeasureCallSeconds(benchmark::State& state, bool processing) {
    BenchCall call(processing);
    call.Run(50);  // settle: jitter buffer filled, echo canceller adapting
    double total = 0;
    for (auto _ : state) {
        double start = ProcessCpuSeconds();
        call.Run(50);  // one call second
        double used = ProcessCpuSeconds() - start;
        state.SetIterationTime(used);
        total += used;
    }
    double perSecond = total / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_call_s"] = perSecond * 1000;
    return perSecond;
}

void CallSecond_Baseline(benchmark::State& state) {
    g_baselineCpu = MeasureCallSeconds(state, false);
}
BENCHMARK(CallSecond_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void CallSecond_EchoCancellerAndNoiseSuppression(benchmark::State& state) {
    double perSecond = MeasureCallSeconds(state, true);
    if (g_baselineCpu > 0) state.counters["x_baseline"] = perSecond / g_baselineCpu;
}
BENCHMARK(CallSecond_EchoCancellerAndNoiseSuppression)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
