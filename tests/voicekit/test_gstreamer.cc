// Interoperation with GStreamer's RTP elements: a G.711 stream GStreamer sends is played, and the
// G.711 and G.729 streams this layer sends are decoded by GStreamer into a WAVE file that holds the tone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/voicekit/voicekit.h"
#include "tests/common/port_wait.h"
#include "tests/common/test_support.h"
#include "tests/voicekit/gst_launch.h"
#include "tests/voicekit/tone_analysis.h"
#include "tests/voicekit/virtual_phone.h"

namespace {

using namespace voicekit;
using namespace zor_test;

constexpr int kRate = 16000;

TEST(GStreamer, ItsG711StreamIsReceivedAndPlayed) {
    VirtualPhone bob("gst-receiver");
    auto& rtp = bob.OpenRtp(CodecId::Pcmu);
    bob.Connect(9, 0);  // nothing sends back; the peer address 127.0.0.1 is what matters
    GstLaunch sender({"audiotestsrc", "is-live=true", "wave=sine", "freq=1000", "volume=0.3", "samplesperbuffer=160",
                      "num-buffers=100", "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!",
                      "rtppcmupay", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(rtp.LocalRtpPort())});
    ASSERT_TRUE(sender.Started());
    // gst-launch-1.0 loads its plugins before its first packet: that takes seconds on a busy machine.
    ASSERT_TRUE(WaitFor([&] { return rtp.Statistics().packetsReceived > 50; }, std::chrono::seconds(20)))
        << rtp.Statistics().packetsReceived << " received";
    auto heard = Tail(bob.Speaker(), kRate, 0.5);
    EXPECT_TRUE(HasTone(heard, kRate, 1000)) << ToneDb(heard, kRate, 1000) << " dB against " << LevelDb(heard);
    EXPECT_EQ(rtp.Statistics().packetsRejected, 0u);
    EXPECT_EQ(rtp.Statistics().packetsLost, 0);
}

struct DecodeCase {
    const char* name;
    CodecId codec;
    const char* caps;
    const char* depayloader;
    const char* decoder;
};

class GStreamerDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(GStreamerDecodes, OurStreamToAWaveFileWithTheTone) {
    const DecodeCase& c = GetParam();
    TempDir dir;
    const std::string wave = dir / "received.wav";
    const uint16_t port = FreeUdpPort();
    GstLaunch receiver({"udpsrc", "address=127.0.0.1", "port=" + std::to_string(port), c.caps, "!", c.depayloader,
                        "!", c.decoder, "!", "audioconvert", "!", "audioresample", "!", "audio/x-raw,rate=8000",
                        "!", "wavenc", "!", "filesink", "buffer-mode=unbuffered", "location=" + wave});
    ASSERT_TRUE(receiver.Started());
    ASSERT_TRUE(WaitPortBound(Transport::Udp, port)) << "gst-launch-1.0 never bound port " << port;

    VirtualPhone alice("gst-sender");
    alice.room->SetMicrophoneTone(kPhoneDevice, 1000, 0.3);
    auto& rtp = alice.OpenRtp(c.codec);
    alice.Connect(port, static_cast<uint16_t>(port + 1));
    ASSERT_TRUE(WaitWaveHolds(wave, 1.5))
        << rtp.Statistics().packetsSent << " packets sent, " << FileSize(wave) << " bytes written";
    EXPECT_EQ(receiver.Finish(), 0);

    int rate = 0;
    auto decoded = ReadWave(wave, rate);
    ASSERT_EQ(rate, 8000);
    ASSERT_GT(decoded.size(), 8000u);  // more than a second
    auto tail = Tail(decoded, rate, 0.5);
    EXPECT_TRUE(HasTone(tail, rate, 1000)) << ToneDb(tail, rate, 1000) << " dB against " << LevelDb(tail);
}

// G.729 the other way has no encoder in Debian's GStreamer.
INSTANTIATE_TEST_SUITE_P(
    Codecs, GStreamerDecodes,
    ::testing::Values(
        DecodeCase{"Pcmu", CodecId::Pcmu, "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0",
                   "rtppcmudepay", "mulawdec"},
        DecodeCase{"G729", CodecId::G729, "caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=G729,payload=18",
                   "rtpg729depay", "avdec_g729"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace
