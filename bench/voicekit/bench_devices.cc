// What a call costs on real sound devices: each call runs through a private PulseAudio daemon of its
// own (null sinks for the speakers; the microphones are monitors of null sinks this benchmark plays
// into: tone bursts for A, a steady sine for B, as PulseAudio's sine source delivers its audio a
// second at a time whatever a client asks), its two sides in processes of
// their own on 127.0.0.1, for 20 s after a few seconds of set-up. Kinds, alternated, three calls
// each:
//   Devices_Baseline          two baresip sides (Debian's package, its ALSA module through ALSA's
//                             PulseAudio plugin), plain G.711;
//   Devices_G711              two sides of this voice layer, plain G.711;
//   Devices_G711SrtpAecNs     two sides of this voice layer, G.711 with SRTP, echo cancelling and
//                             noise suppression;
//   ..._Playback3, 5, 6       the same with the PulseAudio backend's playback buffer set to 3 (the
//                             fewest that keep the speaker fed), 5 and 6 frames instead of its
//                             default 4 (VOICEKIT_PULSE_PLAYBACK_FRAMES), to show the daemon's CPU
//                             against delay.
// Figures per call: CPU seconds per call-minute per side (the benchmark's time), the daemon's CPU
// per call-minute per side, wake-ups (voluntary context switches of all threads) per second of the
// busier side, and the one-way delay from a burst in A's microphone to the same burst in B's speaker,
// both heard through the daemon's monitors (the heard burst placed where its loudness lies, so that
// a canceller turning its start down is not taken for delay). Every call's line and the machine's
// load are printed after the table, then the medians against the goals. A call fails the benchmark
// unless each of its sides, the baseline's too, has a playback and a record stream of its own on the
// daemon, B hears A's bursts and A hears B's sine.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_ratio.h"
#include "platform/voicekit/voicekit.h"
#include "tests/common/spawn_process.h"
#include "tests/common/test_support.h"
#include "tests/voicekit/pulse_server.h"
#include "tests/voicekit/tone_analysis.h"
#include "tests/voicekit/virtual_phone.h"

extern char** environ;

namespace {

using namespace voicekit;
using Clock = std::chrono::steady_clock;

constexpr int kSettleSeconds = 3;
constexpr int kCallSeconds = 20;
constexpr int kJitterFloorMs = 80;
constexpr int kSlowestGoalMs = kJitterFloorMs + 40;
constexpr int kRate = 16000;
constexpr int kBurstMs = 60;
// Longer than any one-way delay measured, so that no burst is taken for the one before it.
constexpr int kBurstPeriodMs = 500;
constexpr double kTurnedDown = 0.316;  // -10 dB
constexpr int kCalls = 3;
constexpr int kEchoMode = 3;
constexpr int kEchoGainDb = -10;

enum class Kind { Baresip, Plain, Secure };

// The PulseAudio backend's playback buffer in frames when VOICEKIT_PULSE_PLAYBACK_FRAMES is not set.
constexpr int kDefaultPlaybackFrames = 4;

struct KindInfo {
    Kind kind;
    const char* name;
    const char* label;
    int playbackFrames;  // the backend's playback buffer; 0: its default
};
// The first three in the order of Kind; then the secure call with other playback buffers.
constexpr KindInfo kKinds[] = {
    {Kind::Baresip, "Devices_Baseline", "baresip G.711", 0},
    {Kind::Plain, "Devices_G711", "G.711", 0},
    {Kind::Secure, "Devices_G711SrtpAecNs", "G.711+SRTP+AEC+NS", 0},
    {Kind::Secure, "Devices_G711SrtpAecNs_Playback3", "secure, playback 3", 3},
    {Kind::Secure, "Devices_G711SrtpAecNs_Playback5", "secure, playback 5", 5},
    {Kind::Secure, "Devices_G711SrtpAecNs_Playback6", "secure, playback 6", 6},
};

struct Side {
    const char* sink;
    const char* source;
};
constexpr Side kSideA{"a_spk", "a_feed.monitor"};
constexpr Side kSideB{"b_spk", "b_feed.monitor"};

double Load() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// CPU seconds of a process (all its threads) so far.
double ProcessCpu(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = end + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches of all threads of a process so far: the voluntary ones (a thread went to sleep,
// so each is a wake-up) and all of them (with those where the scheduler took the CPU away).
struct Switches {
    double voluntary = 0, all = 0;
    std::map<std::string, double> voluntaryByThread;  // by thread name
};
Switches ProcessSwitches(pid_t pid) {
    Switches total;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(base.c_str());
    if (!tasks) return total;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(base + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos) {
                const double count = std::stod(line.substr(line.find(':') + 1));
                total.all += count;
                if (line.rfind("voluntary", 0) == 0) {
                    total.voluntary += count;
                    std::string name;
                    std::getline(std::ifstream(base + "/" + entry->d_name + "/comm"), name);
                    total.voluntaryByThread[name] += count;
                }
            }
    }
    closedir(tasks);
    return total;
}

std::array<uint8_t, 30> SideKey(uint8_t first) {
    std::array<uint8_t, 30> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first * 5 + i * 11);
    return key;
}

struct Ports {
    uint16_t rtp, rtcp, peerRtp, peerRtcp;
};

// A side of this voice layer on the daemon's default devices, which PULSE_SINK and PULSE_SOURCE
// name. Runs in a child process; exits 0 when the call carried audio both ways.
int RunOwnSide(const Side& side, bool talker, bool secure, const Ports& ports, int seconds) {
    setenv("PULSE_SINK", side.sink, 1);
    setenv("PULSE_SOURCE", side.source, 1);
    Logger log;
    Engine engine(EngineConfig{"pulse", &log});
    engine.Start(160);
    engine.RegisterEchoCanceller();
    engine.Audio().Initialize();
    SoundDeviceChannelGroup group(engine, 160, EchoMode::Off);
    if (secure) {
        AcousticEchoCancellerConfig echo(true, kEchoMode, kEchoGainDb);
        group.MainChannel().SetEchoMode(EchoMode::Canceller, &echo);
        group.MainChannel().EnableFeature(Feature::NoiseSuppression);
    }
    AudioConversation conversation(engine);
    RtpAudioChannel rtp(engine, StreamingMode::SendReceive, "127.0.0.1", ports.rtp, ports.rtcp);
    rtp.SetJitterBufferBounds(kJitterFloorMs, 150);
    if (secure) {
        auto own = SideKey(talker ? 3 : 9), peer = SideKey(talker ? 9 : 3);
        rtp.EnableSrtp(kSrtpSuiteAesCm128HmacSha1_80);
        rtp.SetLocalKey(SrtpNamedKey(kSrtpSuiteAesCm128HmacSha1_80, own.data(), own.size()));
        rtp.SetPeerKey(SrtpNamedKey(kSrtpSuiteAesCm128HmacSha1_80, peer.data(), peer.size()));
    }
    rtp.SetPeer("127.0.0.1", ports.peerRtp, ports.peerRtcp);
    group.StartStreams();
    conversation.Channels().Add(group.MainChannel());
    conversation.Channels().Add(rtp);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    RtpStatistics stats = rtp.Statistics();
    conversation.Channels().Remove(rtp);
    conversation.Channels().Remove(group.MainChannel());
    group.StopStreams();
    std::fprintf(stderr, "side %s: received %llu, concealed %.0f ms, jitter target %d ms\n", side.sink,
                 static_cast<unsigned long long>(stats.packetsReceived),
                 static_cast<double>(stats.concealedSamples) * 1000 / 8000, stats.jitterTargetMs);
    const bool ok = stats.packetsReceived > static_cast<uint64_t>(seconds * 50 * 8 / 10) && stats.srtpFailures == 0;
    return ok ? 0 : 1;
}

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv, const std::string& log) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return zor_test::SpawnProcess(std::move(args), std::move(env), log, log);
}

// Sides of this voice layer run as this program started again with "--side": libpulse refuses to
// work in a child forked from a process that used it.
pid_t StartOwnSide(const Side& side, bool talker, const KindInfo& info, const Ports& ports, int seconds,
                   const std::string& log) {
    std::vector<std::string> env;
    if (info.playbackFrames > 0)
        env.push_back("VOICEKIT_PULSE_PLAYBACK_FRAMES=" + std::to_string(info.playbackFrames));
    return Spawn({"/proc/self/exe", "--side", side.sink, side.source, talker ? "1" : "0",
                  info.kind == Kind::Secure ? "1" : "0", std::to_string(ports.rtp), std::to_string(ports.rtcp),
                  std::to_string(ports.peerRtp), std::to_string(ports.peerRtcp), std::to_string(seconds)},
                 env, log);
}

int SideMain(char** argv) {
    const Side side{argv[2], argv[3]};
    const Ports ports{static_cast<uint16_t>(std::stoi(argv[6])), static_cast<uint16_t>(std::stoi(argv[7])),
                      static_cast<uint16_t>(std::stoi(argv[8])), static_cast<uint16_t>(std::stoi(argv[9]))};
    try {
        return RunOwnSide(side, std::string(argv[4]) == "1", std::string(argv[5]) == "1", ports, std::stoi(argv[10]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "side failed: %s\n", error.what());
        return 1;
    }
}

// A baresip side: its own configuration folder, Debian's ALSA module on an ALSA device that ALSA's
// PulseAudio plugin routes to the side's sink and source on the same daemon (as this voice layer's
// PortAudio backend reaches devices), G.711 only, no status line; B answers by itself and A dials.
pid_t StartBaresip(const zor_test::TempDir& dir, const char* name, const Side& side, uint16_t sipPort,
                   uint16_t peerSipPort, uint16_t rtpBase, bool dials, int seconds) {
    const std::string folder = dir / name;
    mkdir(folder.c_str(), 0700);
    const std::string device = std::string("side_") + name;
    std::ofstream(folder + "/asound.conf") << AlsaConfigText({{device, side.sink, side.source}});
    std::ofstream(folder + "/config") << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << sipPort
                                      << "\naudio_player alsa," << device << "\naudio_source alsa," << device
                                      << "\naudio_alert alsa," << device << "\nrtp_ports " << rtpBase << "-"
                                      << rtpBase + 9 << "\nstatmode_default off\n"
                                      << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule alsa.so\n"
                                      << "module_app account.so\nmodule_app menu.so\n";
    std::ofstream(folder + "/accounts") << "<sip:" << name << "@127.0.0.1:" << sipPort
                                        << ">;regint=0;answermode=auto;audio_codecs=PCMU\n";
    std::vector<std::string> args = {"baresip", "-f", folder, "-t", std::to_string(seconds)};
    if (dials) {
        args.push_back("-e");
        args.push_back("/dial sip:b@127.0.0.1:" + std::to_string(peerSipPort));
    }
    return Spawn(args, {"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + folder + "/asound.conf"}, folder + ".log");
}

// The daemon's streams of one process, as pactl lists them: each "Sink Input #" or "Source Output #"
// entry whose application.process.id is that process.
struct Streams {
    int playback = 0, record = 0;
};
Streams StreamsOf(const zor_test::PulseServer& server, const zor_test::TempDir& dir, pid_t pid) {
    Streams streams;
    const std::string listing = dir / "streams.txt";
    for (const char* kind : {"sink-inputs", "source-outputs"}) {
        pid_t lister = zor_test::SpawnProcess({"pactl", "--server=" + server.Address(), "list", kind},
                                              {"PATH=/usr/bin:/bin"}, listing, "/dev/null");
        int status = 0;
        if (lister <= 0 || waitpid(lister, &status, 0) != lister) continue;
        const bool playback = std::string(kind) == "sink-inputs";
        const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
        std::ifstream text(listing);
        for (std::string line; std::getline(text, line);)
            if (line.find(owner) != std::string::npos) ++(playback ? streams.playback : streams.record);
    }
    return streams;
}

// Records a daemon source (a monitor) at 16 kHz from its start until stopped, in fragments no
// shorter than the sides' own, so that it does not make the device wake them more often.
class Recorder {
public:
    explicit Recorder(const std::string& source) : m_thread([this, source] { Run(source); }) {}
    ~Recorder() { Stop(); }
    void Stop() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }
    const std::vector<int16_t>& Samples() const { return m_samples; }
    // Whether the daemon took the recording stream (known once stopped).
    bool Opened() const { return m_opened; }
    std::vector<double> Onsets() const {
        if (m_starts.empty()) return {};
        return zor_test::BurstOnsets(m_samples, FirstSampleAt(), kRate);
    }
    // Bursts that began at `onsets`, as heard here: each within one period of them, so that no
    // burst is taken for the next.
    std::vector<zor_test::HeardBurst> Bursts(const std::vector<double>& onsets, int burstMs, int periodMs) const {
        if (m_starts.empty()) return {};
        return zor_test::HeardBursts(onsets, burstMs, m_samples, FirstSampleAt(), kRate, periodMs);
    }

private:
    Clock::time_point FirstSampleAt() const {
        std::vector<Clock::time_point> starts = m_starts;
        std::nth_element(starts.begin(), starts.begin() + starts.size() / 2, starts.end());
        return starts[starts.size() / 2];
    }

    void Run(const std::string& source) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                  static_cast<uint32_t>(-1), kRate / 25 * 2};
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, source.c_str(), "monitor", &spec,
                                          nullptr, &attributes, &error);
        if (!stream) return;
        m_opened = true;
        std::vector<int16_t> chunk(kRate / 50);
        while (m_running) {
            if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) break;
            const auto now = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            // When the first sample was taken, as this read places it: what has been read, and what
            // the daemon still holds, end now.
            m_starts.push_back(now - std::chrono::microseconds(latency) -
                               std::chrono::microseconds(static_cast<int64_t>(m_samples.size()) * 1000000 / kRate));
        }
        pa_simple_free(stream);
    }

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_opened{false};
    std::vector<int16_t> m_samples;
    // Each read's estimate of when the first sample was taken; their median places the recording.
    std::vector<Clock::time_point> m_starts;
    std::thread m_thread;
};

// Plays a tone into a daemon sink until stopped: `burstMs` of every `periodMs`.
class ToneFeeder {
public:
    ToneFeeder(const std::string& sink, double hz, int burstMs, int periodMs)
        : m_thread([=] { Run(sink, hz, burstMs, periodMs); }) {}
    ~ToneFeeder() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }
    // Whether the tone has played throughout so far.
    bool Playing() const { return m_playing; }

private:
    void Run(const std::string& sink, double hz, int burstMs, int periodMs) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr,
                                          nullptr, &error);
        if (!stream) return;
        m_playing = true;
        std::vector<int16_t> chunk(kRate / 100);
        size_t at = 0;
        const size_t period = static_cast<size_t>(kRate * periodMs / 1000);
        const size_t burst = static_cast<size_t>(kRate * burstMs / 1000);
        while (m_running) {
            for (auto& sample : chunk) {
                size_t phase = at++ % period;
                const double angle = 2 * M_PI * hz * static_cast<double>(phase) / kRate;
                sample = phase < burst ? static_cast<int16_t>(0.3 * 32767 * std::sin(angle)) : 0;
            }
            if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) {
                m_playing = false;
                break;
            }
        }
        pa_simple_free(stream);
    }

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_playing{false};
    std::thread m_thread;
};

struct CallFigures {
    double cpuPerMinute = 0, daemonPerMinute = 0, wakeups = 0, switches = 0, delayMedian = 0, delayMax = 0, load = 0;
    int bursts = 0, turnedDown = 0;
    std::string threads;  // wake-ups per second by thread, side A | side B
};
std::vector<std::pair<const KindInfo*, CallFigures>> g_calls;
bool g_failed = false;

void Fail(benchmark::State& state, const std::string& why) {
    g_failed = true;
    state.SkipWithError(why.c_str());
}

void RunCall(benchmark::State& state, const KindInfo& info) {
    for (auto _ : state) {
        zor_test::PulseServer server({
            "module-null-sink rate=48000 channels=1 sink_name=a_spk",
            "module-null-sink rate=48000 channels=1 sink_name=b_spk",
            "module-null-sink rate=48000 channels=1 sink_name=a_feed",
            "module-null-sink rate=48000 channels=1 sink_name=b_feed",
        });
        if (!server.Ready()) return Fail(state, "the PulseAudio daemon did not start");
        zor_test::ScopedEnv pulse("PULSE_SERVER", server.Address().c_str());
        // The daemon answers before it has loaded every device.
        if (!zor_test::WaitFor([] { return ListPulseDevices().size() == 4; }, std::chrono::seconds(10)))
            return Fail(state, "the daemon's devices did not appear");
        zor_test::TempDir dir;
        const int lifetime = kSettleSeconds + kCallSeconds + 2;
        pid_t sides[2] = {-1, -1};
        if (info.kind == Kind::Baresip) {
            uint16_t sipA = zor_test::FreeUdpPort(), sipB = zor_test::FreeUdpPort();
            uint16_t rtpA = zor_test::FreeUdpPort(), rtpB = zor_test::FreeUdpPort();
            sides[1] = StartBaresip(dir, "b", kSideB, sipB, sipA, rtpB, false, lifetime + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sides[0] = StartBaresip(dir, "a", kSideA, sipA, sipB, rtpA, true, lifetime);
        } else {
            Ports a{zor_test::FreeUdpPort(), zor_test::FreeUdpPort(), 0, 0};
            Ports b{zor_test::FreeUdpPort(), zor_test::FreeUdpPort(), a.rtp, a.rtcp};
            a.peerRtp = b.rtp, a.peerRtcp = b.rtcp;
            sides[0] = StartOwnSide(kSideA, true, info, a, lifetime, dir / "a.log");
            sides[1] = StartOwnSide(kSideB, false, info, b, lifetime, dir / "b.log");
        }
        if (sides[0] < 0 || sides[1] < 0) return Fail(state, "could not start the sides");

        double cpu[2], daemon = 0;
        Switches switches[2];
        {
            ToneFeeder bursts("a_feed", 1000, kBurstMs, kBurstPeriodMs), sine("b_feed", 440, 1000, 1000);
            std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
            // Each side, the baseline's too, plays and records through the daemon, or its figures
            // stand for a call that moves no sound.
            for (int i = 0; i < 2; ++i) {
                const Streams streams = StreamsOf(server, dir, sides[i]);
                if (streams.playback < 1 || streams.record < 1)
                    return Fail(state, std::string(info.label) + ": side " + "AB"[i] + " has " +
                                           std::to_string(streams.playback) + " playback and " +
                                           std::to_string(streams.record) + " record streams on the daemon");
            }
            // The delay is measured over the call's time as the costs are, past the set-up.
            Recorder sent("a_feed.monitor"), heard("b_spk.monitor"), heardByA("a_spk.monitor");
            for (int i = 0; i < 2; ++i) cpu[i] = -ProcessCpu(sides[i]), switches[i] = ProcessSwitches(sides[i]);
            daemon = -ProcessCpu(server.Pid());
            auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(kCallSeconds));
            for (int i = 0; i < 2; ++i) {
                cpu[i] += ProcessCpu(sides[i]);
                const Switches now = ProcessSwitches(sides[i]);
                std::map<std::string, double> byThread = now.voluntaryByThread;
                for (auto& [name, count] : byThread) count -= switches[i].voluntaryByThread[name];
                switches[i] = {now.voluntary - switches[i].voluntary, now.all - switches[i].all, byThread};
            }
            daemon += ProcessCpu(server.Pid());
            const double window = std::chrono::duration<double>(Clock::now() - start).count();
            sent.Stop();
            heard.Stop();
            heardByA.Stop();
            if (!bursts.Playing() || !sine.Playing() || !sent.Opened() || !heard.Opened() || !heardByA.Opened())
                return Fail(state, "the benchmark's own tone or recording streams failed on the daemon");
            const auto heardBursts = heard.Bursts(sent.Onsets(), kBurstMs, kBurstPeriodMs);
            int codes[2];
            for (int i = 0; i < 2; ++i) {
                int status = 0;
                waitpid(sides[i], &status, 0);
                codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            for (const char* name : {"a", "b"}) {
                std::ifstream log(dir / (std::string(name) + ".log"));
                for (std::string line; std::getline(log, line);)
                    if (line.rfind("side ", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
            }
            if (info.kind != Kind::Baresip && (codes[0] != 0 || codes[1] != 0))
                return Fail(state, "a side lost its audio");
            if (heardBursts.size() < 20) return Fail(state, "too few of A's bursts heard at B");
            // Heard in short windows, as a slightly slower or faster clock moves a long window's tone
            // off its exact frequency.
            const std::vector<int16_t>& heardAtA = heardByA.Samples();
            const size_t half = kRate / 2;
            int windows = 0, withTone = 0;
            for (size_t at = 0; at + half <= heardAtA.size(); at += half, ++windows)
                withTone += zor_test::HasTone(std::vector<int16_t>(heardAtA.begin() + static_cast<long>(at),
                                                                   heardAtA.begin() + static_cast<long>(at + half)),
                                              kRate, 440);
            if (withTone * 10 < windows * 9)
                return Fail(state, "B's tone heard at A in only " + std::to_string(withTone) + " of " +
                                       std::to_string(windows) + " half seconds");
            CallFigures figures;
            // A burst the far end's canceller turned well down is heard late or hardly at all, not
            // delayed: it is counted apart rather than timed.
            std::vector<double> levels, delays;
            for (const auto& burst : heardBursts) levels.push_back(burst.level);
            const double typical = zor_bench::Median(levels);
            for (const auto& burst : heardBursts)
                if (burst.level >= typical * kTurnedDown) delays.push_back(burst.delayMs);
            figures.turnedDown = static_cast<int>(heardBursts.size() - delays.size());
            figures.bursts = static_cast<int>(heardBursts.size());
            std::sort(delays.begin(), delays.end());
            figures.cpuPerMinute = (cpu[0] + cpu[1]) / 2 / window * 60;
            figures.daemonPerMinute = daemon / 2 / window * 60;
            figures.wakeups = std::max(switches[0].voluntary, switches[1].voluntary) / window;
            figures.switches = std::max(switches[0].all, switches[1].all) / window;
            for (const Switches& side : switches) {
                figures.threads += figures.threads.empty() ? "" : " |";
                for (const auto& [name, count] : side.voluntaryByThread)
                    figures.threads += " " + name + " " + std::to_string(static_cast<int>(count / window));
            }
            figures.delayMedian = delays[delays.size() / 2];
            figures.delayMax = delays.back();
            figures.load = Load();
            state.SetIterationTime(figures.cpuPerMinute);
            state.counters["cpu_s_per_call_min"] = figures.cpuPerMinute;
            state.counters["daemon_s_per_call_min"] = figures.daemonPerMinute;
            state.counters["wakeups_per_s"] = figures.wakeups;
            state.counters["switches_per_s"] = figures.switches;
            state.counters["delay_ms_median"] = figures.delayMedian;
            state.counters["delay_ms_max"] = figures.delayMax;
            state.counters["bursts_turned_down"] = figures.turnedDown;
            state.counters["load"] = figures.load;
            g_calls.emplace_back(&info, figures);
        }
    }
}

double MedianOf(const KindInfo& kind, double CallFigures::*figure) {
    std::vector<double> values;
    for (const auto& [info, figures] : g_calls)
        if (info == &kind) values.push_back(figures.*figure);
    return values.empty() ? 0 : zor_bench::Median(values);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 11 && std::string(argv[1]) == "--side") return SideMain(argv);
    signal(SIGPIPE, SIG_IGN);
    for (int round = 0; round < kCalls; ++round)
        for (const KindInfo& info : kKinds)
            benchmark::RegisterBenchmark(info.name, [&info](benchmark::State& state) { RunCall(state, info); })
                ->UseManualTime()
                ->Unit(benchmark::kSecond)
                ->Iterations(1);
    int result = zor_bench::RunWithRatios(argc, argv);

    std::printf("\nEvery call (per side: CPU s per call-minute, daemon CPU s per call-minute, wake-ups/s and "
                "all context switches/s of the busier side; one-way delay median/slowest; bursts heard 10 dB or "
                "more below the call's typical burst, not timed; load average):\n");
    for (const auto& [info, f] : g_calls)
        std::printf("  %-20s cpu %.3f  daemon %.3f  wake-ups %4.0f/s (switches %4.0f/s)  delay %5.1f / %5.1f ms"
                    "  turned down %d of %d  load %.1f\n",
                    info->label, f.cpuPerMinute, f.daemonPerMinute, f.wakeups, f.switches, f.delayMedian, f.delayMax,
                    f.turnedDown, f.bursts, f.load);
    std::printf("\nWake-ups per second by thread (side A | side B):\n");
    for (const auto& [info, f] : g_calls) std::printf("  %-20s%s\n", info->label, f.threads.c_str());
    const KindInfo& baseline = kKinds[static_cast<size_t>(Kind::Baresip)];
    const double baresip = MedianOf(baseline, &CallFigures::cpuPerMinute);
    const double baresipDaemon = MedianOf(baseline, &CallFigures::daemonPerMinute);
    if (baresip > 0 && baresipDaemon > 0) {
        std::printf("\nMedians against baresip's plain call (goal: secure call at most 0.80x, daemon at most 1.00x, "
                    "at most 100 wake-ups/s, slowest delay at most %d ms):\n",
                    kSlowestGoalMs);
        for (Kind kind : {Kind::Plain, Kind::Secure}) {
            const KindInfo& info = kKinds[static_cast<size_t>(kind)];
            std::printf("  %-20s cpu %.2fx  daemon %.2fx  wake-ups %.0f/s  delay %.1f / %.1f ms\n", info.label,
                        MedianOf(info, &CallFigures::cpuPerMinute) / baresip,
                        MedianOf(info, &CallFigures::daemonPerMinute) / baresipDaemon,
                        MedianOf(info, &CallFigures::wakeups), MedianOf(info, &CallFigures::delayMedian),
                        MedianOf(info, &CallFigures::delayMax));
        }
        std::printf("  %-20s wake-ups %.0f/s  delay %.1f / %.1f ms\n", baseline.label,
                    MedianOf(baseline, &CallFigures::wakeups), MedianOf(baseline, &CallFigures::delayMedian),
                    MedianOf(baseline, &CallFigures::delayMax));

        // Daemon CPU against delay for the secure call's playback buffers, smallest first; the
        // default should be the cheapest of those whose slowest burst meets the goal.
        std::vector<const KindInfo*> sweep;
        for (const KindInfo& info : kKinds)
            if (info.kind == Kind::Secure && MedianOf(info, &CallFigures::daemonPerMinute) > 0) sweep.push_back(&info);
        auto frames = [](const KindInfo* info) {
            return info->playbackFrames > 0 ? info->playbackFrames : kDefaultPlaybackFrames;
        };
        std::sort(sweep.begin(), sweep.end(), [&](auto* x, auto* y) { return frames(x) < frames(y); });
        std::printf("\nThe secure call's daemon CPU against delay by playback buffer (medians):\n");
        const KindInfo* cheapest = nullptr;
        for (const KindInfo* info : sweep) {
            const double daemon = MedianOf(*info, &CallFigures::daemonPerMinute);
            const double slowest = MedianOf(*info, &CallFigures::delayMax);
            std::printf("  %d frames%-10s daemon %.3f s per call-minute (%.2fx)  cpu %.2fx  wake-ups %.0f/s  "
                        "delay %.1f / %.1f ms\n",
                        frames(info), info->playbackFrames > 0 ? "" : " (default)", daemon, daemon / baresipDaemon,
                        MedianOf(*info, &CallFigures::cpuPerMinute) / baresip, MedianOf(*info, &CallFigures::wakeups),
                        MedianOf(*info, &CallFigures::delayMedian), slowest);
            if (slowest <= kSlowestGoalMs &&
                (!cheapest || daemon < MedianOf(*cheapest, &CallFigures::daemonPerMinute)))
                cheapest = info;
        }
        if (cheapest)
            std::printf("  cheapest with the slowest burst at most %d ms: %d frames\n", kSlowestGoalMs, frames(cheapest));
        else
            std::printf("  none has its slowest burst at most %d ms\n", kSlowestGoalMs);
    }
    return result != 0 || g_failed ? 1 : 0;
}
