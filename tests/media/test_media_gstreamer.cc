// GStreamer's RTP and SRTP elements as the far end of a CVELib call on 127.0.0.1: a tone each
// way, G.711 mu-law and A-law, plain and with SRTP keys that CVELib unwraps from DES and triple
// DES. (GStreamer here has no G.729 codec.)
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/common/port_wait.h"
#include "tests/common/test_support.h"
#include "tests/media/media_fixture.h"
#include "tests/voicekit/gst_launch.h"
#include "tests/voicekit/tone_analysis.h"

namespace {

using namespace media_test;
using namespace zor_test;

// The far end's key: the unwrapped bytes 0-15 as master key and 8-21 as salt.
constexpr char kFarKey[] = "000102030405060708090a0b0c0d0e0f08090a0b0c0d0e0f101112131415";
// 4660 is 0x1234, the same SSRC that StartCommand gives CVELib's own stream.
constexpr uint32_t kFarSsrc = 4660;

// One far-end case: the test name, payload type 0 (PCMU) or 8 (PCMA), and the key wrapping, which
// also decides whether SRTP is used.
struct InteropCase {
    const char* name;
    int payloadType;
    int wrapping;  // 0 plain, 1 DES, 2 triple DES
};

// Builds the caps for udpsrc. Any payload type other than 8 is named PCMU. With wrapping the caps
// become application/x-srtp and carry the SSRC, the far key, and AES-128-ICM with HMAC-SHA1-80 for
// both SRTP and SRTCP; srtpdec reads these to decrypt CVELib's stream.
std::string Caps(const InteropCase& c) {
    const char* encoding = c.payloadType == 8 ? "PCMA" : "PCMU";
    std::string caps = std::string(c.wrapping ? "application/x-srtp" : "application/x-rtp") +
                       ",media=audio,clock-rate=8000,encoding-name=" + encoding +
                       ",payload=" + std::to_string(c.payloadType);
    if (c.wrapping)
        caps += ",ssrc=(uint)" + std::to_string(0x1234) + ",srtp-key=(buffer)" + kFarKey +
                ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80"
                ",srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    return caps;
}

class GStreamerFarEnd : public MediaFixture, public ::testing::WithParamInterface<InteropCase> {};

TEST_P(GStreamerFarEnd, TonesCrossBothWays) {
    const InteropCase& c = GetParam();
    const bool alaw = c.payloadType == 8;
    TempDir dir;
    const std::string wave = dir / "far.wav";
    const uint16_t farPort = FreePortPair();

    // The far receiver decodes CVELib's stream into a WAV file. Unbuffered writes let the file
    // grow during the call, so it can be checked before the pipeline ends.
    std::vector<std::string> receive = {"udpsrc", "address=127.0.0.1", "port=" + std::to_string(farPort),
                                        "caps=" + Caps(c), "!"};
    if (c.wrapping) receive.insert(receive.end(), {"srtpdec", "!"});
    receive.insert(receive.end(), {alaw ? "rtppcmadepay" : "rtppcmudepay", "!", alaw ? "alawdec" : "mulawdec", "!",
                                   "audioconvert", "!", "wavenc", "!", "filesink", "buffer-mode=unbuffered",
                                   "location=" + wave});
    GstLaunch receiver(receive);
    ASSERT_TRUE(receiver.Started());
    // Waiting for the bind before starting CVELib keeps its first packets from going to a closed
    // port.
    ASSERT_TRUE(WaitPortBound(Transport::Udp, farPort)) << "the far end never bound port " << farPort;

    Room()->SetMicrophoneTone(kDevice, 1000, 0.3);
    // In the plain cases the DES cipher is still copied, but nKeyLength and ENCRYPTIONTYPE are
    // both 0.
    std::vector<uint8_t> wrapped = Hex(c.wrapping == 2 ? kTripleDesCipher : kDesCipher);
    for (int direction : {1, 2}) {
        MediaCommand command = StartCommand(direction, 0, kLoopback, farPort);
        command.CodecType = static_cast<uint16_t>(c.payloadType);
        command.ENCRYPTIONTYPE = c.wrapping;
        command.nKeyLength = c.wrapping ? static_cast<int32_t>(wrapped.size()) : 0;
        std::copy(wrapped.begin(), wrapped.end(), command.SHAREDKEY);
        ASSERT_EQ(lib.ProcessMediaCommand(&command), 0);
    }

    // 160 samples per buffer at 8000 Hz is one 20 ms packet. 150 buffers make 3 s of a 1500 Hz
    // tone, sent live to CVELib's port0.
    std::vector<std::string> send = {"audiotestsrc", "is-live=true", "wave=sine", "freq=1500", "volume=0.3",
                                     "samplesperbuffer=160", "num-buffers=150", "!", "audio/x-raw,rate=8000,channels=1",
                                     "!", alaw ? "alawenc" : "mulawenc", "!", alaw ? "rtppcmapay" : "rtppcmupay",
                                     "ssrc=" + std::to_string(kFarSsrc), "!"};
    if (c.wrapping) send.insert(send.end(), {"srtpenc", std::string("key=") + kFarKey, "!"});
    send.insert(send.end(), {"udpsink", "host=127.0.0.1", "port=" + std::to_string(port0)});
    GstLaunch sender(send);
    ASSERT_TRUE(sender.Started());

    // The channel exists once both starts above have succeeded.
    voicekit::RtpAudioChannel* channel = Handler().RtpChannel(0);
    ASSERT_NE(channel, nullptr);
    // gst-launch-1.0 loads its plugins before its first packet: that takes seconds on a busy machine.
    ASSERT_TRUE(WaitFor([&] { return channel->Statistics().packetsReceived > 60; }, std::chrono::seconds(20)))
        << channel->Statistics().packetsReceived << " received, " << channel->Statistics().srtpFailures
        << " SRTP failures";
    // More than 60 packets is over 1.2 s of the far tone, so the last half second of the near
    // speaker must hold 1500 Hz.
    auto heard = Tail(Room()->SpeakerSamples(kDevice), Room()->SampleRate(), 0.5);
    EXPECT_TRUE(HasTone(heard, Room()->SampleRate(), 1500)) << ToneDb(heard, Room()->SampleRate(), 1500);
    EXPECT_EQ(channel->Statistics().srtpFailures, 0u);

    // Waits until the far file holds 1.5 s before the receiver is told to finish.
    ASSERT_TRUE(WaitWaveHolds(wave, 1.5))
        << channel->Statistics().packetsSent << " packets sent, " << FileSize(wave) << " bytes written";
    EXPECT_EQ(receiver.Finish(), 0);
    int rate = 0;
    // This ReadWave reports the rate as an int. 8000 is G.711's clock rate, so more than 8000
    // samples is over one second.
    auto decoded = ReadWave(wave, rate);
    ASSERT_EQ(rate, 8000);
    ASSERT_GT(decoded.size(), 8000u);
    auto tail = Tail(decoded, rate, 0.5);
    EXPECT_TRUE(HasTone(tail, rate, 1000)) << ToneDb(tail, rate, 1000) << " dB against " << LevelDb(tail);
}

// Each wrapping is paired with one codec: DES with PCMU, triple DES with PCMA.
INSTANTIATE_TEST_SUITE_P(Codecs, GStreamerFarEnd,
                         ::testing::Values(InteropCase{"pcmu_plain", 0, 0}, InteropCase{"pcma_plain", 8, 0},
                                           InteropCase{"pcmu_des", 0, 1}, InteropCase{"pcma_tripledes", 8, 2}),
                         [](const ::testing::TestParamInfo<InteropCase>& info) { return std::string(info.param.name); });

}  // namespace
