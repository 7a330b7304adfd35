// The media family through the page-query handler, with a real media interface on the voice
// layer's virtual sound devices and the desktop's volumes on a private PulseAudio daemon whose
// devices carry the same names: the command table (a start answers success only when a side
// started), the volumes saved at a call's start and put
// back at its stop, an SRTP call whose key reaches the engine but never the trace, and a call
// with GStreamer's SRTP elements as the far end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "desktop/audio_devices.h"
#include "desktop/pulse_service.h"
#include "tests/common/port_wait.h"
#include "tests/controller/controller_fixture.h"
#include "tests/controller/handler_access.h"
#include "tests/desktop/command.h"
#include "tests/desktop/main_loop.h"
#include "tests/media/media_fixture.h"
#include "tests/voicekit/gst_launch.h"
#include "tests/voicekit/pulse_server.h"
#include "tests/voicekit/tone_analysis.h"
#include "tests/voicekit/virtual_phone.h"

namespace zor_test {
namespace {

// Both the voice layer's virtual devices and the PulseAudio devices carry these names. The
// desktop's volume calls and the engine therefore find the same device.
constexpr char kSpeaker[] = "Speaker";
constexpr char kMic[] = "Mic";

// Used to search the trace without regard to case.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A media_cmd query of the audio type from key/value pairs.
std::string MediaQuery(std::initializer_list<std::pair<const char*, std::string>> keys) {
    // The values go in unescaped. For example, MediaQuery({{"ConnectMode","0"}}) gives
    // media_cmd:{"MediaType":"AUDIO","ConnectMode":"0"}.
    std::string text = "media_cmd:{\"MediaType\":\"AUDIO\"";
    for (const auto& [key, value] : keys) text += std::string(",\"") + key + "\":\"" + value + "\"";
    return text + "}";
}

// Reads the desktop's cached volume for Speaker; the mute flag is ignored.
int OutputVolume() {
    bool mute = false;
    return GetOutputVolume(kSpeaker, mute);
}

int InputVolume() {
    bool mute = false;
    return GetInputVolume(kMic, mute);
}

class MediaQueryTest : public ControllerTest {
protected:
    // A single PulseAudio daemon serves the whole suite. Its null sink spk is described as Speaker
    // and its null source as Mic, and PULSE_SERVER points the desktop's client at it.
    static void SetUpTestSuite() {
        s_server = new PulseServer({
            "module-null-sink sink_name=spk sink_properties=device.description=Speaker",
            "module-null-source source_name=mic description=Mic",
        });
        s_env = new ScopedEnv("PULSE_SERVER", s_server->Address().c_str());
    }
    static void TearDownTestSuite() {
        // The desktop's PulseAudio service is stopped before the environment is restored and the
        // daemon is deleted, while the daemon still exists.
        desktop::PulseService::Instance().Stop();
        delete s_env;
        delete s_server;
    }

    void SetUp() override {
        ControllerTest::SetUp();
        ASSERT_TRUE(s_server->Ready());
        // Each test starts from the same two virtual devices: Speaker with one output and Mic with
        // one input, and no recorded samples.
        media_test::Room()->SetDevices({{kSpeaker, 0, 1}, {kMic, 1, 0}}, 1, 0);
        media_test::Room()->ClearRecords();
        // Fresh port pairs per test: port0 is where the engine receives, and the far ends send to
        // it.
        port0 = media_test::FreePortPair();
        port1 = media_test::FreePortPair();
    }
    void TearDown() override {
        // The engine is terminated while the handler still holds it, before the fixture tears the
        // handler down.
        if (handler && Media()) Media()->Terminate();
        ControllerTest::TearDown();
    }

    // The media interface as the control family creates it, with the controller's trace writer.
    void CreateMedia() {
        auto lib = std::make_unique<CVELib>();
        // Initialize returns 0 on success; the handler's own trace writer is passed in, so the
        // engine's lines land in the controller's trace.
        ASSERT_EQ(lib->Initialize(media_test::kLoopback, port0, port1,
                                  CQueryHandlerTestAccess::Trace(*handler).get(), nullptr, nullptr),
                  0);
        // Placed in the handler's slot so the media queries find it as if the control family had
        // made it.
        Media() = std::move(lib);
    }
    std::unique_ptr<CVELib>& Media() { return CQueryHandlerTestAccess::Media(*handler); }

    // Sets a device's volume on the server and waits until the desktop's cache has it.
    static void ServerVolumes(int output, int input, bool outputMuted) {
        // The volumes are set through pactl and not through the desktop's code, so the cache is
        // seen catching up with changes it did not make.
        RunCommand({"pactl", "set-sink-volume", "spk", std::to_string(output) + "%"});
        RunCommand({"pactl", "set-sink-mute", "spk", outputMuted ? "1" : "0"});
        RunCommand({"pactl", "set-source-volume", "mic", std::to_string(input) + "%"});
        // PumpUntil runs the desktop's main loop until its cache reports all three values.
        ASSERT_TRUE(PumpUntil([&] {
            bool mute = false;
            return GetOutputVolume(kSpeaker, mute) == output && mute == outputMuted && InputVolume() == input;
        }));
    }

    static PulseServer* s_server;
    static ScopedEnv* s_env;
    uint16_t port0 = 0, port1 = 0;
};
PulseServer* MediaQueryTest::s_server;
ScopedEnv* MediaQueryTest::s_env;

TEST_F(MediaQueryTest, CommandTableWithAndWithoutTheMediaInterface) {
    // One query with its expected success before and after the media interface exists.
    struct Case {
        std::string query;
        bool withoutInterface;
        bool withInterface;
    };
    const std::string start = MediaQuery({{"ConnectMode", "1"}, {"Direction", "2"}, {"ChannelNo", "1"},
                                          {"RemoteIPAddr", "127.0.0.1"}, {"RemoteRTPPort", "40000"}});
    const std::string noFarEnd = MediaQuery({{"ConnectMode", "1"}, {"Direction", "2"}, {"ChannelNo", "1"},
                                             {"RemoteRTPPort", "40000"}});
    const std::string noSuchChannel = MediaQuery({{"ConnectMode", "1"}, {"Direction", "2"}, {"ChannelNo", "7"},
                                                  {"RemoteIPAddr", "127.0.0.1"}, {"RemoteRTPPort", "40000"}});
    // MediaType is compared case-sensitively, so "audio" fails. A non-audio type succeeds either
    // way. ConnectMode 0, 8, "x" and a missing mode all fail.
    const Case cases[] = {
        {"media_cmd:{\"MediaType\":\"VIDEO\",\"ConnectMode\":\"99\"}", true, true},
        {"media_cmd:{\"ConnectMode\":\"1\"}", false, false},
        {"media_cmd:{\"MediaType\":\"audio\",\"ConnectMode\":\"1\"}", false, false},
        {MediaQuery({}), false, false},
        {MediaQuery({{"ConnectMode", "0"}}), false, false},
        {MediaQuery({{"ConnectMode", "8"}}), false, false},
        {MediaQuery({{"ConnectMode", "x"}}), false, false},
        // A start succeeds only when a side started: never before the media interface exists,
        // without a far end, or on a channel that does not exist.
        {start, false, true},
        {noFarEnd, false, false},
        {noSuchChannel, false, false},
        {MediaQuery({{"ConnectMode", "2"}, {"Direction", "2"}, {"ConnectPort", "3"}}), true, true},
        // Numbers that do not fit their field fail before anything is done.
        {MediaQuery({{"ConnectMode", "1"}, {"RemoteRTPPort", "70000"}}), false, false},
        {MediaQuery({{"ConnectMode", "1"}, {"SSRC", "-1"}}), false, false},
        {MediaQuery({{"ConnectMode", "1"}, {"SSRC", "4294967295"}, {"Direction", "9"}}), false, false},
        {MediaQuery({{"ConnectMode", "1"}, {"ChannelNo", "abc"}}), false, false},
        {MediaQuery({{"ConnectMode", "1"}, {"spkVol", "99999999999"}}), false, false},
        {MediaQuery({{"ConnectMode", "3"}, {"MUTE", "1"}, {"ChannelNo", "7"}}), true, true},
        {MediaQuery({{"ConnectMode", "3"}, {"MUTE", "2"}}), true, true},
        {MediaQuery({{"ConnectMode", "3"}}), false, false},
        {MediaQuery({{"ConnectMode", "4"}, {"EchoCancellationUse", "5"}, {"NoiseSupp", "1"}}), false, true},
        {MediaQuery({{"ConnectMode", "4"}}), false, true},
        {MediaQuery({{"ConnectMode", "4"}, {"EchoCancellationUse", "6"}}), false, false},
        {MediaQuery({{"ConnectMode", "4"}, {"EchoCancellationUse", "-1"}}), false, false},
        {MediaQuery({{"ConnectMode", "5"}, {"MicDevName", kMic}, {"SpeakerDevName", kSpeaker}}), false, true},
        {MediaQuery({{"ConnectMode", "5"}, {"MicDevName", kMic}}), false, false},
        {MediaQuery({{"ConnectMode", "6"}, {"Mode", "1"}}), false, false},
        {MediaQuery({{"ConnectMode", "6"}, {"Mode", "2"}, {"FileName", "/tmp/x.wav"}}), false, false},
        {MediaQuery({{"ConnectMode", "6"}}), false, false},  // no recording runs
        {MediaQuery({{"ConnectMode", "7"}}), true, true},
    };
    // The first pass runs with no media interface; the second creates one and replays the same
    // queries.
    for (bool withInterface : {false, true}) {
        if (withInterface) CreateMedia();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query + (withInterface ? " (with)" : " (without)"));
            auto answer = Ask(c.query);
            // Each query gets exactly one answer.
            ASSERT_EQ(answer.count, 1);
            EXPECT_EQ(answer.success, withInterface ? c.withInterface : c.withoutInterface);
            // A success carries an empty response and a failure an empty message, so only the flag
            // and the code tell them apart.
            EXPECT_EQ(answer.success ? answer.response : answer.errorMessage, "");
            if (!answer.success) {
                EXPECT_EQ(answer.errorCode, 1);
            }
        }
    }
    // The start case on channel 1 ran during the second pass, and a later stop removed its
    // channel.
    EXPECT_EQ(g_pVEHandler->RtpChannel(1), nullptr) << "the send side was started and stopped";
}

// A call whose sound devices are gone answers failure instead of starting silent.
TEST_F(MediaQueryTest, StartWithoutSoundDevicesFails) {
    // No devices and no default indices: the virtual room offers nothing to open.
    media_test::Room()->SetDevices({}, -1, -1);
    CreateMedia();
    // Direction 1 is the receive side and 2 the send side; neither may start without devices.
    for (const char* direction : {"1", "2"}) {
        auto answer = Ask(MediaQuery({{"ConnectMode", "1"}, {"Direction", direction}, {"ChannelNo", "0"},
                                      {"RemoteIPAddr", "127.0.0.1"}, {"RemoteRTPPort", "40000"}}));
        EXPECT_FALSE(answer.success) << direction;
        EXPECT_EQ(answer.errorCode, 1) << direction;
    }
}

TEST_F(MediaQueryTest, VolumesOfACallAreSavedSetAndPutBack) {
    CreateMedia();
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "5"}, {"MicDevName", kMic}, {"SpeakerDevName", kSpeaker}})).success);
    // The speaker is muted at 40 and the microphone set to 30. These are the values the call must
    // save and then put back.
    ServerVolumes(40, 30, true);
    VirtualPhone phone("media-query-volumes");
    voicekit::RtpAudioChannel& far = phone.OpenRtp();
    const std::string farPort = std::to_string(far.LocalRtpPort());
    // A receive-side start on channel 0 towards the virtual phone, with the page's volume levels.
    auto startReceive = [&](const char* speakerLevel, const char* micLevel) {
        return Ask(MediaQuery({{"ConnectMode", "1"}, {"Direction", "1"}, {"ChannelNo", "0"},
                               {"RemoteIPAddr", "127.0.0.1"}, {"RemoteRTPPort", farPort},
                               {"CodecType", "0"}, {"Packetization", "20"},
                               {"spkVol", speakerLevel}, {"micVol", micLevel}}));
    };

    // Levels times six, the microphone capped at 70; the speaker is unmuted.
    ASSERT_TRUE(startReceive("10", "20").success);
    bool muted = true;
    // spkVol 10 times six gives 60, and starting the call unmutes the speaker. micVol 20 would
    // give 120 but is capped at 70.
    EXPECT_EQ(GetOutputVolume(kSpeaker, muted), 60);
    EXPECT_FALSE(muted);
    EXPECT_EQ(InputVolume(), 70);
    // The saved values are those from before the call, not the ones it set.
    EXPECT_EQ(Media()->GetSavedOutputVolume(), 40);
    EXPECT_EQ(Media()->GetSavedInputVolume(), 30);
    EXPECT_NE(g_pVEHandler->RtpChannel(0), nullptr);

    // A second start keeps the first saved volumes; 17 asks for 102, which the device refuses.
    ASSERT_TRUE(startReceive("17", "1").success);
    // 17 times six is 102, which the device refuses, so the output stays at 60. The mic level 1
    // gives 6.
    EXPECT_EQ(OutputVolume(), 60);
    EXPECT_EQ(InputVolume(), 6);
    // The saved output is still 40, not the 60 set by the first start.
    EXPECT_EQ(Media()->GetSavedOutputVolume(), 40);

    // The devices in use during the call: no unmute, no saving.
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "7"}, {"OutVolLevel", "5"}, {"InVolLevel", "15"}})).success);
    // Mode 7 levels: 5 times six gives 30 on the speaker, and 15 times six gives 90, capped at 70
    // on the microphone.
    EXPECT_EQ(OutputVolume(), 30);
    EXPECT_EQ(InputVolume(), 70);
    EXPECT_EQ(Media()->GetSavedInputVolume(), 30);

    // The send side touches no volume.
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "1"}, {"Direction", "2"}, {"ChannelNo", "0"},
                                {"RemoteIPAddr", "127.0.0.1"}, {"RemoteRTPPort", farPort},
                                {"spkVol", "2"}}))
                    .success);
    // spkVol on a send-side start changes nothing; the speaker keeps the 30 set above.
    EXPECT_EQ(OutputVolume(), 30);

    // A recording of the running call; one at a time.
    TempDir dir;
    // A name with a non-ASCII letter checks that the file name reaches the disk in UTF-8.
    const std::string recording = dir / "call \u00e9.wav";
    auto record = [&](const char* mode) {
        return Ask(MediaQuery({{"ConnectMode", "6"}, {"Mode", mode}, {"FileName", recording}})).success;
    };
    EXPECT_TRUE(record("1"));
    // A second start while a recording runs is refused, as is a second stop below.
    EXPECT_FALSE(record("1"));
    // Gives the running recording time to write some frames before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(record("0"));
    EXPECT_FALSE(record("0"));
    SF_INFO info{};
    // Opened by the UTF-8 bytes of the same name, so finding it shows how the name was written.
    SNDFILE* file = sf_open((dir / "call \xc3\xa9.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << "the name keeps its non-ASCII letter";
    sf_close(file);
    // The recording is written at 16000 Hz whatever the call's codec.
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_GT(info.frames, 0);

    // Stopping the receive side puts back 40 and 30 and marks both saved values as empty with -1.
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "2"}, {"Direction", "1"}, {"ChannelNo", "0"}})).success);
    EXPECT_EQ(OutputVolume(), 40);
    EXPECT_EQ(InputVolume(), 30);
    EXPECT_EQ(Media()->GetSavedOutputVolume(), -1);
    EXPECT_EQ(Media()->GetSavedInputVolume(), -1);
    // Stopping the send side as well removes channel 0.
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "2"}, {"Direction", "2"}, {"ConnectPort", "3"}})).success);
    EXPECT_EQ(g_pVEHandler->RtpChannel(0), nullptr);

    const std::string log = TraceLogUpTo("volumes-done");
    EXPECT_NE(log.find("ProcessMediaQuery:"), std::string::npos);
    // The first start's speaker line: the level asked for and the level read back agree at 60.
    EXPECT_NE(log.find("[VE_INFO] VOL Init OutputDev:Speaker vol:60 readvol:60"), std::string::npos) << log;
    EXPECT_NE(log.find("[VE_INFO] VOL Set InputDev:Mic vol:30 readvol:30"), std::string::npos);
    EXPECT_NE(log.find("Stop Voice!"), std::string::npos);
}

// The wrapped key of an SRTP call: unwrapped by the engine (the far end decrypts the voice), never
// written to the trace, and refused when it is longer than its field.
TEST_F(MediaQueryTest, SrtpKeyReachesTheEngineButNotTheTrace) {
    CreateMedia();
    const std::string wrapped = media_test::kDesCipher;
    auto start = [&](int direction, uint16_t port, const std::string& key) {
        return Ask(MediaQuery({{"ConnectMode", "1"}, {"Direction", std::to_string(direction)},
                               {"ChannelNo", "0"}, {"RemoteIPAddr", "127.0.0.1"},
                               {"RemoteRTPPort", std::to_string(port)}, {"CodecType", "0"},
                               {"Packetization", "20"}, {"SSRC", "4660"}, {"ENCRYPTIONTYPE", "1"},
                               {"SHAREDKEY", key}}));
    };
    // 130 hex digits make 65 bytes, one more than the 64-byte field, so the start is refused
    // before a channel exists.
    EXPECT_FALSE(start(2, 40000, std::string(130, 'a')).success) << "65 bytes do not fit the field";
    EXPECT_EQ(g_pVEHandler->RtpChannel(0), nullptr);

    VirtualPhone phone("media-query-srtp");
    media_test::Room()->SetMicrophoneTone(kMic, 1000, 0.3);
    voicekit::RtpAudioChannel& far = phone.OpenRtp();
    std::vector<uint8_t> material;
    for (uint8_t i = 0; i < 16; ++i) material.push_back(i);
    // Thirty bytes of keying material: a 16-byte AES key and a 14-byte salt, as this SRTP suite
    // needs. The far end uses it for both directions. The voice can only be decrypted if the
    // engine derives the same material from the wrapped key.
    for (uint8_t i = 8; i < 22; ++i) material.push_back(i);
    voicekit::SrtpNamedKey key(voicekit::kSrtpSuiteAesCm128HmacSha1_80, material.data(), material.size());
    far.EnableSrtp(voicekit::kSrtpSuiteAesCm128HmacSha1_80);
    far.SetLocalKey(key);
    far.SetPeerKey(key);
    ASSERT_TRUE(start(1, far.LocalRtpPort(), wrapped).success);
    ASSERT_TRUE(start(2, far.LocalRtpPort(), wrapped).success);
    // The phone sends to the engine's RTP port and the next port for RTCP.
    phone.Connect(port0, static_cast<uint16_t>(port0 + 1));
    EXPECT_TRUE(g_pVEHandler->SrtpSendOn(0));
    // Waits for more than one second of received audio at 16000 Hz, then lets the stream settle.
    ASSERT_TRUE(WaitFor([&] { return phone.Speaker().size() > 16000; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The last 0.4 s must hold the 1000 Hz tone played into Mic, so the engine encrypted with the
    // right key.
    auto heard = Tail(phone.Speaker(), 16000, 0.4);
    EXPECT_TRUE(HasTone(heard, 16000, 1000)) << ToneDb(heard, 16000, 1000);
    EXPECT_EQ(phone.rtp->Statistics().srtpFailures, 0u);
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "2"}, {"Direction", "1"}, {"ConnectPort", "3"}})).success);
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "2"}, {"Direction", "2"}, {"ConnectPort", "3"}})).success);

    // An odd number of digits decodes nothing; 64 bytes fill the field exactly.
    EXPECT_TRUE(start(2, 40000, "abc").success);
    // 128 digits make exactly 64 bytes, which fill the field; this is logged as (64:64).
    EXPECT_TRUE(start(2, 40002, std::string(128, 'b')).success);
    ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "2"}, {"Direction", "2"}, {"ConnectPort", "3"}})).success);

    const std::string raw = TraceLogUpTo("keys-done");
    const std::string log = Lower(raw);
    const std::vector<uint8_t> bytes = media_test::Hex(wrapped);
    // The engine logs the unwrapped key's length as the count of bytes before the first zero byte,
    // so the expected text is computed the same way.
    const size_t untilZero = std::find(bytes.begin(), bytes.end(), 0) - bytes.begin();
    EXPECT_NE(log.find("[ve_info] enckey:"), std::string::npos) << log;
    EXPECT_NE(log.find("(" + std::to_string(untilZero) + ":32)"), std::string::npos) << "the lengths are logged";
    EXPECT_NE(log.find("(0:0)"), std::string::npos);
    EXPECT_NE(log.find("(64:64)"), std::string::npos);
    // Neither the whole hex key, its first or last part, nor the 64-byte test key may appear, in
    // any case.
    for (const std::string& secret : {wrapped, wrapped.substr(0, 16), wrapped.substr(48), std::string(16, 'b')}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    // Nor as bytes: no four key bytes in a row anywhere in the file.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        EXPECT_EQ(raw.find(std::string(bytes.begin() + i, bytes.begin() + i + 4)), std::string::npos)
            << "key bytes at " << i;
    }
    EXPECT_NE(log.find("media_cmd:<redacted"), std::string::npos) << "query texts are redacted";
}

// A call started and stopped by the page's queries, with gst-launch as the far end: SRTP with a
// DES-wrapped key, G.711 mu-law, a tone each way.
TEST_F(MediaQueryTest, VoiceFlowsToAGStreamerFarEnd) {
    CreateMedia();
    TempDir dir;
    // The receiver decodes into this file, which is later checked for the engine's 1000 Hz tone.
    const std::string wave = dir / "far.wav";
    const uint16_t farPort = media_test::FreePortPair();
    // The same hex key goes to srtpdec in the receiver's caps and to srtpenc in the sender.
    const std::string farKey = "000102030405060708090a0b0c0d0e0f08090a0b0c0d0e0f101112131415";
    const std::string srtp = ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80"
                             ",srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    // The receiver decrypts, depacketises and decodes G.711 mu-law, then writes a WAV file
    // unbuffered so it can be checked while it grows.
    GstLaunch receiver({"udpsrc", "address=127.0.0.1", "port=" + std::to_string(farPort),
                        "caps=application/x-srtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0,"
                        "ssrc=(uint)4660,srtp-key=(buffer)" + farKey + srtp,
                        "!", "srtpdec", "!", "rtppcmudepay", "!", "mulawdec", "!", "audioconvert", "!", "wavenc",
                        "!", "filesink", "buffer-mode=unbuffered", "location=" + wave});
    ASSERT_TRUE(receiver.Started());
    // The call starts only once the receiver listens, so the engine's first packets are not lost.
    ASSERT_TRUE(WaitPortBound(Transport::Udp, farPort)) << "the far end never bound port " << farPort;

    media_test::Room()->SetMicrophoneTone(kMic, 1000, 0.3);
    for (const char* direction : {"1", "2"}) {
        // SSRC 4660 matches the receiver's caps and the sender's payloader. CodecType 0 with 20 ms
        // packets is mu-law at 160 samples per packet.
        ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "1"}, {"Direction", direction}, {"ChannelNo", "0"},
                                    {"RemoteIPAddr", "127.0.0.1"}, {"RemoteRTPPort", std::to_string(farPort)},
                                    {"CodecType", "0"}, {"Packetization", "20"}, {"SSRC", "4660"},
                                    {"ENCRYPTIONTYPE", "1"}, {"SHAREDKEY", media_test::kDesCipher}}))
                        .success);
    }
    // 150 buffers of 160 samples at 8000 Hz make 3 s of a 1500 Hz tone, in 20 ms packets like the
    // engine's.
    GstLaunch sender({"audiotestsrc", "is-live=true", "wave=sine", "freq=1500", "volume=0.3",
                      "samplesperbuffer=160", "num-buffers=150", "!", "audio/x-raw,rate=8000,channels=1", "!",
                      "mulawenc", "!", "rtppcmupay", "ssrc=4660", "!", "srtpenc", "key=" + farKey, "!", "udpsink",
                      "host=127.0.0.1", "port=" + std::to_string(port0)});
    ASSERT_TRUE(sender.Started());

    voicekit::RtpAudioChannel* channel = g_pVEHandler->RtpChannel(0);
    ASSERT_NE(channel, nullptr);
    // gst-launch-1.0 loads its plugins before its first packet: that takes seconds on a busy machine.
    ASSERT_TRUE(WaitFor([&] { return channel->Statistics().packetsReceived > 60; }, std::chrono::seconds(20)))
        << channel->Statistics().packetsReceived << " received, " << channel->Statistics().srtpFailures
        << " SRTP failures";
    const int rate = media_test::Room()->SampleRate();
    // The last 0.5 s of what the engine played to Speaker must hold the far end's 1500 Hz tone.
    auto heard = Tail(media_test::Room()->SpeakerSamples(kSpeaker), rate, 0.5);
    EXPECT_TRUE(HasTone(heard, rate, 1500)) << ToneDb(heard, rate, 1500);
    EXPECT_EQ(channel->Statistics().srtpFailures, 0u);
    // The decoded file must reach 1.5 s of audio before the call is stopped.
    ASSERT_TRUE(WaitWaveHolds(wave, 1.5)) << FileSize(wave) << " bytes written";

    for (const char* direction : {"1", "2"}) {
        ASSERT_TRUE(Ask(MediaQuery({{"ConnectMode", "2"}, {"Direction", direction}, {"ChannelNo", "0"}})).success);
    }
    EXPECT_EQ(g_pVEHandler->RtpChannel(0), nullptr) << "both sides stopped";
    EXPECT_EQ(receiver.Finish(), 0);
    int waveRate = 0;
    auto decoded = ReadWave(wave, waveRate);
    ASSERT_EQ(waveRate, 8000);
    // More than 8000 samples is more than one second of the engine's voice.
    ASSERT_GT(decoded.size(), 8000u);
    auto tail = Tail(decoded, 8000, 0.5);
    EXPECT_TRUE(HasTone(tail, 8000, 1000)) << ToneDb(tail, 8000, 1000) << " dB against " << LevelDb(tail);
}

}  // namespace
}  // namespace zor_test
