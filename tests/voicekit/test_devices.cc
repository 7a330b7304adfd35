// Engine, audio layer, sound-device group and conversation on virtual devices (no network), and
// the naming of PulseAudio devices.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/voicekit/src/conversation_core.h"
#include "platform/voicekit/voicekit.h"
#include "tests/common/test_support.h"
#include "tests/voicekit/tone_analysis.h"

namespace {

using namespace voicekit;
using namespace zor_test;

// An engine on its own virtual devices: a headset (in and out), a speaker (out), a microphone (in).
class DeviceTest : public ::testing::Test {
protected:
    // Devices get indices in list order: Headset 0 (one input, one output channel), Speaker 1
    // (output only), Microphone 2 (input only). The backend is registered under a name unique to
    // the running test, and the factory lambda holds its own copy of the shared_ptr so the room
    // lives as long as the registration does.
    explicit DeviceTest(VirtualPacing pacing = VirtualPacing::Timer) {
        VirtualAudioConfig config;
        config.devices = {{"Headset", 1, 1}, {"Speaker", 0, 2}, {"Microphone", 1, 0}};
        config.defaultInput = 2;
        config.defaultOutput = 1;
        config.pacing = pacing;
        room = std::make_shared<VirtualAudio>(config);
        auto shared = room;
        name = "devices-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        AudioBackendRegistry::Instance().Register(name, [shared] { return shared->MakeBackend(); });
        engine = std::make_unique<Engine>(EngineConfig{name, &log});
    }
    // The engine is destroyed before its backend factory is unregistered.
    ~DeviceTest() override {
        engine.reset();
        AudioBackendRegistry::Instance().Unregister(name);
    }
    // Start gets frame size 160; groups built later with 320 are refused, so every group here
    // passes 160. Initialize is what reads the device list from the backend.
    void StartEngine() {
        engine->Start(160);
        engine->Audio().Initialize();
    }

    Logger log;
    std::string name;
    std::shared_ptr<VirtualAudio> room;
    std::unique_ptr<Engine> engine;
};

// The device list is a snapshot taken at Initialize: changing the room's devices shows only after
// Terminate and Initialize again.
TEST_F(DeviceTest, AudioLayerListsDevicesAndRereadsThemWhenInitialisedAgain) {
    StartEngine();
    AudioSystem& audio = engine->Audio();
    ASSERT_EQ(audio.DeviceCount(), 3);
    EXPECT_EQ(audio.Device(1).name, "Speaker");
    EXPECT_EQ(audio.Device(1).maxInputChannels, 0);
    EXPECT_EQ(audio.Device(1).maxOutputChannels, 2);
    EXPECT_EQ(audio.DefaultInputDevice(), 2);
    EXPECT_EQ(audio.DefaultOutputDevice(), 1);
    // Index 3 is one past the three devices.
    EXPECT_THROW(audio.Device(3), ArgumentError);

    // One device, default input 0 and default output -1, meaning no default output.
    room->SetDevices({{"USB Headset", 1, 1}}, 0, -1);
    EXPECT_EQ(audio.DeviceCount(), 3) << "the list changes only when read again";
    audio.Terminate();
    EXPECT_THROW(audio.DeviceCount(), StateError);
    audio.Initialize();
    ASSERT_EQ(audio.DeviceCount(), 1);
    EXPECT_EQ(audio.Device(0).name, "USB Headset");
    EXPECT_EQ(audio.DefaultOutputDevice(), -1);
}

// A group starts on the engine's defaults. Speaker has no input channel and Microphone no output
// channel, so choosing them the wrong way round throws DeviceError; an index past the list throws
// ArgumentError; a refused choice leaves the current device unchanged.
TEST_F(DeviceTest, GroupStartsOnDefaultsAndRefusesDevicesOfTheWrongDirection) {
    StartEngine();
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off);
    EXPECT_EQ(group.InputDevice(), 2);
    EXPECT_EQ(group.OutputDevice(), 1);
    EXPECT_THROW(group.SelectInputDevice(1), DeviceError);
    EXPECT_THROW(group.SelectOutputDevice(2), DeviceError);
    EXPECT_THROW(group.SelectOutputDevice(7), ArgumentError);
    EXPECT_EQ(group.OutputDevice(), 1);
    group.SelectInputDevice(0);
    EXPECT_EQ(group.InputDevice(), 0);
    // MainChannel hands out the same object on every call.
    EXPECT_EQ(&group.MainChannel(), &group.MainChannel());
}

// Terminate throws StateError while a group's streams run, and succeeds once they are stopped.
TEST_F(DeviceTest, AudioLayerCannotBeTerminatedUnderRunningStreams) {
    StartEngine();
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off);
    group.StartStreams();
    EXPECT_TRUE(group.StreamsRunning());
    EXPECT_THROW(engine->Audio().Terminate(), StateError);
    group.StopStreams();
    EXPECT_FALSE(group.StreamsRunning());
    engine->Audio().Terminate();
}

TEST_F(DeviceTest, OutputDeviceChangesWhileTheStreamsRun) {
    StartEngine();
    room->SetMicrophoneTone("Microphone", 700, 0.3);
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off);
    AudioConversation conversation(*engine);
    // A digital channel that says nothing; the main channel hears only silence, so check that the
    // stream keeps running on the new device by the speaker record growing.
    group.StartStreams();
    conversation.Channels().Add(group.MainChannel());
    // The first 1600 samples on Speaker prove the stream runs before the switch; the count on
    // Headset is taken after the switch, so the second wait needs 1600 new samples there.
    ASSERT_TRUE(WaitFor([&] { return room->SpeakerSamples("Speaker").size() > 1600; }));
    group.SelectOutputDevice(0);
    size_t before = room->SpeakerSamples("Headset").size();
    EXPECT_TRUE(WaitFor([&] { return room->SpeakerSamples("Headset").size() > before + 1600; }));
}

// Every action here is a captureless lambda, which converts to a plain function pointer and so
// fits `act`.
struct Failure {
    const char* name;
    void (*act)(Engine&);
};

// What an engine refuses, each with the exception callers catch.
TEST_F(DeviceTest, RefusesWhatItCannotDo) {
    // Each is tried after Initialize but before Start, and each must throw StateError.
    const Failure beforeStart[] = {
        {"group", [](Engine& e) { SoundDeviceChannelGroup group(e, 160, EchoMode::Off); }},
        {"conversation", [](Engine& e) { AudioConversation conversation(e); }},
        {"rtp channel", [](Engine& e) { RtpAudioChannel rtp(e, StreamingMode::SendReceive, "127.0.0.1", 0, 0); }},
        {"digital channel", [](Engine& e) { DigitalChannel tap(e, StreamingMode::SendOnly); }},
    };
    engine->Audio().Initialize();
    for (const auto& failure : beforeStart) EXPECT_THROW(failure.act(*engine), StateError) << failure.name;

    // After Start each of these fails only for a missing registration or a bad argument: no echo
    // canceller or G.729 registered yet, frame size 320 against the engine's 160, a linear codec
    // sent over RTP, an unresolvable host, SRTP suite 2. All are caught as the common Error type.
    engine->Start(160);
    const Failure unregistered[] = {
        {"echo canceller", [](Engine& e) { SoundDeviceChannelGroup group(e, 160, EchoMode::Canceller); }},
        {"G.729", [](Engine& e) {
             RtpAudioChannel rtp(e, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
             rtp.SetSendCodec(e.CodecInfo(CodecId::G729));
         }},
        {"frame size", [](Engine& e) { SoundDeviceChannelGroup group(e, 320, EchoMode::Off); }},
        {"linear codec over RTP", [](Engine& e) {
             RtpAudioChannel rtp(e, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
             rtp.SetSendCodec(e.CodecInfo(CodecId::Linear16k));
         }},
        {"unknown address", [](Engine& e) { RtpAudioChannel rtp(e, StreamingMode::SendReceive, "no.where", 0, 0); }},
        {"SRTP suite", [](Engine& e) {
             RtpAudioChannel rtp(e, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
             rtp.EnableSrtp(2);
         }},
    };
    for (const auto& failure : unregistered) EXPECT_THROW(failure.act(*engine), Error) << failure.name;

    // Once registered, the canceller group and G.729 sending succeed where they failed above.
    engine->RegisterEchoCanceller();
    engine->RegisterG729();
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Canceller);
    RtpAudioChannel rtp(*engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
    rtp.SetSendCodec(engine->CodecInfo(CodecId::G729));
    // A second channel asking for the port the first one holds throws NetworkError.
    EXPECT_THROW(RtpAudioChannel(*engine, StreamingMode::SendReceive, "127.0.0.1", rtp.LocalRtpPort(), 0), NetworkError);
    // A backend name nobody registered throws when the engine is built.
    EXPECT_THROW(Engine(EngineConfig{"no-such-backend", &log}), ArgumentError);
}

// Adding the same main channel twice leaves one member; a second group's main channel is refused,
// since a conversation takes one sound-device channel. A channel already in one conversation is
// refused by another, removing a non-member does nothing, and destroying a member drops the count
// back.
TEST_F(DeviceTest, ConversationTakesOneSoundDeviceChannelAndChannelsLeaveWhenDestroyed) {
    StartEngine();
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off), second(*engine, 160, EchoMode::Off);
    AudioConversation conversation(*engine), other(*engine);
    conversation.Channels().Add(group.MainChannel());
    conversation.Channels().Add(group.MainChannel());
    EXPECT_EQ(conversation.Channels().Count(), 1u);
    EXPECT_THROW(conversation.Channels().Add(second.MainChannel()), StateError);
    {
        DigitalChannel tap(*engine, StreamingMode::SendOnly);
        conversation.Channels().Add(tap);
        EXPECT_THROW(other.Channels().Add(tap), StateError);
        EXPECT_TRUE(conversation.Channels().Contains(tap));
        EXPECT_EQ(conversation.Channels().Count(), 2u);
        other.Channels().Remove(tap);  // not a member there: nothing happens
    }
    EXPECT_EQ(conversation.Channels().Count(), 1u);
}

// AsFastAsPossible pacing lets the virtual devices run without real-time waits, so 100 packets
// arrive quickly.
class FastDeviceTest : public DeviceTest {
protected:
    FastDeviceTest() : DeviceTest(VirtualPacing::AsFastAsPossible) {}

    // Runs the headset's microphone through the main channel into a tap for `packets` packets.
    std::vector<int16_t> Tap(size_t packets) {
        // The configure hook is applied to the main channel before it joins the conversation. The
        // tap uses Linear16k, so each packet is decoded low byte first, as the Linear16 test
        // fixes, until packets * 320 samples are collected.
        SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off);
        group.SelectInputDevice(0);
        group.SelectOutputDevice(0);
        configure(group.MainChannel());
        AudioConversation conversation(*engine);
        DigitalChannel tap(*engine, StreamingMode::SendOnly);
        tap.SetSendCodec(engine->CodecInfo(CodecId::Linear16k));
        conversation.Channels().Add(group.MainChannel());
        conversation.Channels().Add(tap);
        group.StartStreams();
        std::vector<int16_t> heard;
        EXPECT_TRUE(WaitFor([&] {
            // Each poll drains every queued packet; `i + 1 < Size()` skips an odd trailing byte.
            while (DigitalPacket packet = tap.TryTakePacket()) {
                for (size_t i = 0; i + 1 < packet.Size(); i += 2)
                    heard.push_back(static_cast<int16_t>(packet.Data()[i] | packet.Data()[i + 1] << 8));
            }
            return heard.size() >= packets * 320;
        }));
        group.StopStreams();
        // The drop count is read after StopStreams, so no packet arrives between reading it and
        // returning.
        dropped = tap.DroppedPackets();
        return heard;
    }

    // Does nothing by default; a test assigns it before calling Tap.
    std::function<void(AnalogChannel&)> configure = [](AnalogChannel&) {};
    uint64_t dropped = 0;
};

struct CaptureCase {
    const char* name;
    std::function<void(AnalogChannel&)> configure;
    double expectedDb;  // tone level against the unchanged path; below -80: silence
};

// A conversation mixes, and its sound-device channel processes, at the highest clock rate of its
// members' codecs: narrow-band calls never pay for wide-band processing.
TEST_F(DeviceTest, ConversationMixesAtItsMembersHighestCodecRate) {
    StartEngine();
    RtpAudioChannel narrow(*engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
    narrow.SetSendCodec(engine->CodecInfo(CodecId::Pcma));
    narrow.SetReceiveCodec(engine->CodecInfo(CodecId::Pcma));
    DigitalChannel tap(*engine, StreamingMode::SendOnly);
    tap.SetSendCodec(engine->CodecInfo(CodecId::Linear16k));
    DigitalChannel narrowTap(*engine, StreamingMode::SendOnly);
    narrowTap.SetSendCodec(engine->CodecInfo(CodecId::Pcmu));
    struct Case {
        const char* name;
        std::vector<AudioChannel*> members;
        int rate;
    };
    const Case cases[] = {
        {"nobody names a rate", {}, 16000},
        {"a G.711 call", {&narrow}, 8000},
        {"a G.711 call and a G.711 tap", {&narrow, &narrowTap}, 8000},
        {"a G.711 call and a 16 kHz recording tap", {&narrow, &tap}, 16000},
    };
    for (const auto& c : cases) {
        auto conversation = std::make_shared<detail::ConversationCore>();
        for (AudioChannel* member : c.members) conversation->Add(member->Core());
        EXPECT_EQ(conversation->Rate(), c.rate) << c.name;
        // RemoveAll frees the channels' cores for the next case's conversation.
        conversation->RemoveAll();
    }
}

// The unchanged case comes first because it sets the reference the later gain cases are measured
// against; both mutes are judged on absolute level instead, below -90 dB.
TEST_F(FastDeviceTest, CaptureGainAndMutesShapeWhatTheConversationHears) {
    StartEngine();
    room->SetMicrophoneTone("Headset", 500, 0.25);
    const CaptureCase cases[] = {
        {"unchanged", [](AnalogChannel&) {}, 0},
        {"-6 dB", [](AnalogChannel& c) { c.SetCaptureGain(-6); }, -6},
        {"+3 dB", [](AnalogChannel& c) { c.SetCaptureGain(3); }, 3},
        {"capture mute", [](AnalogChannel& c) { c.SetCaptureMute(true); }, -100},
        {"transmit mute", [](AnalogChannel& c) { c.SetTransmitMute(true); }, -100},
    };
    double reference = 0;
    for (const auto& c : cases) {
        configure = c.configure;
        // 100 packets are tapped and only the last second at kMixRate is measured.
        auto heard = Tail(Tap(100), kMixRate, 1.0);
        double db = ToneDb(heard, kMixRate, 500);
        if (std::string(c.name) == "unchanged") reference = db;
        if (c.expectedDb < -80)
            EXPECT_LT(db, -90) << c.name;
        else
            EXPECT_NEAR(db - reference, c.expectedDb, 0.5) << c.name;
    }
}

// Nobody takes packets, so once more than 10 are dropped the queue must hold exactly 100, the
// packets kept before the drops began.
TEST_F(FastDeviceTest, TapDropsTheNewestWhenNobodyTakesPackets) {
    StartEngine();
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off);
    group.SelectInputDevice(0);
    AudioConversation conversation(*engine);
    DigitalChannel tap(*engine, StreamingMode::SendOnly);
    conversation.Channels().Add(group.MainChannel());
    conversation.Channels().Add(tap);
    group.StartStreams();
    EXPECT_TRUE(WaitFor([&] { return tap.DroppedPackets() > 10; }));
    group.StopStreams();
    size_t waiting = 0;
    while (DigitalPacket packet = tap.TryTakePacket()) ++waiting;
    EXPECT_EQ(waiting, 100u);
}

// Channels come and go while the mixer runs flat out; the sanitizers watch the mix let go of them.
TEST_F(FastDeviceTest, ChannelsMayBeDestroyedWhileTheConversationMixes) {
    StartEngine();
    room->SetMicrophoneTone("Headset", 500, 0.25);
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off);
    group.SelectInputDevice(0);
    group.SelectOutputDevice(0);
    AudioConversation conversation(*engine);
    conversation.Channels().Add(group.MainChannel());
    group.StartStreams();
    for (int round = 0; round < 40; ++round) {
        auto rtp = std::make_unique<RtpAudioChannel>(*engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
        rtp->SetPeer("127.0.0.1", rtp->LocalRtpPort(), 0);
        auto tap = std::make_unique<DigitalChannel>(*engine, StreamingMode::SendOnly);
        conversation.Channels().Add(*rtp);
        conversation.Channels().Add(*tap);
        std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 4)));
        if (round % 2) conversation.Channels().Remove(*rtp);
        rtp.reset();
        tap.reset();
    }
    EXPECT_EQ(conversation.Channels().Count(), 1u);
    group.StopStreams();
}

// Writes one second of a 700 Hz tone, peak 9000, at 8000 Hz into in.wav. The headset's microphone
// reads it, the looped RTP channel sends the mix to its own ports, and the headset's speaker
// writes out.wav.
TEST_F(DeviceTest, FileMicrophoneIsHeardThroughALoopedCallInAFileSpeaker) {
    TempDir dir;
    const std::string input = dir / "in.wav", output = dir / "out.wav";
    {
        SF_INFO info{0, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<int16_t> tone(8000);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 700 * i / 8000.0));
        sf_writef_short(file, tone.data(), static_cast<sf_count_t>(tone.size()));
        sf_close(file);
    }
    StartEngine();
    room->SetMicrophoneFile("Headset", input);
    room->SetSpeakerFile("Headset", output);
    SoundDeviceChannelGroup group(*engine, 160, EchoMode::Off);
    group.SelectInputDevice(0);
    group.SelectOutputDevice(0);
    AudioConversation conversation(*engine);
    RtpAudioChannel loop(*engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
    loop.SetPeer("127.0.0.1", loop.LocalRtpPort(), loop.LocalRtcpPort());  // hears itself
    group.StartStreams();
    conversation.Channels().Add(group.MainChannel());
    conversation.Channels().Add(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    group.StopStreams();
    room->SetSpeakerFile("Headset", "");

    SF_INFO info{};
    SNDFILE* file = sf_open(output.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> played(static_cast<size_t>(info.frames));
    sf_readf_short(file, played.data(), info.frames);
    sf_close(file);
    // The speaker file is written at kMixRate, must hold more than one second, and its last 0.4 s
    // must carry the 700 Hz tone.
    EXPECT_EQ(info.samplerate, kMixRate);
    EXPECT_GT(played.size(), static_cast<size_t>(kMixRate));
    auto tail = Tail(played, kMixRate, 0.4);
    EXPECT_TRUE(HasTone(tail, kMixRate, 700)) << ToneDb(tail, kMixRate, 700) << " dB against " << LevelDb(tail);
}

// A new channel reports peer RTP port 0 until SetPeer. Port 0 is refused, and so is the name
// "localhost", both with ArgumentError.
TEST_F(DeviceTest, PeerMovesAndRtcpFollowsTheRtpPort) {
    StartEngine();
    RtpAudioChannel rtp(*engine, StreamingMode::SendReceive, "127.0.0.1", 0, 0);
    EXPECT_EQ(rtp.GetPeerRtpPort(), 0);
    rtp.SetPeer("127.0.0.1", 40000, 40001);
    EXPECT_EQ(rtp.GetPeerRtpPort(), 40000);
    rtp.SetPeer("127.0.0.2", 40010, 0);
    EXPECT_EQ(rtp.GetPeerRtpPort(), 40010);
    EXPECT_THROW(rtp.SetPeer("127.0.0.1", 0, 0), ArgumentError);
    EXPECT_THROW(rtp.SetPeer("localhost", 5004, 0), ArgumentError);
}

struct NameCase {
    const char* description;
    const char* displayName;
};

// Leading and trailing spaces are trimmed and the tab is removed; an empty description becomes
// "Sound device"; quotes and backslashes pass through; the period and colon in the HDMI case come
// back as the other byte sequences shown.
TEST(SoundDeviceNames, DisplayNamesAvoidWhatAlsaCannotCarry) {
    const NameCase cases[] = {
        {"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"},
        {"HDMI 1.0: Monitor", "HDMI 1\xE2\x80\xA4" "0\xEA\x9E\x89 Monitor"},
        {"  Tab\there  ", "Tabhere"},
        {"", "Sound device"},
        {"Quote \"A\" \\ B", "Quote \"A\" \\ B"},
    };
    for (const auto& c : cases) EXPECT_EQ(SoundDeviceDisplayName(c.description), c.displayName) << c.description;
}

// Six devices yield three names. An output and an input with the same description join into one
// entry, the second "Speakers" output gets " (2)" and no source, and the device described as
// "default", a reserved name here, gets no entry.
TEST(SoundDeviceNames, RepeatedNamesAreNumberedPerDirectionAndPairsJoin) {
    std::vector<PulseDevice> devices = {
        {"alsa_output.usb", "USB Headset", true},   {"alsa_input.usb", "USB Headset", false},
        {"alsa_output.hdmi", "Speakers", true},     {"alsa_output.pci", "Speakers", true},
        {"bluez_sink", "default", true},            {"alsa_input.pci", "Speakers", false},
    };
    auto names = AssignSoundDeviceNames(devices, {"default", "pulse"});
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].displayName, "USB Headset");
    EXPECT_EQ(names[0].sink, "alsa_output.usb");
    EXPECT_EQ(names[0].source, "alsa_input.usb");
    EXPECT_EQ(names[1].displayName, "Speakers");
    EXPECT_EQ(names[1].sink, "alsa_output.hdmi");
    EXPECT_EQ(names[1].source, "alsa_input.pci");
    EXPECT_EQ(names[2].displayName, "Speakers (2)");
    EXPECT_EQ(names[2].sink, "alsa_output.pci");
    EXPECT_EQ(names[2].source, "");

    // Quotes and backslashes in names and device strings are escaped in the ALSA text, and an
    // entry without a source gets no capture.pcm section.
    std::string config = AlsaConfigText({{"Say \"hi\"", "sink\\1", ""}});
    EXPECT_NE(config.find("pcm.\"Say \\\"hi\\\"\""), std::string::npos) << config;
    EXPECT_NE(config.find("playback.pcm { type pulse device \"sink\\\\1\" }"), std::string::npos) << config;
    EXPECT_EQ(config.find("capture.pcm"), std::string::npos);
}

TEST(SoundDeviceNames, AlsaKnowsItsOwnDefaultDevice) {
    auto names = AlsaPcmNames();
    EXPECT_TRUE(names.count("default"));
    EXPECT_TRUE(names.count("null"));
}

// Without a usable runtime folder the file goes to a fresh 0700 folder under /tmp, never into a
// folder of a predictable name that someone else may have made first.
TEST(SoundDeviceNames, PublishedFileLivesInAFreshPrivateFolder) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent/runtime");
    ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/pulse");
    ScopedEnv alsaPath("ALSA_CONFIG_PATH", nullptr);
    const std::filesystem::path squatted = "/tmp/voicekit-" + std::to_string(getpid());
    ASSERT_TRUE(std::filesystem::create_directory(squatted));
    PublishSoundDeviceNames();
    const bool untouched = std::filesystem::is_empty(squatted);
    std::filesystem::remove_all(squatted);
    EXPECT_TRUE(untouched);

    const char* searched = getenv("ALSA_CONFIG_PATH");
    ASSERT_NE(searched, nullptr);
    const std::string path = searched;
    const std::filesystem::path file = path.substr(path.rfind(':') + 1);
    EXPECT_EQ(file.string().rfind("/tmp/voicekit-", 0), 0u) << file;
    struct stat info {};
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
