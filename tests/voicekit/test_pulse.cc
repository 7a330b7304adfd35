// The PulseAudio and PortAudio backends for real, against a private PulseAudio daemon whose devices are null sinks
// and a sine-wave source: a call between an engine on those devices and one on a virtual device,
// in real time, with the devices chosen by the names the desktop's device list shows.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/voicekit/voicekit.h"
#include "tests/common/test_support.h"
#include "tests/voicekit/busy_cores.h"
#include "tests/voicekit/pulse_server.h"
#include "tests/voicekit/tone_analysis.h"
#include "tests/voicekit/virtual_phone.h"

namespace {

using namespace voicekit;
using namespace zor_test;

constexpr int kRate = 16000;

// Listens to a PulseAudio source (a sink's monitor) until the tone is heard or time runs out.
bool HearsTone(const std::string& source, double hz, int seconds) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(-1), 3200};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "voice test", PA_STREAM_RECORD, source.c_str(), "monitor", &spec,
                                      nullptr, &attributes, &error);
    if (!stream) return false;
    std::vector<int16_t> heard;
    std::vector<int16_t> chunk(kRate / 10);
    bool found = false;
    for (int i = 0; i < seconds * 10 && !found; ++i) {
        if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) break;
        heard.insert(heard.end(), chunk.begin(), chunk.end());
        found = heard.size() >= kRate / 2 && HasTone(Tail(heard, kRate, 0.3), kRate, hz);
    }
    pa_simple_free(stream);
    return found;
}

// The next chunk of a tone at 0.3 of full scale, going on from phase.
void FillTone(std::vector<int16_t>& chunk, double hz, double& phase) {
    for (auto& sample : chunk) {
        sample = static_cast<int16_t>(0.3 * 32767 * std::sin(phase));
        phase += 2 * M_PI * hz / kRate;
    }
}

// Plays a tone into a PulseAudio sink in real time until destroyed.
class ToneFeeder {
public:
    ToneFeeder(const std::string& sink, double hz) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        int error = 0;
        m_stream = pa_simple_new(nullptr, "voice test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr,
                                 nullptr, &error);
        if (m_stream) m_thread = std::thread([this, hz] { Run(hz); });
    }
    ~ToneFeeder() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
        if (m_stream) pa_simple_free(m_stream);
    }
    bool Playing() const { return m_stream != nullptr; }

private:
    void Run(double hz) {
        std::vector<int16_t> chunk(kRate / 50);
        double phase = 0;
        while (m_running) {
            FillTone(chunk, hz, phase);
            int error = 0;
            if (pa_simple_write(m_stream, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) break;
        }
    }

    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// Runs pactl against the test's server (PULSE_SERVER is inherited); true when it succeeded.
bool RunPactl(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pactl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int FindDevice(AudioSystem& audio, const std::string& name, bool input) {
    for (int i = 0; i < audio.DeviceCount(); ++i) {
        DeviceInfo info = audio.Device(i);
        if (info.name == name && (input ? info.maxInputChannels : info.maxOutputChannels) > 0) return i;
    }
    return -1;
}

// Waits until the far end's speaker plays the tone, or the time is up.
bool FarEndHears(const VirtualPhone& far, double hz, int seconds) {
    return WaitFor([&] { return HasTone(Tail(far.Speaker(), kRate, 0.3), kRate, hz); }, std::chrono::seconds(seconds));
}

// The engine's sound devices in a call with a far end on a virtual device, for as long as it lives.
struct DeviceCall {
    DeviceCall(Engine& engine, int input, int output, VirtualPhone& far)
        : group(engine, 160, EchoMode::Off),
          conversation(engine),
          rtp(engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0) {
        auto& farRtp = far.OpenRtp();
        group.SelectInputDevice(input);
        group.SelectOutputDevice(output);
        rtp.SetPeer("127.0.0.1", farRtp.LocalRtpPort(), farRtp.LocalRtcpPort());
        group.StartStreams();
        conversation.Channels().Add(group.MainChannel());
        conversation.Channels().Add(rtp);
        far.Connect(rtp.LocalRtpPort(), rtp.LocalRtcpPort());
    }
    ~DeviceCall() {
        conversation.Channels().Remove(rtp);
        conversation.Channels().Remove(group.MainChannel());
        group.StopStreams();
    }

    SoundDeviceChannelGroup group;
    AudioConversation conversation;
    RtpAudioChannel rtp;
};

class PulseAudioCall : public ::testing::TestWithParam<const char*> {};

TEST_P(PulseAudioCall, PlaysAndCapturesInRealTimeOnTheDevicesChosenByDisplayName) {
    // The microphone is a source fed, through a null sink, by a tone this test plays in real time.
    PulseServer server({
        "module-null-sink rate=48000 channels=1 sink_name=call_speaker sink_properties='device.description=\"Call Speaker\"'",
        "module-null-sink rate=48000 channels=1 sink_name=other_speaker "
        "sink_properties='device.description=\"Other Speaker: HDMI 1.0\"'",
        "module-null-sink rate=48000 channels=1 sink_name=mic_feed sink_properties='device.description=\"Feed\"'",
        "module-remap-source master=mic_feed.monitor source_name=call_mic "
        "source_properties='device.description=\"Call Microphone\"'",
    });
    ASSERT_TRUE(server.Ready()) << server.LogPath();
    ScopedEnv pulse("PULSE_SERVER", server.Address().c_str());
    ToneFeeder microphoneTone("mic_feed", 1000);
    ASSERT_TRUE(microphoneTone.Playing());

    // The names the desktop list shows for these devices (monitors are not listed).
    auto names = AssignSoundDeviceNames(ListPulseDevices(), AlsaPcmNames());
    ASSERT_EQ(names.size(), 4u);
    const std::string speakerName = names[0].displayName;
    EXPECT_EQ(speakerName, "Call Speaker");
    EXPECT_EQ(names[1].displayName, SoundDeviceDisplayName("Other Speaker: HDMI 1.0"));
    EXPECT_EQ(names[3].displayName, "Call Microphone");

    Logger log;
    Engine engine(EngineConfig{GetParam(), &log});
    engine.Start(160);
    engine.Audio().Initialize();
    AudioSystem& audio = engine.Audio();
    int speaker = FindDevice(audio, speakerName, false);
    int microphone = FindDevice(audio, "Call Microphone", true);
    ASSERT_GE(speaker, 0);
    ASSERT_GE(microphone, 0);
    EXPECT_GE(FindDevice(audio, names[1].displayName, false), 0);

    VirtualPhone far("pulse-far");
    far.room->SetMicrophoneTone(kPhoneDevice, 1500, 0.3);

    {
        DeviceCall call(engine, microphone, speaker, far);
        // Captured in real time from the sine source and carried to the far end...
        EXPECT_TRUE(FarEndHears(far, 1000, 8));
        // ...and the far end's tone played on the chosen sink, not on the other one.
        EXPECT_TRUE(HearsTone("call_speaker.monitor", 1500, 6));
        EXPECT_FALSE(HearsTone("other_speaker.monitor", 1500, 1));
    }

    // A device plugged in later is listed once the audio layer is initialised again.
    EXPECT_LT(FindDevice(audio, "Late Speaker", false), 0);
    ASSERT_TRUE(RunPactl({"pactl", "load-module", "module-null-sink", "sink_name=late_speaker",
                          "sink_properties='device.description=\"Late Speaker\"'"}));
    engine.Audio().Terminate();
    engine.Audio().Initialize();
    EXPECT_GE(FindDevice(audio, "Late Speaker", false), 0);
    EXPECT_GE(FindDevice(audio, speakerName, false), 0);
    engine.Audio().Terminate();
}

// Writes a tone into a FIFO in real time, a block at a time, except while stalled; the FIFO stays
// open, so the pipe source reading it delivers nothing then.
class FifoMicrophone {
public:
    FifoMicrophone(const std::string& path, std::chrono::milliseconds block)
        : m_fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)), m_block(block) {
        if (m_fd < 0) return;
        // Room for a whole block, so that it reaches the source at once.
        fcntl(m_fd, F_SETPIPE_SZ, 1 << 18);
        m_thread = std::thread([this] { Run(); });
    }
    ~FifoMicrophone() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    bool Open() const { return m_fd >= 0; }
    void Stall(bool stalled) { m_stalled = stalled; }

private:
    void Run() {
        std::vector<int16_t> chunk(static_cast<size_t>(kRate * m_block.count() / 1000));
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (m_running) {
            if (!m_stalled) {
                FillTone(chunk, 1000, phase);
                ssize_t written = write(m_fd, chunk.data(), chunk.size() * sizeof(int16_t));
                (void)written;  // a full pipe drops the chunk, as a late device would
            }
            next += m_block;
            // In steps, so that the test's end does not wait out a long block.
            for (auto now = std::chrono::steady_clock::now(); m_running && now < next;
                 now = std::chrono::steady_clock::now())
                std::this_thread::sleep_until(std::min(next, now + std::chrono::milliseconds(100)));
        }
    }

    int m_fd;
    const std::chrono::milliseconds m_block;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_stalled{false};
    std::thread m_thread;
};

// A call whose microphone is a pipe source the test writes a 1 kHz tone into, on the PulseAudio
// backend; the far end, on a virtual device, sends a 1.5 kHz tone.
class PipeMicrophoneCall : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>(std::vector<std::string>{
            "module-null-sink rate=16000 channels=1 sink_name=call_speaker "
            "sink_properties='device.description=\"Call Speaker\"'",
            "module-pipe-source source_name=call_mic file=" + fifo +
                " format=s16le rate=16000 channels=1 source_properties='device.description=\"Call Microphone\"'",
        });
        ASSERT_TRUE(server->Ready()) << server->LogPath();
        pulse = std::make_unique<ScopedEnv>("PULSE_SERVER", server->Address().c_str());
        // The server may still be loading its modules once it answers.
        ASSERT_TRUE(WaitFor([&] { return access(fifo.c_str(), F_OK) == 0; }, std::chrono::seconds(5)));
        engine.Start(160);
        engine.Audio().Initialize();
        far.room->SetMicrophoneTone(kPhoneDevice, 1500, 0.3);
    }

    void Call(std::chrono::milliseconds block) {
        microphone = std::make_unique<FifoMicrophone>(fifo, block);
        ASSERT_TRUE(microphone->Open()) << strerror(errno);
        const int speaker = FindDevice(engine.Audio(), "Call Speaker", false);
        const int input = FindDevice(engine.Audio(), "Call Microphone", true);
        ASSERT_GE(speaker, 0);
        ASSERT_GE(input, 0);
        call = std::make_unique<DeviceCall>(engine, input, speaker, far);
        ASSERT_TRUE(FarEndHears(far, 1000, 8));
        // The null sink takes its first two seconds of playback at once, so its stream asks for
        // nothing until then: the call is under way once the speaker plays.
        ASSERT_TRUE(HearsTone("call_speaker.monitor", 1500, 4));
    }

    TempDir fifoDir;
    const std::string fifo = fifoDir / "mic";
    std::unique_ptr<PulseServer> server;
    std::unique_ptr<ScopedEnv> pulse;
    Logger log;
    Engine engine{EngineConfig{"pulse", &log}};
    VirtualPhone far{"pulse-pipe"};
    std::unique_ptr<FifoMicrophone> microphone;
    std::unique_ptr<DeviceCall> call;
};

TEST_F(PipeMicrophoneCall, AMicrophoneThatStopsDeliveringLeavesTheCallRunning) {
    ASSERT_NO_FATAL_FAILURE(Call(std::chrono::milliseconds(20)));
    // The microphone goes quiet without closing: the far end is still heard, and still sent frames.
    microphone->Stall(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t sent = call->rtp.Statistics().packetsSent;
    EXPECT_TRUE(HearsTone("call_speaker.monitor", 1500, 4));
    const uint64_t sentDuringStall = call->rtp.Statistics().packetsSent - sent;
    EXPECT_GE(sentDuringStall, 20u);
    // Once it delivers again, the far end hears it again.
    microphone->Stall(false);
    EXPECT_TRUE(FarEndHears(far, 1000, 4));
}

TEST_F(PipeMicrophoneCall, AMicrophoneThatDeliversSecondsAtATimeIsHeardWhole) {
    // Each block is spent before the next comes, so none of it is surplus to drop: the far end hears
    // the tone throughout, not its first half second and then silence until the next block. A busy
    // machine may lose a frame here and there, never most of a block.
    ASSERT_NO_FATAL_FAILURE(Call(std::chrono::milliseconds(2000)));
    const size_t from = far.Speaker().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const std::vector<int16_t> heard = far.Speaker();
    ASSERT_GE(heard.size(), from + 5 * kRate / 2);
    const size_t frame = kRate / 50;
    size_t withTone = 0, frames = 0, gap = 0, longestGap = 0;
    for (size_t at = from; at + frame <= from + 5 * kRate / 2; at += frame, ++frames) {
        const bool tone = HasTone(std::vector<int16_t>(heard.begin() + static_cast<long>(at),
                                                       heard.begin() + static_cast<long>(at + frame)),
                                  kRate, 1000);
        withTone += tone;
        gap = tone ? 0 : gap + 1;
        longestGap = std::max(longestGap, gap);
    }
    const std::string figures = std::to_string(withTone) + " of " + std::to_string(frames) +
                                " frames with the tone, longest silence " + std::to_string(longestGap) + " frames";
    EXPECT_LT(longestGap, 25u) << figures;
    EXPECT_GE(withTone, frames * 3 / 4) << figures;
}

// Whether this process's thread of that name runs at a raised nice value.
bool RunsRaised(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool raised = false;
    while (dirent* task = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::ifstream comm(dir + "/comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name) continue;
        std::ifstream statFile(dir + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // Fields after the name in parentheses: the 17th is the nice value.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        if (values.size() > 16) raised = std::stoi(values[16]) < 0;
    }
    closedir(tasks);
    return raised;
}

TEST_P(PulseAudioCall, ACallOutlivesItsSoundServer) {
    // The microphone is a sine source of the daemon itself, so it comes back with the daemon.
    PulseServer server({
        "module-null-sink rate=16000 channels=1 sink_name=call_speaker "
        "sink_properties='device.description=\"Call Speaker\"'",
        "module-sine-source source_name=sine rate=16000 frequency=1000",
        "module-remap-source master=sine source_name=call_mic "
        "source_properties='device.description=\"Call Microphone\"'",
    });
    ASSERT_TRUE(server.Ready()) << server.LogPath();
    ScopedEnv pulse("PULSE_SERVER", server.Address().c_str());
    Logger log;
    Engine engine(EngineConfig{GetParam(), &log});
    engine.Start(160);
    engine.Audio().Initialize();
    const int speaker = FindDevice(engine.Audio(), "Call Speaker", false);
    const int microphone = FindDevice(engine.Audio(), "Call Microphone", true);
    ASSERT_GE(speaker, 0);
    ASSERT_GE(microphone, 0);
    VirtualPhone far("pulse-restart");
    far.room->SetMicrophoneTone(kPhoneDevice, 1500, 0.3);
    std::atomic<int> lost{0};
    {
        DeviceCall call(engine, microphone, speaker, far);
        call.group.SetDevicesLostListener([&lost] { ++lost; });
        ASSERT_TRUE(FarEndHears(far, 1000, 8));
        // As root the audio thread may always be raised; elsewhere that takes RealtimeKit or a nice limit.
        if (geteuid() == 0 && std::string(GetParam()) == "pulse") {
            EXPECT_TRUE(RunsRaised("vk-pulse"));
        }

        server.Kill();
        EXPECT_TRUE(WaitFor([&] { return lost > 0; }, std::chrono::seconds(5))) << "the loss is told";
        // While the server is away the call goes on: the far end is sent frames, of silence.
        EXPECT_TRUE(WaitFor([&] { return !HasTone(Tail(far.Speaker(), kRate, 0.3), kRate, 1000); },
                            std::chrono::seconds(5)));
        const uint64_t sent = call.rtp.Statistics().packetsSent;
        EXPECT_TRUE(WaitFor([&] { return call.rtp.Statistics().packetsSent >= sent + 25; }, std::chrono::seconds(5)));

        // The daemon is back on the same socket: both directions carry audio again without a new start.
        ASSERT_TRUE(server.Restart()) << server.LogPath();
        EXPECT_TRUE(FarEndHears(far, 1000, 15));
        EXPECT_TRUE(HearsTone("call_speaker.monitor", 1500, 6));
        EXPECT_EQ(lost, 1);
    }
    engine.Audio().Terminate();
}

// The microphone hears the speaker (a source made from the speaker's monitor), and the far end
// talks (noise), on two cores each with a busy loop on it: the echo the far end gets back, against
// what it sent, in each 2-s window from the 4th second on, with the canceller off (-1) or in a mode.
std::vector<double> EchoReturnLossDb(const char* backend, int mode) {
    BusyCores busy;
    PulseServer server({
        "module-null-sink rate=16000 channels=1 sink_name=room_speaker sink_properties='device.description=\"Room Speaker\"'",
        "module-remap-source master=room_speaker.monitor source_name=room_mic "
        "source_properties='device.description=\"Room Microphone\"'",
    });
    EXPECT_TRUE(server.Ready()) << server.LogPath();
    ScopedEnv pulse("PULSE_SERVER", server.Address().c_str());
    Logger log;
    Engine engine(EngineConfig{backend, &log});
    engine.Start(160);
    engine.RegisterEchoCanceller();
    engine.Audio().Initialize();
    const int speaker = FindDevice(engine.Audio(), "Room Speaker", false);
    const int microphone = FindDevice(engine.Audio(), "Room Microphone", true);
    EXPECT_GE(speaker, 0);
    EXPECT_GE(microphone, 0);
    if (speaker < 0 || microphone < 0) return {};
    VirtualPhone far(std::string("pulse-echo-") + backend + std::to_string(mode));
    far.room->SetMicrophoneNoise(kPhoneDevice, 0.25, 7);
    DeviceCall call(engine, microphone, speaker, far);
    if (mode >= 0) {
        AcousticEchoCancellerConfig config(false, mode, 0);
        call.group.MainChannel().SetEchoMode(EchoMode::Canceller, &config);
    }
    const size_t window = 2 * kRate;
    const size_t from = far.Microphone().size() + 2 * window;
    constexpr size_t kWindows = 3;
    EXPECT_TRUE(WaitFor([&] { return far.Speaker().size() >= from + kWindows * window; }, std::chrono::seconds(30)));
    const std::vector<int16_t> sent = far.Microphone();
    const std::vector<int16_t> back = far.Speaker();
    std::vector<double> losses;
    for (size_t at = from; at + window <= std::min(sent.size(), back.size()); at += window) {
        auto slice = [&](const std::vector<int16_t>& samples) {
            return std::vector<int16_t>(samples.begin() + static_cast<long>(at),
                                        samples.begin() + static_cast<long>(at + window));
        };
        losses.push_back(LevelDb(slice(sent)) - LevelDb(slice(back)));
    }
    return losses;
}

std::string Figures(const std::vector<double>& values) {
    std::ostringstream text;
    for (double value : values) text << std::fixed << std::setprecision(1) << value << " ";
    return text.str();
}

TEST_P(PulseAudioCall, TheEchoOfTheSpeakerIsCancelledThroughoutInEveryModeOnABusyMachine) {
    const std::vector<double> off = EchoReturnLossDb(GetParam(), -1);
    ASSERT_FALSE(off.empty());
    EXPECT_LT(*std::max_element(off.begin(), off.end()), 6) << "the echo is really there: " << Figures(off);
    for (int mode = 0; mode < 5; ++mode) {
        const std::vector<double> on = EchoReturnLossDb(GetParam(), mode);
        ASSERT_GE(on.size(), 3u) << "mode " << mode;
        EXPECT_GE(*std::min_element(on.begin(), on.end()), 20) << "mode " << mode << ": " << Figures(on);
        std::cout << "mode " << mode << ": echo return loss per 2 s, dB: " << Figures(on) << "\n";
    }
}

// PulseAudio's own API, and PortAudio through ALSA's PulseAudio plugin.
INSTANTIATE_TEST_SUITE_P(Backends, PulseAudioCall, ::testing::Values("pulse", "portaudio"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
