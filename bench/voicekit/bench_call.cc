// What a call costs and how late it is heard. Each side of a call runs in a process of its own, as
// on a user's machine: a virtual sound device at the rate the PortAudio backend opens devices at
// (16 kHz), paced by a timer like a sound card, its microphone hearing the near end and the
// speaker's echo, and an RTP channel to the other side on 127.0.0.1, for 20 s of real time; three
// calls of each kind (the summary gives medians). Figures are CPU seconds per call-minute per side:
//   CallMinute_Baseline          the floor: the library calls that such a call cannot avoid (echo
//                                canceller and noise suppressor at 8 kHz, G.711 and SRTP both
//                                ways) on the same frames, with nothing else around them;
//   CallMinute_FloorEngineCiphers the same with the engine's OpenSSL ciphers plugged into libsrtp2;
//   CallMinute_G711              a plain G.711 call;
//   CallMinute_G711SrtpAecNs     G.711 with SRTP, echo cancelling and noise suppression.
// Side A's microphone sends tone bursts: the time from a burst's first sample taken by A's
// microphone to its first sample played by B's speaker is the one-way delay (delay_ms counters).
// Wake-ups per second of each thread of a side are printed after the table.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <srtp2/srtp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "platform/voicekit/g711.h"
#include "platform/voicekit/src/srtp_crypto.h"
#include "platform/voicekit/voicekit.h"
#include "tests/voicekit/tone_analysis.h"
#include "tests/voicekit/virtual_phone.h"

namespace {

using namespace voicekit;

constexpr char kDevice[] = "Bench Device";
constexpr char kBackend[] = "bench-call";
constexpr int kDeviceRate = kMixRate;
constexpr int kCallSeconds = 20;
constexpr int kJitterFloorMs = 80;
// The echo canceller's settings in the processed call: mode 3 (speakerphone), 10 dB more
// suppression.
constexpr int kEchoMode = 3;
constexpr int kEchoGainDb = -10;
constexpr double kEchoGain = 0.3;
constexpr int kEchoDelayMs = 30;
constexpr size_t kMaxOnsets = 128;
constexpr size_t kMaxThreads = 16;

double SystemSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::array<uint8_t, 30> SideKey(uint8_t first) {
    std::array<uint8_t, 30> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i * 7);
    return key;
}

struct SidePlan {
    bool talker = false;  // A sends bursts; B's microphone hears noise (the far end talking)
    bool processed = false;
    uint16_t rtp = 0, rtcp = 0, peerRtp = 0, peerRtcp = 0;
};

struct ThreadWakeups {
    char name[16] = {};
    double perSecond = 0;
    double cpuMsPerSecond = 0;
};

// Sent from a side's process to the parent through a pipe.
struct SideReport {
    bool ok = false;
    double cpuSeconds = 0;
    double systemSeconds = 0;  // the part of cpuSeconds spent in the kernel
    double callSeconds = 0;
    uint64_t packetsReceived = 0;
    uint64_t srtpFailures = 0;
    size_t onsetCount = 0;
    std::array<double, kMaxOnsets> onsets{};
    size_t threadCount = 0;
    std::array<ThreadWakeups, kMaxThreads> threads{};
};

struct ThreadCounts {
    std::string name;
    long switches = 0;
    double cpuSeconds = 0;
};

// Context switches and CPU time of this process's threads so far, by thread id.
std::map<std::string, ThreadCounts> ThreadSwitches() {
    std::map<std::string, ThreadCounts> result;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return result;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(base + "/comm"), name);
        std::ifstream status(base + "/status");
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        double cpu = 0;
        std::ifstream(base + "/schedstat") >> cpu;
        result[entry->d_name] = {name, switches, cpu / 1e9};
    }
    closedir(tasks);
    return result;
}

SideReport RunSide(const SidePlan& plan) {
    SideReport report;
    VirtualAudioConfig config;
    config.devices = {{kDevice, 1, 1}};
    config.sampleRate = kDeviceRate;
    config.pacing = VirtualPacing::Timer;
    config.keepSeconds = kCallSeconds + 2;
    auto room = std::make_shared<VirtualAudio>(config);
    if (plan.talker)
        room->SetMicrophoneToneBursts(kDevice, 1000, 0.3, 60, 330);
    else
        room->SetMicrophoneNoise(kDevice, 0.05, 3);
    room->SetEchoPath(kEchoGain, kEchoDelayMs);
    AudioBackendRegistry::Instance().Register(kBackend, [room] { return room->MakeBackend(); });

    Logger log;
    Engine engine(EngineConfig{kBackend, &log});
    engine.Start(160);
    engine.RegisterEchoCanceller();
    engine.Audio().Initialize();
    SoundDeviceChannelGroup group(engine, 160, EchoMode::Off);
    if (plan.processed) {
        AcousticEchoCancellerConfig echo(true, kEchoMode, kEchoGainDb);
        group.MainChannel().SetEchoMode(EchoMode::Canceller, &echo);
        group.MainChannel().EnableFeature(Feature::NoiseSuppression);
    }
    AudioConversation conversation(engine);
    RtpAudioChannel rtp(engine, StreamingMode::SendReceive, "127.0.0.1", plan.rtp, plan.rtcp);
    rtp.SetJitterBufferBounds(kJitterFloorMs, 150);
    if (plan.processed) {
        auto own = SideKey(plan.talker ? 3 : 9);
        auto peer = SideKey(plan.talker ? 9 : 3);
        rtp.EnableSrtp(kSrtpSuiteAesCm128HmacSha1_80);
        rtp.SetLocalKey(SrtpNamedKey(kSrtpSuiteAesCm128HmacSha1_80, own.data(), own.size()));
        rtp.SetPeerKey(SrtpNamedKey(kSrtpSuiteAesCm128HmacSha1_80, peer.data(), peer.size()));
    }
    rtp.SetPeer("127.0.0.1", plan.peerRtp, plan.peerRtcp);

    auto before = ThreadSwitches();
    double cpuStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double systemStart = SystemSeconds();
    auto wallStart = std::chrono::steady_clock::now();
    group.StartStreams();
    conversation.Channels().Add(group.MainChannel());
    conversation.Channels().Add(rtp);
    std::this_thread::sleep_for(std::chrono::seconds(kCallSeconds));
    auto after = ThreadSwitches();
    double threadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    conversation.Channels().Remove(rtp);
    group.StopStreams();
    report.cpuSeconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    report.systemSeconds = SystemSeconds() - systemStart;
    report.callSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    for (const auto& [id, entry] : after) {
        if (report.threadCount == kMaxThreads) break;
        auto old = before.find(id);
        bool known = old != before.end();
        long switches = entry.switches - (known ? old->second.switches : 0);
        double cpu = entry.cpuSeconds - (known ? old->second.cpuSeconds : 0);
        ThreadWakeups& thread = report.threads[report.threadCount++];
        std::snprintf(thread.name, sizeof(thread.name), "%s", entry.name.c_str());
        thread.perSecond = static_cast<double>(switches) / threadSeconds;
        thread.cpuMsPerSecond = cpu * 1000 / threadSeconds;
    }
    RtpStatistics stats = rtp.Statistics();
    report.packetsReceived = stats.packetsReceived;
    report.srtpFailures = stats.srtpFailures;
    TimedSamples record = plan.talker ? room->MicrophoneRecord(kDevice) : room->SpeakerRecord(kDevice);
    auto onsets = zor_test::BurstOnsets(record.samples, record.firstSampleAt, kDeviceRate);
    report.onsetCount = std::min(onsets.size(), kMaxOnsets);
    std::copy(onsets.begin(), onsets.begin() + static_cast<long>(report.onsetCount), report.onsets.begin());
    report.ok = true;
    AudioBackendRegistry::Instance().Unregister(kBackend);
    return report;
}

// Runs a side in a child process; the report comes back through `fd`.
pid_t StartSide(const SidePlan& plan, int& fd) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        SideReport report;
        try {
            report = RunSide(plan);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "side failed: %s\n", error.what());
        }
        ssize_t written = write(pipeFds[1], &report, sizeof(report));
        _exit(written == static_cast<ssize_t>(sizeof(report)) ? 0 : 1);
    }
    close(pipeFds[1]);
    fd = pipeFds[0];
    return pid;
}

SideReport FinishSide(pid_t pid, int fd) {
    SideReport report;
    size_t got = 0;
    while (got < sizeof(report)) {
        ssize_t n = read(fd, reinterpret_cast<char*>(&report) + got, sizeof(report) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof(report)) report.ok = false;
    return report;
}

std::vector<std::string> g_wakeupLines;
bool g_failed = false;
// CPU seconds per call-minute per side by case, and the delays, for the summary.
double g_floor = 0, g_floorEngine = 0;
// Each call runs kCalls times; a machine shared with others moves single calls a lot.
constexpr int kCalls = 3;
struct CallRuns {
    std::vector<double> cpu, delayMedian, delaySlowest;
};
CallRuns g_plain, g_processed;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Fail(benchmark::State& state, const char* why) {
    g_failed = true;
    state.SkipWithError(why);
}

void RunCall(benchmark::State& state, bool processed) {
    for (auto _ : state) {
        SidePlan a, b;
        a.talker = true;
        a.processed = b.processed = processed;
        a.rtp = b.peerRtp = zor_test::FreeUdpPort();
        a.rtcp = b.peerRtcp = zor_test::FreeUdpPort();
        b.rtp = a.peerRtp = zor_test::FreeUdpPort();
        b.rtcp = a.peerRtcp = zor_test::FreeUdpPort();
        int fdA = -1, fdB = -1;
        pid_t pidA = StartSide(a, fdA);
        pid_t pidB = StartSide(b, fdB);
        if (pidA < 0 || pidB < 0) {
            Fail(state, "could not start the sides");
            return;
        }
        SideReport ra = FinishSide(pidA, fdA);
        SideReport rb = FinishSide(pidB, fdB);
        if (!ra.ok || !rb.ok) {
            Fail(state, "a side failed");
            return;
        }
        uint64_t expected = static_cast<uint64_t>(kCallSeconds * 50 * 9 / 10);
        if (ra.packetsReceived < expected || rb.packetsReceived < expected || ra.srtpFailures || rb.srtpFailures) {
            Fail(state, "the call lost its audio");
            return;
        }
        std::vector<double> sent(ra.onsets.begin(), ra.onsets.begin() + static_cast<long>(ra.onsetCount));
        std::vector<double> heard(rb.onsets.begin(), rb.onsets.begin() + static_cast<long>(rb.onsetCount));
        auto delays = zor_test::OneWayDelaysMs(sent, heard);
        // The first bursts fall into the start-up of the call.
        if (delays.size() > 4) delays.erase(delays.begin(), delays.begin() + 4);
        if (delays.size() < 20) {
            Fail(state, "too few bursts heard at the far end");
            return;
        }
        std::sort(delays.begin(), delays.end());
        double perMinute = (ra.cpuSeconds / ra.callSeconds + rb.cpuSeconds / rb.callSeconds) / 2 * 60;
        state.SetIterationTime(perMinute);
        state.counters["cpu_s_per_call_min"] = perMinute;
        state.counters["kernel_s_per_call_min"] =
            (ra.systemSeconds / ra.callSeconds + rb.systemSeconds / rb.callSeconds) / 2 * 60;
        state.counters["delay_ms_median"] = delays[delays.size() / 2];
        state.counters["delay_ms_max"] = delays.back();
        state.counters["delay_over_floor_ms"] = delays.back() - kJitterFloorMs;
        CallRuns& runs = processed ? g_processed : g_plain;
        runs.cpu.push_back(perMinute);
        runs.delayMedian.push_back(delays[delays.size() / 2]);
        runs.delaySlowest.push_back(delays.back());
        for (const SideReport* side : {&ra, &rb}) {
            std::string line = std::string(processed ? "SRTP+AEC+NS" : "G.711") + (side == &ra ? " side A:" : " side B:");
            for (size_t i = 0; i < side->threadCount; ++i) {
                char part[96];
                std::snprintf(part, sizeof(part), "  %s %.0f/s (%.2f ms CPU/s)", side->threads[i].name,
                              side->threads[i].perSecond, side->threads[i].cpuMsPerSecond);
                line += part;
            }
            g_wakeupLines.push_back(line);
        }
    }
}

void CallMinute_G711(benchmark::State& state) {
    RunCall(state, false);
}
BENCHMARK(CallMinute_G711)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(kCalls);

void CallMinute_G711SrtpAecNs(benchmark::State& state) {
    RunCall(state, true);
}
BENCHMARK(CallMinute_G711SrtpAecNs)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(kCalls);

// The floor: per 20 ms frame and side, what the processed call must compute at the least. Echo
// canceller and noise suppressor with the call's settings at 8 kHz in 10 ms steps, G.711 encoding
// and decoding, SRTP protection of the sent packet and checking of the received one. The frames
// are the microphone's noise with the speaker's echo in it, as in the call.
//
// The library's calls as Debian builds it (libsrtp2's own ciphers, through NSS) make the floor the
// ratios are taken to; FloorEngineCiphers runs the same loop after plugging in the engine's OpenSSL
// ciphers, as every call does, which changes the process for good, so it runs last.
void RunFloor(benchmark::State& state, bool engineCiphers) {
    if (engineCiphers && !detail::InstallSrtpCrypto()) {
        Fail(state, "libsrtp2 refused the engine's ciphers");
        return;
    }
    constexpr int kRate = 8000;
    constexpr int kFrame = 160;
    constexpr int kFrames = kCallSeconds * 50;
    constexpr int kStep = 80;  // the canceller and suppressor run in 10 ms steps, as in the engine
    // Mode 3's profile: 192 ms of tail, -40/-25 dB of suppression, moved by the gain.
    constexpr int kTailMs = 192;
    std::vector<int16_t> far(kFrame * (kFrames + 1)), near(kFrame * (kFrames + 1));
    uint32_t noise = 3;
    for (size_t i = 0; i < far.size(); ++i) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        far[i] = static_cast<int16_t>(static_cast<int32_t>(noise % 3277) - 1638);
        size_t echoAt = i >= kEchoDelayMs * 8 ? i - kEchoDelayMs * 8 : 0;
        near[i] = static_cast<int16_t>(static_cast<int32_t>(noise >> 20) % 200 + kEchoGain * far[echoAt]);
    }
    srtp_init();
    auto key = SideKey(3);
    auto makeSession = [&](srtp_ssrc_type_t type) {
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof(policy));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        policy.ssrc.type = type;
        policy.key = key.data();
        policy.window_size = 128;
        srtp_t session = nullptr;
        srtp_create(&session, &policy);
        return session;
    };

    for (auto _ : state) {
        srtp_t outbound = makeSession(ssrc_any_outbound);
        srtp_t inbound = makeSession(ssrc_any_inbound);
        SpeexEchoState* echo = speex_echo_state_init(kStep, kTailMs * kRate / 1000);
        SpeexPreprocessState* preprocess = speex_preprocess_state_init(kStep, kRate);
        int rate = kRate, on = 1, suppress = -40 + kEchoGainDb, active = -25 + kEchoGainDb;
        speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
        std::array<int16_t, kFrame> cleaned{}, decoded{};
        std::array<uint8_t, 12 + kFrame + 64> packet{};
        double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int f = 0; f < kFrames; ++f) {
            const int16_t* mic = near.data() + f * kFrame;
            for (int at = 0; at < kFrame; at += kStep) {
                speex_echo_cancellation(echo, mic + at, far.data() + f * kFrame + at, cleaned.data() + at);
                speex_preprocess_run(preprocess, cleaned.data() + at);
            }
            packet.fill(0);
            packet[0] = 0x80;
            packet[2] = static_cast<uint8_t>(f >> 8), packet[3] = static_cast<uint8_t>(f);
            packet[11] = 1;
            for (int i = 0; i < kFrame; ++i) packet[12 + static_cast<size_t>(i)] = g711::LinearToMuLaw(cleaned[static_cast<size_t>(i)]);
            int length = 12 + kFrame;
            srtp_protect(outbound, packet.data(), &length);
            srtp_unprotect(inbound, packet.data(), &length);
            for (int i = 0; i < kFrame; ++i) decoded[static_cast<size_t>(i)] = g711::MuLawToLinear(packet[12 + static_cast<size_t>(i)]);
            benchmark::DoNotOptimize(decoded.data());
        }
        double used = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        speex_preprocess_state_destroy(preprocess);
        speex_echo_state_destroy(echo);
        srtp_dealloc(inbound);
        srtp_dealloc(outbound);
        double perMinute = used / kCallSeconds * 60;
        state.SetIterationTime(perMinute);
        state.counters["cpu_s_per_call_min"] = perMinute;
        (engineCiphers ? g_floorEngine : g_floor) = perMinute;
    }
}

void CallMinute_Baseline(benchmark::State& state) {
    RunFloor(state, false);
}
BENCHMARK(CallMinute_Baseline)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void CallMinute_FloorEngineCiphers(benchmark::State& state) {
    RunFloor(state, true);
}
BENCHMARK(CallMinute_FloorEngineCiphers)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int result = zor_bench::RunWithRatios(argc, argv);
    const double plain = Median(g_plain.cpu), processed = Median(g_processed.cpu);
    auto range = [](const std::vector<double>& values) {
        char text[64] = "";
        if (!values.empty())
            std::snprintf(text, sizeof(text), "%.3f-%.3f", *std::min_element(values.begin(), values.end()),
                          *std::max_element(values.begin(), values.end()));
        return std::string(text);
    };
    std::printf("\nCPU seconds per call-minute per side, median of %d calls (range): floor %.3f, G.711 %.3f (%s), "
                "G.711+SRTP+AEC+NS %.3f (%s)\n",
                kCalls, g_floor, plain, range(g_plain.cpu).c_str(), processed, range(g_processed.cpu).c_str());
    if (g_floor > 0)
        std::printf("Ratios to the floor: G.711 %.2fx, G.711+SRTP+AEC+NS %.2fx\n", plain / g_floor, processed / g_floor);
    if (g_floorEngine > 0)
        std::printf("Floor with the engine's SRTP ciphers %.3f; ratios to it: G.711 %.2fx, G.711+SRTP+AEC+NS %.2fx\n",
                    g_floorEngine, plain / g_floorEngine, processed / g_floorEngine);
    std::printf("One-way delay, median and slowest burst (medians over the calls): G.711 %.1f / %.1f ms, "
                "G.711+SRTP+AEC+NS %.1f / %.1f ms (jitter floor %d ms)\n",
                Median(g_plain.delayMedian), Median(g_plain.delaySlowest), Median(g_processed.delayMedian),
                Median(g_processed.delaySlowest), kJitterFloorMs);
    std::printf("\nWake-ups (context switches) per second and CPU by thread:\n");
    for (const auto& line : g_wakeupLines) std::printf("  %s\n", line.c_str());
    return result != 0 || g_failed ? 1 : 0;
}
