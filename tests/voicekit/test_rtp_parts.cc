// The RTP pieces on their own: header and RTCP parsing, the jitter buffer, sequence counting,
// SRTP sessions, the frame resampler between device and call rates.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/voicekit/src/codecs.h"
#include "platform/voicekit/src/echo_delay.h"
#include "platform/voicekit/src/jitter_buffer.h"
#include "platform/voicekit/src/resampler.h"
#include "platform/voicekit/src/rtcp.h"
#include "platform/voicekit/src/rtp_core.h"
#include "platform/voicekit/src/rtp_packet.h"
#include "platform/voicekit/src/srtp_crypto.h"
#include "platform/voicekit/src/srtp_session.h"
#include "platform/voicekit/src/udp_socket.h"
#include "tests/voicekit/tone_analysis.h"

namespace {

using namespace voicekit;
using namespace voicekit::detail;

std::vector<uint8_t> Packet(std::vector<uint8_t> header, size_t payload, uint8_t padding = 0) {
    header.resize(header.size() + payload, 0xAB);
    if (padding) {
        header.resize(header.size() + padding, 0);
        header.back() = padding;
    }
    return header;
}

struct ParseCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
    size_t payloadOffset;
    size_t payloadLength;
};

TEST(RtpHeader, ParsesWhatFitsAndRefusesTheRest) {
    const std::vector<uint8_t> plain = {0x80, 0x80 | 8, 0x12, 0x34, 0, 0, 1, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    const std::vector<ParseCase> cases = {
        {"plain", Packet(plain, 160), true, 12, 160},
        {"two CSRCs", Packet({0x82, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, 20), true, 20, 20},
        {"extension", Packet({0x90, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0, 1, 1, 2, 3, 4}, 10), true, 20, 10},
        {"padding", Packet({0xA0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 10, 4), true, 12, 10},
        {"too short", {0x80, 8, 0, 1, 0, 0}, false, 0, 0},
        {"version 1", Packet({0x40, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 10), false, 0, 0},
        {"CSRCs beyond the end", {0x8F, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, false, 0, 0},
        {"extension beyond the end", {0x90, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0, 9}, false, 0, 0},
        {"padding longer than the payload", {0xA0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 9}, false, 0, 0},
    };
    for (const auto& c : cases) {
        RtpHeader header;
        EXPECT_EQ(ParseRtp(c.bytes.data(), c.bytes.size(), header), c.valid) << c.name;
        if (!c.valid) continue;
        EXPECT_EQ(header.payloadOffset, c.payloadOffset) << c.name;
        EXPECT_EQ(header.payloadLength, c.payloadLength) << c.name;
    }
    RtpHeader header;
    ASSERT_TRUE(ParseRtp(cases[0].bytes.data(), cases[0].bytes.size(), header));
    EXPECT_TRUE(header.marker);
    EXPECT_EQ(header.payloadType, 8);
    EXPECT_EQ(header.sequence, 0x1234);
    EXPECT_EQ(header.timestamp, 256u);
    EXPECT_EQ(header.ssrc, 0xDEADBEEFu);
}

TEST(RtpHeader, WrittenHeaderReadsBack) {
    std::array<uint8_t, 12> bytes{};
    ASSERT_EQ(WriteRtpHeader(bytes.data(), false, 18, 65535, 0xFFFFFF00u, 42), 12u);
    RtpHeader header;
    ASSERT_TRUE(ParseRtp(bytes.data(), bytes.size(), header));
    EXPECT_FALSE(header.marker);
    EXPECT_EQ(header.payloadType, 18);
    EXPECT_EQ(header.sequence, 65535);
    EXPECT_EQ(header.timestamp, 0xFFFFFF00u);
    EXPECT_EQ(header.ssrc, 42u);
    EXPECT_EQ(header.payloadLength, 0u);
}

TEST(Rtcp, SenderAndReceiverReportsRoundTrip) {
    SenderInfo sender{0x0123456789ABCDEFull, 1000, 50, 8000};
    ReportBlock block{7, 25, -3, 70000, 12, 0x89ABCDEF, 65536};
    std::array<uint8_t, 256> bytes{};
    for (bool withSender : {true, false}) {
        size_t length = BuildRtcp(bytes.data(), bytes.size(), 99, withSender ? &sender : nullptr, &block, "voice@127.0.0.1");
        ASSERT_GT(length, 0u);
        EXPECT_EQ(length % 4, 0u);
        RtcpInfo info;
        ASSERT_TRUE(ParseRtcp(bytes.data(), length, info));
        EXPECT_EQ(info.ssrc, 99u);
        EXPECT_EQ(info.hasSender, withSender);
        if (withSender) {
            EXPECT_EQ(info.sender.ntp, sender.ntp);
            EXPECT_EQ(info.sender.packets, 50u);
        }
        ASSERT_TRUE(info.hasBlock);
        EXPECT_EQ(info.block.ssrc, 7u);
        EXPECT_EQ(info.block.fractionLost, 25);
        EXPECT_EQ(info.block.cumulativeLost, -3);
        EXPECT_EQ(info.block.highestSequence, 70000u);
        EXPECT_EQ(info.block.lastSr, 0x89ABCDEFu);
    }
    EXPECT_EQ(BuildRtcp(bytes.data(), 20, 99, &sender, &block, "x"), 0u);
}

TEST(Rtcp, RefusesPacketsThatDoNotStartWithAReportOrDoNotFit) {
    std::array<uint8_t, 256> bytes{};
    size_t length = BuildRtcp(bytes.data(), bytes.size(), 99, nullptr, nullptr, "cname");
    RtcpInfo info;
    EXPECT_TRUE(ParseRtcp(bytes.data(), length, info));
    EXPECT_FALSE(ParseRtcp(bytes.data(), length - 1, info));
    EXPECT_FALSE(ParseRtcp(bytes.data() + 8, length - 8, info));  // starts with the SDES
    bytes[0] = 0x41;
    EXPECT_FALSE(ParseRtcp(bytes.data(), length, info));
    EXPECT_FALSE(ParseRtcp(bytes.data(), 0, info));
}

TEST(SequenceCount, CountsLossAcrossTheWrap) {
    SequenceCount count;
    for (uint16_t seq : {65533, 65534, 65535, 0, 2, 3, 1}) count.Update(seq);
    EXPECT_EQ(count.ExtendedMax(), 65536u + 3u);
    EXPECT_EQ(count.Lost(), 0);
    count.Update(10);
    EXPECT_EQ(count.Lost(), 6);  // 4 to 9
}

// The jitter buffer played with G.711 packets whose first byte numbers them.
class JitterBufferTest : public ::testing::Test {
protected:
    void Put(uint32_t index, int64_t arrivalMs) {
        std::array<uint8_t, 160> payload{};
        payload.fill(Code(index));
        buffer.Put(1000 + index * 160, payload.data(), payload.size(), 160, arrivalMs);
    }
    // The number of the packet a frame came from, or -1 for silence.
    int Play(int64_t nowMs) {
        std::array<int16_t, 160> out{};
        if (!buffer.Get(*decoder, out.data(), out.size(), nowMs)) return -1;
        for (uint32_t i = 0; i < 64; ++i)
            if (out[0] == g711Value(i)) return static_cast<int>(i);
        return -1;
    }
    static uint8_t Code(uint32_t index) { return static_cast<uint8_t>(0x80 + index); }
    int16_t g711Value(uint32_t index) const {
        std::array<int16_t, 1> pcm{};
        uint8_t code = Code(index);
        decoder->Decode(&code, 1, pcm.data());
        return pcm[0];
    }

    JitterBuffer buffer{8000};
    std::unique_ptr<Decoder> decoder = SpecOf(CodecId::Pcmu).makeDecoder();
};

TEST_F(JitterBufferTest, WaitsTheMinimumDelayThenPlaysReorderedPacketsInOrder) {
    buffer.SetBounds(60, 150);
    for (uint32_t i : {0u, 2u, 1u, 3u}) Put(i, 0);
    EXPECT_EQ(Play(20), -1);
    EXPECT_EQ(Play(40), -1);
    EXPECT_EQ(Play(60), 0);
    EXPECT_EQ(Play(80), 1);
    EXPECT_EQ(Play(100), 2);
    EXPECT_EQ(Play(120), 3);
}

// Packets that arrive between two frames of the play-out clock start playing at the sample where
// the first has waited the target, not at the next whole frame: up to a frame less delay.
TEST_F(JitterBufferTest, StartsATalkSpurtWhereTheTargetEndsInsideAFrame) {
    buffer.SetBounds(60, 150);
    Put(0, 5);
    Put(1, 25);
    std::array<int16_t, 160> out{};
    EXPECT_FALSE(buffer.Get(*decoder, out.data(), out.size(), 40));  // due in 25 ms: after this frame
    ASSERT_TRUE(buffer.Get(*decoder, out.data(), out.size(), 60));   // due in 5 ms: 40 samples in
    EXPECT_EQ(out[39], 0);
    EXPECT_EQ(out[40], g711Value(0));
    EXPECT_EQ(out[159], g711Value(0));
    ASSERT_TRUE(buffer.Get(*decoder, out.data(), out.size(), 80));
    EXPECT_EQ(out[39], g711Value(0));
    EXPECT_EQ(out[40], g711Value(1));
}

// A mixer that starts half a second after the packets began to arrive plays them as a start on
// time would have by then: a packet that has waited about the target, not the first one.
TEST_F(JitterBufferTest, APlayOutStartedLateSkipsWhatAnOnTimeStartWouldHavePlayed) {
    buffer.SetBounds(60, 150);
    for (uint32_t i = 0; i < 25; ++i) Put(i, i * 20);
    EXPECT_EQ(Play(500), 22);  // arrived at 440: 60 ms ago
    EXPECT_EQ(Play(520), 23);
    EXPECT_EQ(buffer.Stats().discarded, 22u);
    // Packets that come all at once after a stall are all played.
    JitterBuffer burst(8000);
    burst.SetBounds(60, 150);
    std::array<uint8_t, 160> payload{};
    for (uint32_t i = 0; i < 5; ++i) burst.Put(1000 + i * 160, payload.data(), payload.size(), 160, 300);
    std::array<int16_t, 160> out{};
    int frames = 0;
    for (int64_t now = 360; now <= 480; now += 20) frames += burst.Get(*decoder, out.data(), out.size(), now) ? 1 : 0;
    EXPECT_EQ(burst.Stats().discarded, 0u);
    EXPECT_EQ(frames, 7);
}

TEST_F(JitterBufferTest, DropsLateAndDuplicatePacketsAndConcealsTheGap) {
    buffer.SetBounds(0, 150);
    Put(0, 0);
    Put(0, 0);
    EXPECT_EQ(Play(20), 0);
    Put(2, 40);
    EXPECT_EQ(Play(40), -1);  // packet 1 is missing: concealed
    Put(1, 50);               // too late now
    EXPECT_EQ(Play(60), 2);
    auto stats = buffer.Stats();
    EXPECT_EQ(stats.duplicates, 1u);
    EXPECT_EQ(stats.late, 1u);
    EXPECT_EQ(stats.concealedSamples, 160u);
}

TEST_F(JitterBufferTest, TargetFollowsJitterWithinTheBounds) {
    buffer.SetBounds(40, 120);
    for (uint32_t i = 0; i < 30; ++i) Put(i, i * 20);
    EXPECT_EQ(buffer.Stats().targetMs, 40);  // steady arrivals: the minimum
    for (uint32_t i = 30; i < 60; ++i) Put(i, i * 20 + (i % 2 ? 90 : 0));
    EXPECT_EQ(buffer.Stats().targetMs, 120);  // 90 ms swings: capped at the maximum
    EXPECT_GT(buffer.Stats().jitterMs, 30);
}

TEST_F(JitterBufferTest, DropsAudioWhenFarAboveTheMaximum) {
    buffer.SetBounds(20, 60);
    for (uint32_t i = 0; i < 20; ++i) Put(i, 0);  // 400 ms arrive at once
    int first = -1, last = -1, frames = 0;
    for (int64_t now = 20; now <= 400; now += 20) {
        int played = Play(now);
        if (played < 0) continue;
        if (first < 0) first = played;
        last = played;
        ++frames;
    }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 19);
    EXPECT_LT(frames, 20);  // some frames were skipped to bring the delay down
    EXPECT_GT(buffer.Stats().discarded, 0u);
}

// The first packet came late, so every later one waits that much longer than needed: after a
// second of that the excess is dropped, to the sample, and packets wait the target again. A few
// milliseconds over are left alone.
TEST_F(JitterBufferTest, ShortensTheDelayWhenEveryPacketWaitedTooLong) {
    struct Case {
        int firstLateMs;
        uint64_t discarded;
        int finalWaitMs;
    };
    for (Case c : {Case{20, 1, 40}, Case{7, 1, 40}, Case{3, 0, 43}}) {
        JitterBuffer jitter(8000);
        jitter.SetBounds(40, 150);
        std::array<int16_t, 160> out{};
        int waitMs = -1;  // of the last packet whose first sample was played
        for (uint32_t i = 0; i < 160; ++i) {
            int64_t now = static_cast<int64_t>(i) * 20;
            std::array<uint8_t, 160> payload{};
            payload.fill(Code(i % 64));
            jitter.Put(1000 + i * 160, payload.data(), payload.size(), 160, i == 0 ? now + c.firstLateMs : now);
            // This frame plays from `now` on; a packet's first sample shows where the value changes.
            if (!jitter.Get(*decoder, out.data(), out.size(), now)) continue;
            for (size_t s = 1; s < out.size(); ++s) {
                if (out[s] == out[s - 1]) continue;
                for (uint32_t k = 0; k < 64; ++k)
                    if (out[s] == g711Value(k))
                        waitMs = static_cast<int>(now + static_cast<int64_t>(s) / 8 - static_cast<int64_t>(i - (i - k) % 64) * 20);
            }
            if (out[0] != out[159]) continue;
            for (uint32_t k = 0; k < 64; ++k)  // a whole frame of one packet: it began at `now`
                if (out[0] == g711Value(k)) waitMs = static_cast<int>(now - static_cast<int64_t>(i - (i - k) % 64) * 20);
        }
        EXPECT_EQ(jitter.Stats().discarded, c.discarded) << c.firstLateMs << " ms late";
        EXPECT_EQ(waitMs, c.finalWaitMs) << c.firstLateMs << " ms late";
    }
}

// Play-out started inside a frame, then the mixing clock came in a burst: from then on every
// packet comes a little after its place. After a few such packets the buffer waits for the target
// again instead of concealing and dropping every packet for the rest of the call.
TEST_F(JitterBufferTest, RebuffersWhenPacketsKeepComingTooLate) {
    buffer.SetBounds(40, 150);
    std::array<int16_t, 160> out{};
    int64_t now = 0;
    auto get = [&] {
        now += 20;
        return buffer.Get(*decoder, out.data(), out.size(), now);
    };
    for (uint32_t i = 0; i < 10; ++i) {
        Put(i, 5 + 20 * i);
        get();
    }
    get();  // two frames at once, then the packet that the burst played into comes
    get();
    uint64_t concealed = 0;
    for (uint32_t i = 10; i < 60; ++i) {
        Put(i, 5 + 20 * (i + 2));
        if (i == 40) concealed = buffer.Stats().concealedSamples;
        get();
    }
    EXPECT_LE(buffer.Stats().late, 3u);
    EXPECT_EQ(buffer.Stats().concealedSamples, concealed);  // nothing concealed in the last 20 frames
}

TEST_F(JitterBufferTest, RebuffersAfterTheSenderFellSilent) {
    buffer.SetBounds(40, 100);
    Put(0, 0);
    EXPECT_EQ(Play(40), 0);
    for (int64_t now = 60; now <= 200; now += 20) Play(now);  // nothing arrives
    Put(10, 200);  // a new talk-spurt
    EXPECT_EQ(Play(220), -1);
    EXPECT_EQ(Play(240), 10);
}

struct ResampleCase {
    int inRate, outRate;
    double hz;
    double minDb, maxDb;  // level of the tone after conversion, relative to before
};

// Telephone-band tones keep their level both ways; what the lower rate cannot carry is taken
// out before halving instead of folding back into the band.
constexpr ResampleCase kResampleCases[] = {
    {16000, 8000, 1000, -0.2, 0.2}, {16000, 8000, 3400, -0.5, 0.2}, {8000, 16000, 1000, -0.2, 0.2},
    {8000, 16000, 3400, -0.5, 0.2}, {16000, 8000, 6000, -300, -60},  {16000, 8000, 5000, -300, -60},
};

TEST(FrameResampler, HalvingAndDoublingKeepTheBandAndRejectWhatFoldsBack) {
    for (const auto& c : kResampleCases) {
        const size_t inFrame = static_cast<size_t>(c.inRate / 50), outFrame = static_cast<size_t>(c.outRate / 50);
        FrameResampler resampler(c.inRate, c.outRate, inFrame, outFrame);
        std::vector<int16_t> in(inFrame), out, whole;
        for (size_t f = 0; f < 50; ++f) {
            for (size_t i = 0; i < inFrame; ++i)
                in[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * c.hz * static_cast<double>(f * inFrame + i) / c.inRate));
            std::vector<int16_t> frame(outFrame);
            resampler.Process(in.data(), frame.data());
            out.insert(out.end(), frame.begin(), frame.end());
            whole.insert(whole.end(), in.begin(), in.end());
        }
        // The second half, past the filter's start.
        std::vector<int16_t> heard(out.begin() + static_cast<long>(out.size() / 2), out.end());
        double reference = zor_test::ToneDb(whole, c.inRate, c.hz);
        double level = c.hz * 2 < c.outRate ? zor_test::ToneDb(heard, c.outRate, c.hz) - reference
                                            : zor_test::LevelDb(heard) - zor_test::LevelDb(whole);
        EXPECT_GE(level, c.minDb) << c.inRate << " to " << c.outRate << " Hz, tone " << c.hz;
        EXPECT_LE(level, c.maxDb) << c.inRate << " to " << c.outRate << " Hz, tone " << c.hz;
    }
}

TEST(FrameResampler, HalvingThenDoublingDelaysByUnderThreeMilliseconds) {
    FrameResampler down(16000, 8000, 320, 160), up(8000, 16000, 160, 320);
    std::vector<int16_t> in(320, 0), mid(160), out(320);
    size_t firstHeard = 0;
    for (size_t f = 0; f < 4 && !firstHeard; ++f) {
        if (f == 1) in[0] = 30000;  // a click at 20 ms
        down.Process(in.data(), mid.data());
        up.Process(mid.data(), out.data());
        in[0] = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (std::abs(out[i]) < 4000) continue;
            firstHeard = f * 320 + i;
            break;
        }
    }
    ASSERT_GE(firstHeard, 320u);
    EXPECT_LE(firstHeard - 320, 48u);  // 3 ms at 16 kHz
}

TEST(SrtpSession, ProtectedPacketsOpenOnlyWithTheSameKey) {
    std::array<uint8_t, 30> key{}, other{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i), other[i] = static_cast<uint8_t>(i + 1);
    SrtpSession out(SrtpSession::Direction::Outbound, key.data(), key.size());
    SrtpSession in(SrtpSession::Direction::Inbound, key.data(), key.size());
    SrtpSession wrong(SrtpSession::Direction::Inbound, other.data(), other.size());

    std::array<uint8_t, 12 + 160 + kSrtpOverhead> packet{};
    WriteRtpHeader(packet.data(), false, 0, 7, 160, 0x55);
    for (size_t i = 12; i < 172; ++i) packet[i] = static_cast<uint8_t>(i);
    auto plain = packet;
    size_t length = 172;
    ASSERT_TRUE(out.ProtectRtp(packet.data(), length));
    EXPECT_EQ(length, 182u);
    EXPECT_NE(std::vector<uint8_t>(packet.begin() + 12, packet.begin() + 172),
              std::vector<uint8_t>(plain.begin() + 12, plain.begin() + 172));

    auto copy = packet;
    size_t wrongLength = length;
    EXPECT_FALSE(wrong.UnprotectRtp(copy.data(), wrongLength));
    ASSERT_TRUE(in.UnprotectRtp(packet.data(), length));
    EXPECT_EQ(length, 172u);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 172),
              std::vector<uint8_t>(plain.begin(), plain.begin() + 172));
    size_t replayLength = 182;
    EXPECT_FALSE(in.UnprotectRtp(copy.data(), replayLength)) << "a replayed packet is refused";

    EXPECT_THROW(SrtpSession(SrtpSession::Direction::Inbound, key.data(), 16), std::exception);
}

std::vector<uint8_t> FromHex(const char* hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

// The engine's own AES counter mode and HMAC-SHA1 must give the bytes libsrtp2's built-in ones
// give (these were made by them), or no other SRTP peer could open the packets.
TEST(SrtpSession, PacketsAreByteForByteThoseOfTheLibrarysOwnCiphers) {
    std::array<uint8_t, 30> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    SrtpSession out(SrtpSession::Direction::Outbound, key.data(), key.size());
    SrtpSession in(SrtpSession::Direction::Inbound, key.data(), key.size());
    ASSERT_TRUE(SrtpCryptoInstalled()) << "sessions use libsrtp2's slower built-in ciphers";

    std::array<uint8_t, 12 + 160 + kSrtpOverhead> rtp{0x80, 0, 0x12, 0x34, 0, 0, 0, 160, 0xca, 0xfe, 0xba, 0xbe};
    for (size_t i = 0; i < 160; ++i) rtp[12 + i] = static_cast<uint8_t>(i);
    size_t length = 172;
    ASSERT_TRUE(out.ProtectRtp(rtp.data(), length));
    EXPECT_EQ(std::vector<uint8_t>(rtp.begin(), rtp.begin() + static_cast<long>(length)),
              FromHex("80001234000000a0cafebabeb0dd820d2749d24fbb34288f597309c3df66b20f0a709d9b7534f514dec3b9dc9e835f"
                      "9b724ff28d86349aa32ed4220ea2bd2ea897e6c069eb228eb70af72d7dc1fc7630dcff137c9ef7040be3a9fac85fa2"
                      "2894657163be1854733604e5f7c1b8faaa7ec881942d2f3594ee54a998aa1fe060a4689c0b045c7d775c9aeba6c00f"
                      "7a5359ed180b73bbf696b44617b62736670bce863860b815081342d69395b0f7b19209349816758ec4"));

    std::array<uint8_t, 32 + kSrtpOverhead> rtcp{0x81, 0xc9, 0, 7, 0xca, 0xfe, 0xba, 0xbe};
    for (size_t i = 8; i < 32; ++i) rtcp[i] = static_cast<uint8_t>(i);
    auto plainRtcp = rtcp;
    length = 32;
    ASSERT_TRUE(out.ProtectRtcp(rtcp.data(), length));
    EXPECT_EQ(std::vector<uint8_t>(rtcp.begin(), rtcp.begin() + static_cast<long>(length)),
              FromHex("81c90007cafebabe3f425576807ebac8f54fabe3e16b4cb05a2b4dc33ae5c48d80000001fe051af0dd2038ed592f"));
    ASSERT_TRUE(in.UnprotectRtcp(rtcp.data(), length));
    EXPECT_EQ(length, 32u);
    EXPECT_TRUE(std::equal(rtcp.begin(), rtcp.begin() + 32, plainRtcp.begin()));
}


// A datagram read a while after it came carries the time it reached the host, not the time it was
// read: play-out is placed by it.
// The kernel turns its receive stamps on a moment after the first socket asks for them; a datagram
// that arrives before then is stamped when it is read. The engine places such a packet as arriving
// at the read (an age of 0), the best it can know; the kernel's stamps are on within a few tries.
TEST(UdpSocket, BatchesCarryTheTimeEachDatagramArrived) {
    UdpSocket receiver("127.0.0.1", 0), sender("127.0.0.1", 0);
    receiver.EnableReceiveTimes();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(receiver.LocalPort());
    to.sin_addr = ParseIpv4("127.0.0.1");
    const uint8_t byte = 7;
    double waitedMs = 0;
    for (int attempt = 0; attempt < 20 && waitedMs < 29.0; ++attempt) {
        ASSERT_TRUE(sender.SendTo(&byte, 1, to));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        timespec before{};
        clock_gettime(CLOCK_REALTIME, &before);
        uint8_t buffer[16];
        Datagram datagram{buffer, sizeof(buffer), 0, {}, {}};
        ASSERT_EQ(receiver.ReceiveBatch(&datagram, 1), 1u);
        ASSERT_NE(datagram.received.tv_sec, 0);
        waitedMs = static_cast<double>(before.tv_sec - datagram.received.tv_sec) * 1000 +
                   static_cast<double>(before.tv_nsec - datagram.received.tv_nsec) / 1e6;
        ASSERT_LT(waitedMs, 10000.0);
    }
    EXPECT_GE(waitedMs, 29.0);
}

// The echo's place is measured from the audio: a far end of noise (the speaker) and a microphone
// that hears it `delay` samples after the reference it is given (before it, below 0), at 8 kHz,
// with the reference at the newest frame played, as the mixer takes it. Where it lies within the
// measured range it is found within two seconds; a microphone that hears something else gives no
// place. After two seconds the echo jumps, as a lost block of playback makes it, and the measure
// follows within a second.
TEST(EchoDelayEstimator, FindsTheEchoAndFollowsItWhenItJumps) {
    constexpr int kEchoRate = 8000;
    constexpr int64_t kFrame = kEchoRate / 50;
    struct Case {
        int64_t delay;       // for the first two seconds
        int64_t jumped;      // from then on
        bool heard;          // the microphone hears the speaker at all
        int64_t gain;        // the echo's level, a divisor
    };
    constexpr Case kCases[] = {
        {320, 320, true, 2}, {0, 0, true, 8}, {-192, -192, true, 2}, {4000, 4000, true, 2},
        {320, 720, true, 4}, {512, 128, true, 2}, {320, 320, false, 2},
    };
    for (const Case& c : kCases) {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 4000);
        std::vector<int16_t> played(static_cast<size_t>(kEchoRate * 4));
        for (auto& sample : played) sample = static_cast<int16_t>(std::clamp(noise(random), -32000.0, 32000.0));
        std::vector<int16_t> other(played.rbegin(), played.rend());
        EchoDelayEstimator estimator;
        estimator.Reset(kEchoRate);
        std::optional<int64_t> beforeJump, afterJump;
        for (int64_t at = 0; at + kFrame <= static_cast<int64_t>(played.size()); at += kFrame) {
            estimator.Played(&played[static_cast<size_t>(at)], kFrame, at);
            const int64_t delay = at < 2 * kEchoRate ? c.delay : c.jumped;
            std::array<int16_t, kFrame> microphone{};
            for (int64_t i = 0; i < kFrame; ++i) {
                const int64_t from = at + i - delay;
                const auto& source = c.heard ? played : other;
                if (from >= 0 && from < static_cast<int64_t>(source.size()))
                    microphone[static_cast<size_t>(i)] = static_cast<int16_t>(source[static_cast<size_t>(from)] / c.gain);
            }
            estimator.Captured(microphone.data(), kFrame, at);
            if (at == 2 * kEchoRate - kFrame) beforeJump = estimator.Delay();
            if (at == 3 * kEchoRate) afterJump = estimator.Delay();
        }
        const std::string name = std::to_string(c.delay) + " then " + std::to_string(c.jumped);
        if (!c.heard) {
            EXPECT_FALSE(beforeJump.has_value()) << name;
            EXPECT_FALSE(afterJump.has_value()) << name;
            continue;
        }
        // Measured in blocks of 4 ms (32 samples here): the place is the block's start.
        ASSERT_TRUE(beforeJump.has_value()) << name;
        ASSERT_TRUE(afterJump.has_value()) << name;
        EXPECT_NEAR(static_cast<double>(*beforeJump), static_cast<double>(c.delay), 31) << name;
        EXPECT_NEAR(static_cast<double>(*afterJump), static_cast<double>(c.jumped), 31) << name;
    }
}

}  // namespace
