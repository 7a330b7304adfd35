// Calls between two engines on virtual sound devices over RTP on 127.0.0.1: what reaches the far
// speaker, what goes over the wire, SRTP, who may send, multicast play-out, the recording tap and
// the echo canceller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/voicekit/voicekit.h"
#include "tests/common/test_support.h"
#include "tests/peers/rtp_relay.h"
#include "tests/peers/rtp_tone_sender.h"
#include "tests/voicekit/forwarding_backend.h"
#include "tests/voicekit/tone_analysis.h"
#include "tests/voicekit/virtual_phone.h"

namespace {

using namespace voicekit;
using namespace zor_test;

constexpr int kRate = 16000;

void Talk(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Context switches so far of this process's threads with the given name.
long ThreadSwitches(const std::string& name) {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (!std::getline(comm, taskName) || taskName != name) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

uint16_t ReadU16(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}
uint32_t ReadU32(const std::vector<uint8_t>& p, size_t at) {
    return static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
           static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

struct CodecCase {
    const char* name;
    CodecId codec;
    int payloadType;
};

class LoopbackCall : public ::testing::TestWithParam<CodecCase> {};

TEST_P(LoopbackCall, ToneCrossesWithSteadyNumberingCommandedSsrcTypeAndDscp) {
    VirtualPhone alice("alice"), bob("bob");
    alice.room->SetMicrophoneTone(kPhoneDevice, 1000, 0.3);
    auto& a = alice.OpenRtp(GetParam().codec);
    auto& b = bob.OpenRtp(GetParam().codec);
    a.SetSsrc(0x11223344, 0xFFFF);
    a.SetDscp(46);
    RtpRelay relay(b.LocalRtpPort());
    alice.Connect(relay.Port(), b.LocalRtcpPort());
    bob.Connect(a.LocalRtpPort(), a.LocalRtcpPort());
    Talk(1500);

    auto heard = Tail(bob.Speaker(), kRate, 0.5);
    EXPECT_TRUE(HasTone(heard, kRate, 1000)) << "tone " << ToneDb(heard, kRate, 1000) << " dB, level "
                                             << LevelDb(heard) << " dB";

    auto seen = relay.Seen();
    ASSERT_GT(seen.size(), 40u);
    for (size_t i = 0; i < seen.size(); ++i) {
        const auto& p = seen[i].bytes;
        ASSERT_GE(p.size(), 12u);
        EXPECT_EQ(p[0] >> 6, 2);
        EXPECT_EQ(p[1] & 0x7F, GetParam().payloadType);
        EXPECT_EQ(ReadU32(p, 8), 0x11223344u);
        EXPECT_EQ(seen[i].tos, 46 << 2);
        if (i == 0) continue;
        const auto& q = seen[i - 1].bytes;
        EXPECT_EQ(static_cast<uint16_t>(ReadU16(q, 2) + 1), ReadU16(p, 2)) << i;
        EXPECT_EQ(ReadU32(q, 4) + 160, ReadU32(p, 4)) << i;
    }
    double seconds = std::chrono::duration<double>(seen.back().at - seen.front().at).count();
    double perSecond = static_cast<double>(seen.size() - 1) / seconds;
    EXPECT_GT(perSecond, 40);
    EXPECT_LT(perSecond, 60);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LoopbackCall,
                         ::testing::Values(CodecCase{"PCMU", CodecId::Pcmu, 0}, CodecCase{"PCMA", CodecId::Pcma, 8},
                                           CodecCase{"G729", CodecId::G729, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

std::array<uint8_t, 30> KeyBytes(uint8_t first) {
    std::array<uint8_t, 30> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i * 7);
    return key;
}

struct SrtpCase {
    const char* name;
    bool rightKey;
};

class SrtpCall : public ::testing::TestWithParam<SrtpCase> {};

TEST_P(SrtpCall, ToneArrivesOnlyWithTheRightKey) {
    VirtualPhone alice("srtp-alice"), bob("srtp-bob");
    alice.room->SetMicrophoneTone(kPhoneDevice, 1000, 0.3);
    auto& a = alice.OpenRtp();
    auto& b = bob.OpenRtp();
    auto shared = KeyBytes(3);
    auto other = KeyBytes(4);
    for (auto* channel : {&a, &b}) {
        channel->EnableSrtp(kSrtpSuiteAesCm128HmacSha1_80);
        channel->SetLocalKey(SrtpNamedKey(1, shared.data(), shared.size()));
    }
    a.SetPeerKey(SrtpNamedKey(1, shared.data(), shared.size()));
    auto& bobsKey = GetParam().rightKey ? shared : other;
    b.SetPeerKey(SrtpNamedKey(1, bobsKey.data(), bobsKey.size()));
    RtpRelay relay(b.LocalRtpPort());
    alice.Connect(relay.Port(), b.LocalRtcpPort());
    bob.Connect(a.LocalRtpPort(), a.LocalRtcpPort());
    Talk(1500);

    // On the wire: 12 bytes of header, 160 of encrypted payload, 10 of authentication tag.
    auto seen = relay.Seen();
    ASSERT_GT(seen.size(), 40u);
    EXPECT_EQ(seen.back().bytes.size(), 12u + 160u + 10u);

    auto heard = Tail(bob.Speaker(), kRate, 0.5);
    auto stats = b.Statistics();
    if (GetParam().rightKey) {
        EXPECT_TRUE(HasTone(heard, kRate, 1000)) << ToneDb(heard, kRate, 1000);
        EXPECT_EQ(stats.srtpFailures, 0u);
        EXPECT_GT(stats.packetsReceived, 40u);
    } else {
        EXPECT_LT(ToneDb(heard, kRate, 1000), -70);
        EXPECT_GT(stats.srtpFailures, 40u);
        EXPECT_EQ(stats.packetsReceived, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, SrtpCall,
                         ::testing::Values(SrtpCase{"RightKey", true}, SrtpCase{"WrongKey", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SrtpCall, NothingIsSentInTheClearBeforeTheKeyIsThere) {
    VirtualPhone alice("clear-alice"), bob("clear-bob");
    alice.room->SetMicrophoneTone(kPhoneDevice, 1000, 0.3);
    auto& a = alice.OpenRtp();
    auto& b = bob.OpenRtp();
    a.EnableSrtp(kSrtpSuiteAesCm128HmacSha1_80);
    RtpRelay relay(b.LocalRtpPort());
    alice.Connect(relay.Port(), b.LocalRtcpPort());
    Talk(300);
    EXPECT_TRUE(relay.Seen().empty());
}

struct IntruderCase {
    const char* name;
    const char* fromAddress;
    uint32_t ssrc;
};

class Intruder : public ::testing::TestWithParam<IntruderCase> {};

// Only the peer's address is heard, and only its first SSRC while that one keeps talking.
TEST_P(Intruder, IsNotHeard) {
    VirtualPhone alice("intruded-alice"), bob("intruded-bob");
    alice.room->SetMicrophoneTone(kPhoneDevice, 1000, 0.3);
    auto& a = alice.OpenRtp();
    auto& b = bob.OpenRtp();
    alice.Connect(b.LocalRtpPort(), b.LocalRtcpPort());
    bob.Connect(a.LocalRtpPort(), a.LocalRtcpPort());
    Talk(400);
    RtpToneSender intruder(GetParam().fromAddress, "127.0.0.1", b.LocalRtpPort(), 1500, GetParam().ssrc);
    Talk(1000);

    auto heard = Tail(bob.Speaker(), kRate, 0.5);
    EXPECT_TRUE(HasTone(heard, kRate, 1000)) << ToneDb(heard, kRate, 1000) << " dB against " << LevelDb(heard);
    EXPECT_LT(ToneDb(heard, kRate, 1500), ToneDb(heard, kRate, 1000) - 30);
    EXPECT_GT(b.Statistics().packetsRejected, 20u);
    EXPECT_NE(b.Statistics().remoteSsrc, GetParam().ssrc);
}

INSTANTIATE_TEST_SUITE_P(Senders, Intruder,
                         ::testing::Values(IntruderCase{"OtherAddress", "127.0.0.2", 0xBAD0BAD0},
                                           IntruderCase{"PeerAddressOtherSsrc", "127.0.0.1", 0xBAD1BAD1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rtcp, ReportsFlowBothWays) {
    VirtualPhone alice("rtcp-alice"), bob("rtcp-bob");
    auto& a = alice.OpenRtp();
    auto& b = bob.OpenRtp();
    alice.Connect(b.LocalRtpPort(), b.LocalRtcpPort());
    bob.Connect(a.LocalRtpPort(), a.LocalRtcpPort());
    ASSERT_TRUE(WaitFor([&] { return a.Statistics().senderReportReceived && b.Statistics().senderReportReceived; },
                        std::chrono::seconds(4)));
    EXPECT_GT(a.Statistics().rtcpSent, 0u);
    EXPECT_EQ(a.Statistics().packetsLost, 0);
}

TEST(MulticastPlayOut, ToneSentToTheGroupIsPlayed) {
    VirtualPhone bob("multicast-bob");
    uint16_t port = FreeUdpPort();
    MulticastRtpAudioChannel page(*bob.engine, StreamingMode::ReceiveOnly, "239.255.42.99", 2, "127.0.0.1", port, 0);
    page.SetReceiveCodec(bob.engine->CodecInfo(CodecId::Pcmu));
    bob.StartDevices();
    bob.conversation->Channels().Add(page);
    RtpToneSender sender("127.0.0.1", "239.255.42.99", port, 1000, 0x5150);
    Talk(1200);
    auto heard = Tail(bob.Speaker(), kRate, 0.5);
    EXPECT_TRUE(HasTone(heard, kRate, 1000)) << ToneDb(heard, kRate, 1000);
    EXPECT_GT(page.Statistics().packetsReceived, 30u);
    // The mixer takes the group's packets; the receive thread, with no RTCP to keep, sleeps as a
    // unicast call's does (a wake-up a second), not once per poll floor.
    const long before = ThreadSwitches("vk-rtp");
    Talk(2000);
    EXPECT_LE(ThreadSwitches("vk-rtp") - before, 10);
    bob.conversation->Channels().Remove(page);
}

TEST(MulticastPlayOut, RefusesWhatIsNotAGroupAndRtcp) {
    VirtualPhone bob("multicast-refuse");
    EXPECT_THROW(MulticastRtpAudioChannel(*bob.engine, StreamingMode::ReceiveOnly, "10.1.2.3", 2, "127.0.0.1", 40000, 0),
                 ArgumentError);
    EXPECT_THROW(MulticastRtpAudioChannel(*bob.engine, StreamingMode::ReceiveOnly, "239.1.1.1", 2, "127.0.0.1", 40000,
                                          40001),
                 ArgumentError);
}

std::vector<int16_t> LittleEndianSamples(const uint8_t* data, size_t size) {
    std::vector<int16_t> samples(size / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return samples;
}

TEST(RecordingTap, CarriesTheMixOfBothDirections) {
    VirtualPhone alice("tap-alice"), bob("tap-bob");
    alice.room->SetMicrophoneTone(kPhoneDevice, 1000, 0.2);
    bob.room->SetMicrophoneTone(kPhoneDevice, 1500, 0.2);
    auto& a = alice.OpenRtp();
    auto& b = bob.OpenRtp();
    DigitalChannel tap(*alice.engine, StreamingMode::SendOnly);
    tap.EnableFeature(Feature::Mix);
    tap.SetSendCodec(alice.engine->CodecInfo(CodecId::Linear16k));
    EXPECT_FALSE(tap.IsActive());
    alice.Connect(b.LocalRtpPort(), b.LocalRtcpPort());
    bob.Connect(a.LocalRtpPort(), a.LocalRtcpPort());
    alice.conversation->Channels().Add(tap);
    EXPECT_TRUE(tap.IsActive());

    std::vector<int16_t> recorded;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        while (DigitalPacket packet = tap.TryTakePacket()) {
            ASSERT_EQ(packet.Size(), 640u);
            auto samples = LittleEndianSamples(packet.Data(), packet.Size());
            recorded.insert(recorded.end(), samples.begin(), samples.end());
        }
        Talk(20);
    }
    EXPECT_GT(recorded.size(), static_cast<size_t>(kRate));  // more than a second
    auto tail = Tail(recorded, kRate, 0.5);
    EXPECT_TRUE(HasTone(tail, kRate, 1000)) << ToneDb(tail, kRate, 1000);
    EXPECT_TRUE(HasTone(tail, kRate, 1500)) << ToneDb(tail, kRate, 1500);
    EXPECT_EQ(tap.DroppedPackets(), 0u);

    alice.conversation->Channels().Remove(tap);
    EXPECT_FALSE(tap.IsActive());
}

// Echo-return-loss enhancement of the sent stream: the echo in the microphone against what the
// far end receives, with the far end talking (noise) and the near end silent; `wrap` comes between
// the near end's engine and its device.
double MeasureErleDb(bool cancel, const std::string& name = "", const BackendWrapper& wrap = {}, int talkMs = 4000) {
    const std::string prefix = !name.empty() ? name : cancel ? "aec-on" : "aec-off";
    VirtualPhone alice(prefix + "-alice", VirtualPacing::Timer, kRate, wrap), bob(prefix + "-bob");
    alice.room->SetEchoPath(0.5, 40);
    bob.room->SetMicrophoneNoise(kPhoneDevice, 0.25, 7);
    if (cancel) {
        AcousticEchoCancellerConfig config(false, 3, 0);
        alice.group->MainChannel().SetEchoMode(EchoMode::Canceller, &config);
    }
    auto& a = alice.OpenRtp();
    auto& b = bob.OpenRtp();
    alice.Connect(b.LocalRtpPort(), b.LocalRtcpPort());
    bob.Connect(a.LocalRtpPort(), a.LocalRtcpPort());
    Talk(talkMs);
    auto echo = Tail(alice.Microphone(), kRate, 1.0);
    auto sent = Tail(bob.Speaker(), kRate, 1.0);
    EXPECT_GT(LevelDb(echo), -30);  // the echo is really there
    return LevelDb(echo) - LevelDb(sent);
}

TEST(EchoCanceller, RemovesAtLeast15dBOfEchoAndNothingWhenOff) {
    double off = MeasureErleDb(false);
    double on = MeasureErleDb(true);
    EXPECT_LT(std::fabs(off), 3.0) << off;
    EXPECT_GE(on, 15.0) << on;
}

// Capture handed over as a PulseAudio stream does after its thread was held up: once, at `at`
// samples, silence stands in for `samples` of the microphone, whose audio then follows, all of it,
// that much later in the stream; the slip is told to the group when `tell` is set.
class LateCapture : public AudioStreamCallback {
public:
    LateCapture(AudioStreamCallback& next, size_t at, size_t samples, bool tell)
        : m_next(next), m_at(at), m_silence(samples, 0), m_tell(tell) {}

    void OnCapture(const int16_t* samples, size_t count) noexcept override {
        m_handed += count;
        if (!m_done && m_handed > m_at) {
            m_done = true;
            m_next.OnCapture(m_silence.data(), m_silence.size());
            if (m_tell) m_next.OnCaptureSlip(-static_cast<std::ptrdiff_t>(m_silence.size()));
        }
        m_next.OnCapture(samples, count);
    }
    void OnPlayback(int16_t* samples, size_t count) noexcept override { m_next.OnPlayback(samples, count); }
    void OnCaptureSlip(std::ptrdiff_t samples) noexcept override { m_next.OnCaptureSlip(samples); }
    void OnDevicesLost() noexcept override { m_next.OnDevicesLost(); }

private:
    AudioStreamCallback& m_next;
    const size_t m_at;
    const std::vector<int16_t> m_silence;
    const bool m_tell;
    size_t m_handed = 0;
    bool m_done = false;
};

class LateCaptureBackend : public ForwardingAudioBackend {
public:
    LateCaptureBackend(std::unique_ptr<AudioBackend> inner, size_t at, size_t samples, bool tell)
        : ForwardingAudioBackend(std::move(inner)), m_at(at), m_samples(samples), m_tell(tell) {}

    std::unique_ptr<AudioStream> OpenStream(const StreamConfig& config, AudioStreamCallback& callback) override {
        auto stream = std::make_unique<Stream>();
        stream->late = std::make_unique<LateCapture>(callback, m_at, m_samples, m_tell);
        stream->inner = Inner().OpenStream(config, *stream->late);
        return stream;
    }

private:
    struct Stream : AudioStream {
        void Start() override { inner->Start(); }
        void Stop() override { inner->Stop(); }
        std::unique_ptr<LateCapture> late;
        std::unique_ptr<AudioStream> inner;  // stops before the layer it calls goes
    };

    const size_t m_at;
    const size_t m_samples;
    const bool m_tell;
};

// A slip of the capture two seconds into a call, as a held-up audio thread makes: told to the
// group, the canceller's far end moves with the echo; untold, the echo is measured where it went and
// the far end follows it, within the canceller's tail or beyond it. Three seconds later the echo is
// cancelled again.
TEST(EchoCanceller, KeepsCancellingWhenCaptureSlips) {
    struct Case {
        const char* name;
        size_t slipMs;
        bool tell;
    };
    constexpr Case kCases[] = {{"slip-told", 10, true}, {"slip-untold", 10, false}, {"slip-long", 200, false}};
    for (const Case& slip : kCases) {
        const double erle = MeasureErleDb(
            true, slip.name,
            [&slip](std::unique_ptr<AudioBackend> inner) {
                return std::make_unique<LateCaptureBackend>(std::move(inner), 2 * kRate, kRate * slip.slipMs / 1000,
                                                            slip.tell);
            },
            5000);
        EXPECT_GE(erle, 15.0) << slip.name;
    }
}

struct DelayCase {
    const char* name;
    bool processed;  // SRTP, echo cancelling and noise suppression, as in a normal call
};

class OneWayDelay : public ::testing::TestWithParam<DelayCase> {};

// From a tone burst's first sample taken by Alice's microphone to its first sample played by
// Bob's speaker: the play-out delay the jitter buffer holds (which counts the frame being played)
// plus at most 30 ms (up to 20 ms of phase between the two sides' clocks, the noise suppressor's
// 10 ms step) and the resampling filters at the sound devices (about 8 ms). The fastest burst is
// checked: a late wake-up on a loaded machine only ever makes a burst slower; 15 ms more are
// allowed for a machine where even the fastest burst meets a late wake-up (the benchmark holds
// the exact figure).
TEST_P(OneWayDelay, IsThePlayOutDelayPlusAtMost30Ms) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread checker slows every frame down beyond the 20 ms it may take";
#endif
    VirtualPhone alice(std::string("delay-alice-") + GetParam().name), bob(std::string("delay-bob-") + GetParam().name);
    alice.room->SetMicrophoneToneBursts(kPhoneDevice, 1000, 0.3, 60, 330);
    bob.room->SetMicrophoneNoise(kPhoneDevice, 0.05, 5);
    auto& a = alice.OpenRtp();
    auto& b = bob.OpenRtp();
    // A fixed play-out delay: a loaded machine's jitter at the start of the call would otherwise
    // set a longer one for the whole call.
    b.SetJitterBufferBounds(80, 80);
    if (GetParam().processed) {
        auto key = KeyBytes(5);
        for (VirtualPhone* phone : {&alice, &bob}) {
            phone->room->SetEchoPath(0.3, 30);
            AcousticEchoCancellerConfig config(true, 3, -10);
            phone->group->MainChannel().SetEchoMode(EchoMode::Canceller, &config);
            phone->group->MainChannel().EnableFeature(Feature::NoiseSuppression);
            phone->rtp->EnableSrtp(kSrtpSuiteAesCm128HmacSha1_80);
            phone->rtp->SetLocalKey(SrtpNamedKey(1, key.data(), key.size()));
            phone->rtp->SetPeerKey(SrtpNamedKey(1, key.data(), key.size()));
        }
    }
    alice.Connect(b.LocalRtpPort(), b.LocalRtcpPort());
    bob.Connect(a.LocalRtpPort(), a.LocalRtcpPort());
    Talk(3500);

    TimedSamples sent = alice.room->MicrophoneRecord(kPhoneDevice);
    TimedSamples heard = bob.room->SpeakerRecord(kPhoneDevice);
    auto delays = OneWayDelaysMs(BurstOnsets(sent.samples, sent.firstSampleAt, kRate),
                                 BurstOnsets(heard.samples, heard.firstSampleAt, kRate));
    ASSERT_GE(delays.size(), 6u);
    delays.erase(delays.begin(), delays.begin() + 2);  // the call's start-up
    std::sort(delays.begin(), delays.end());
    int playOut = b.Statistics().jitterTargetMs;
    EXPECT_LE(delays.front(), playOut + 30 + 10 + 15) << "play-out delay " << playOut << " ms, slowest "
                                                 << delays.back() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Calls, OneWayDelay,
                         ::testing::Values(DelayCase{"G711", false}, DelayCase{"SrtpAecNs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The benchmark's delay measure places a burst where it lies, however loud, and tells how loud: a
// burst a canceller ducked at first is not late, and faint noise before it or a burst not heard is no
// burst.
TEST(BurstDelays, FollowWhereABurstLiesNotHowLoudItIs) {
    struct Case {
        const char* name;
        double gain, duckedGain;  // of the burst, and of its first 40 ms
        double noise;             // steady noise before and after, of full scale
        bool heard;
    };
    const Case cases[] = {
        {"whole", 0.3, 0.3, 0, true},
        {"quiet throughout", 0.03, 0.03, 0.002, true},
        {"start ducked", 0.3, 0.015, 0, true},
        {"faint noise before", 0.3, 0.3, 0.03, true},
        {"not heard", 0, 0, 0.005, false},
    };
    const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    for (const Case& c : cases) {
        std::vector<int16_t> heard(static_cast<size_t>(kRate));  // a second
        const size_t at = kRate / 10 + kRate * 137 / 1000;       // sent at 0.1 s, heard 137 ms later
        for (size_t i = 0; i < heard.size(); ++i) {
            double value = c.noise * std::sin(2 * M_PI * 3100 * static_cast<double>(i) / kRate);
            if (i >= at && i - at < size_t{kRate} * 60 / 1000) {
                const size_t into = i - at;
                const double gain = into < size_t{kRate} * 40 / 1000 ? c.duckedGain : c.gain;
                value += gain * std::sin(2 * M_PI * 1000 * static_cast<double>(into) / kRate);
            }
            heard[i] = static_cast<int16_t>(32767 * value);
        }
        const double sentAt = std::chrono::duration<double>(start.time_since_epoch()).count() + 0.1;
        auto bursts = HeardBursts({sentAt}, 60, heard, start, kRate, 330);
        if (!c.heard) {
            EXPECT_TRUE(bursts.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(bursts.size(), 1u) << c.name;
        EXPECT_NEAR(bursts[0].delayMs, 137, 1) << c.name;
        const double level = (40 * c.duckedGain + 20 * c.gain) / 60;
        EXPECT_NEAR(bursts[0].level, level, level / 5) << c.name;
    }
}

}  // namespace
