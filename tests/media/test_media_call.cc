// A call between CVELib channel 0 and a second voice engine on 127.0.0.1: tones both ways, plain
// and with SRTP keys unwrapped from DES and triple DES, a recording read back with libsndfile,
// the recording's time limit, and a multicast play-out.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/common/test_support.h"
#include "tests/media/group_tone_sender.h"
#include "tests/media/media_fixture.h"
#include "platform/voicekit/g711.h"
#include "tests/voicekit/tone_analysis.h"

namespace {

using namespace media_test;
using namespace zor_test;

// Sample rate at which the phone's speaker and the recorded WAV file are analysed; the recording
// test expects exactly this rate back from the file header.
constexpr int kRate = 16000;

// Only sleeps the test thread, so audio can flow while the call runs on the engines' own threads.
void Talk(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One parameter row. name becomes the test-name suffix, type is the ENCRYPTIONTYPE (0 plain, 1
// DES, 2 triple DES), wrapped is the hex of the wrapped key, and codec is the RTP payload type.
struct KeyCase {
    const char* name;
    int type;
    const char* wrapped;
    int codec;
};

// What the far end must use: master key = unwrapped bytes 0-15, salt = unwrapped bytes 8-21.
std::vector<uint8_t> FarEndKeyAndSalt() {
    // Gives 30 bytes in all: values 0..15, then 8..21, so the salt overlaps the key's second half.
    // These are the bytes the fixture's ciphers decrypt to, so the far end needs no unwrapping of
    // its own.
    std::vector<uint8_t> key;
    for (uint8_t i = 0; i < 16; ++i) key.push_back(i);
    for (uint8_t i = 8; i < 22; ++i) key.push_back(i);
    return key;
}

class MediaCall : public MediaFixture, public ::testing::WithParamInterface<KeyCase> {
protected:
    // Starts both sides of channel 0 towards the phone and connects the phone back.
    void StartCall(VirtualPhone& phone, const KeyCase& keys) {
        // The phone's channel is opened for the case's payload type, so both ends use the same
        // codec.
        voicekit::RtpAudioChannel& far = phone.OpenRtp(voicekit::CodecForPayloadType(keys.codec));
        // Local and peer key are the same material because CVELib is handed one wrapped buffer for
        // both its send and its receive start.
        if (keys.type != 0) {
            std::vector<uint8_t> material = FarEndKeyAndSalt();
            voicekit::SrtpNamedKey key(voicekit::kSrtpSuiteAesCm128HmacSha1_80, material.data(), material.size());
            far.EnableSrtp(voicekit::kSrtpSuiteAesCm128HmacSha1_80);
            far.SetLocalKey(key);
            far.SetPeerKey(key);
        }
        // For the plain cases the string is empty, so nKeyLength becomes 0 and nothing is copied
        // into SHAREDKEY.
        std::vector<uint8_t> wrapped = Hex(keys.wrapped);
        // Direction 1 starts receiving and 2 starts sending, both on channel 0 and both aimed at
        // the phone's RTP port.
        for (int direction : {1, 2}) {
            MediaCommand command = StartCommand(direction, 0, kLoopback, far.LocalRtpPort());
            command.CodecType = static_cast<uint16_t>(keys.codec);
            command.ENCRYPTIONTYPE = keys.type;
            command.nKeyLength = static_cast<int32_t>(wrapped.size());
            std::copy(wrapped.begin(), wrapped.end(), command.SHAREDKEY);
            ASSERT_EQ(lib.ProcessMediaCommand(&command), 0) << direction;
        }
        // The phone sends to CVELib's first RTP port and to the port above it for RTCP.
        // FreePortPair keeps port0 even, so this pair fits.
        phone.Connect(port0, static_cast<uint16_t>(port0 + 1));
    }
};

TEST_P(MediaCall, TonesCrossBothWays) {
    VirtualPhone phone(std::string("far-") + GetParam().name);
    Room()->SetMicrophoneTone(kDevice, 1000, 0.3);
    phone.room->SetMicrophoneTone(kPhoneDevice, 1500, 0.3);
    StartCall(phone, GetParam());
    // SRTP must be on for sending exactly when the case wraps a key.
    EXPECT_EQ(Handler().SrtpSendOn(0), GetParam().type != 0);
    // Talks for 1.5 s, but only the last half second is analysed, so start-up is left out.
    Talk(1500);

    auto farHeard = Tail(phone.Speaker(), kRate, 0.5);
    auto nearHeard = Tail(Room()->SpeakerSamples(kDevice), Room()->SampleRate(), 0.5);
    EXPECT_TRUE(HasTone(farHeard, kRate, 1000)) << ToneDb(farHeard, kRate, 1000);
    EXPECT_TRUE(HasTone(nearHeard, Room()->SampleRate(), 1500)) << ToneDb(nearHeard, Room()->SampleRate(), 1500);
    // Both ends must have authenticated every SRTP packet; in plain cases the count simply stays
    // 0.
    EXPECT_EQ(Handler().RtpChannel(0)->Statistics().srtpFailures, 0u);
    EXPECT_EQ(phone.rtp->Statistics().srtpFailures, 0u);

    for (int direction : {1, 2}) {
        MediaCommand stop = StopCommand(direction, 0);
        EXPECT_EQ(lib.ProcessMediaCommand(&stop), 0);
    }
    // Once both directions are stopped, channel 0 is destroyed.
    EXPECT_EQ(Handler().RtpChannel(0), nullptr);
}

// The des30 row gives 30 bytes (60 hex digits, the last two bytes of kDesCipher cut off). In CBC
// each plain block depends only on its own and the previous cipher block, so the first three
// blocks, which hold the 22 bytes the far end uses, decrypt as with the full cipher.
INSTANTIATE_TEST_SUITE_P(
    Keys, MediaCall,
    ::testing::Values(KeyCase{"plain", 0, "", 0}, KeyCase{"alaw", 0, "", 8}, KeyCase{"g729", 0, "", 18},
                      KeyCase{"des", 1, kDesCipher, 0},
                      KeyCase{"des30", 1, "426bee02743ec316dbc1be30dc6161a477a6691ae95d1aecbe470090ff99", 0},
                      KeyCase{"tripledes", 2, kTripleDesCipher, 8}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Returns the samples as 16-bit values, sized by the frame count, which equals the sample count
// for the mono files read here. If the file cannot be opened, the result is empty and info is left
// zeroed.
std::vector<int16_t> ReadWave(const std::string& path, SF_INFO& info) {
    // libsndfile wants the format field 0 when opening for reading, so the struct is cleared
    // first.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST_F(MediaFixture, RecordingHoldsBothTones) {
    VirtualPhone phone("far-recording");
    Room()->SetMicrophoneTone(kDevice, 1000, 0.2);
    phone.room->SetMicrophoneTone(kPhoneDevice, 1500, 0.2);
    voicekit::RtpAudioChannel& far = phone.OpenRtp();
    for (int direction : {1, 2}) {
        MediaCommand command = StartCommand(direction, 0, kLoopback, far.LocalRtpPort());
        ASSERT_EQ(lib.ProcessMediaCommand(&command), 0);
    }
    phone.Connect(port0, static_cast<uint16_t>(port0 + 1));
    // Waits half a second so both streams carry audio before the recording begins.
    Talk(500);
    TempDir dir;
    const std::string path = dir / "call.wav";
    ASSERT_TRUE(lib.StartRecording(path, true));
    Talk(1500);
    ASSERT_TRUE(lib.StopRecording());

    SF_INFO info;
    std::vector<int16_t> samples = ReadWave(path, info);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    // More than 16000 samples is over one second of the 1.5 s recorded. A multiple of 320 means
    // whole 20 ms frames at 16 kHz.
    ASSERT_GT(samples.size(), 16000u);
    EXPECT_EQ(samples.size() % 320, 0u);
    // The last 0.8 s must hold both the near 1000 Hz tone and the far 1500 Hz tone, so the file
    // mixes both directions.
    auto tail = Tail(samples, kRate, 0.8);
    EXPECT_GT(ToneDb(tail, kRate, 1000), -40);
    EXPECT_GT(ToneDb(tail, kRate, 1500), -40);
}

// The list lives at file scope because the callback is a plain function. The mutex guards it
// because the test polls it while the callback fills it.
std::mutex g_eventMutex;
std::vector<std::pair<int, std::wstring>> g_events;
void RecordEvent(int kind, const std::wstring& json) {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    g_events.emplace_back(kind, json);
}

TEST_F(MediaFixture, RecordingEndsAtItsLimitAndReportsIt) {
    {
        // g_events outlives each test, so it is emptied first.
        std::lock_guard<std::mutex> lock(g_eventMutex);
        g_events.clear();
    }
    lib.SetEventCallback(RecordEvent);
    lib.SetEventCallback(nullptr);  // ignored: the callback above stays
    VirtualPhone phone("far-limit");
    voicekit::RtpAudioChannel& far = phone.OpenRtp();
    MediaCommand command = StartCommand(1, 0, kLoopback, far.LocalRtpPort());
    ASSERT_EQ(lib.ProcessMediaCommand(&command), 0);
    // Ten frames of 320 samples, so the recording should end after 200 ms of audio.
    Handler().SetRecordingFrameLimit(10);
    TempDir dir;
    const std::string path = dir / "limit.wav";
    ASSERT_TRUE(lib.StartRecording(path, false));
    // First the event must arrive, then the handler must report that it is no longer recording.
    ASSERT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        return !g_events.empty();
    }));
    ASSERT_TRUE(WaitFor([&] { return !Handler().IsRecording(); }));
    {
        std::lock_guard<std::mutex> lock(g_eventMutex);
        // Exactly one event must arrive: kind 3000 with an empty JSON object.
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].first, 3000);
        EXPECT_EQ(g_events[0].second, L"{}");
    }
    SF_INFO info;
    std::vector<int16_t> samples = ReadWave(path, info);
    // At least the 3200 samples (10 frames) that the limit allows.
    EXPECT_GE(samples.size(), 10u * 320u);
    // The facade still counts the recording until the page stops it.
    EXPECT_FALSE(lib.StartRecording(dir / "again.wav", false));
    // The handler already stopped on its own, so its stop reports false. The facade's stop still
    // succeeds and clears the facade's count, after which a new recording can start.
    EXPECT_FALSE(Handler().StopRecordingCall());
    EXPECT_TRUE(lib.StopRecording());
    EXPECT_TRUE(lib.StartRecording(dir / "again.wav", false));
    EXPECT_TRUE(lib.StopRecording());
}

TEST_F(MediaFixture, MulticastGroupIsPlayed) {
    // An even free port, used here as the group's destination port.
    const uint16_t port = FreePortPair();
    MediaCommand command = StartCommand(1, 0, 0xEFFF2A63, port);  // 239.255.42.99
    ASSERT_EQ(lib.ProcessMediaCommand(&command), 0);
    // The play-out joins on the system's choice of interface; a network namespace with only a
    // loopback and no route for 224.0.0.0/4 has none.
    if (!Handler().MulticastChannel()) GTEST_SKIP() << "no route for multicast on this host";
    // The play-out runs on its own multicast channel, not on channel 0's RTP channel, yet channel
    // 0 counts as playing.
    EXPECT_EQ(Handler().RtpChannel(0), nullptr);
    EXPECT_TRUE(Handler().IsPlaying(0));
    // The sender loops its packets back to this host with a TTL of 0, so the play-out hears them
    // without leaving the machine.
    GroupToneSender sender("239.255.42.99", port);
    Talk(1200);
    // The last 0.5 s of the 1.2 s page must hold the sender's 1000 Hz tone.
    auto heard = Tail(Room()->SpeakerSamples(kDevice), Room()->SampleRate(), 0.5);
    EXPECT_TRUE(HasTone(heard, Room()->SampleRate(), 1000)) << ToneDb(heard, Room()->SampleRate(), 1000);

    // A second group replaces the first; a stop of the channel ends it.
    command.RemoteIPAddr = 0xEFFF2A64;
    ASSERT_EQ(lib.ProcessMediaCommand(&command), 0);
    ASSERT_NE(Handler().MulticastChannel(), nullptr);
    MediaCommand stop = StopCommand(1, 0);
    // A stop for direction 1 on channel 0 ends the multicast play-out.
    EXPECT_EQ(lib.ProcessMediaCommand(&stop), 0);
    EXPECT_EQ(Handler().MulticastChannel(), nullptr);
}

}  // namespace
