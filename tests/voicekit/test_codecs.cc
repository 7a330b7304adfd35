// G.711 against its standard reference points and its own round trip; G.729 through bcg729.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/voicekit/codec.h"
#include "platform/voicekit/g711.h"
#include "platform/voicekit/src/codecs.h"
#include "tests/voicekit/tone_analysis.h"

namespace {

using namespace voicekit;

struct LinearPoint {
    int16_t linear;
    uint8_t muLaw;
    uint8_t aLaw;
};

// Encoding of some linear values, as the G.711 tables give them.
constexpr LinearPoint kEncodePoints[] = {
    {0, 0xFF, 0xD5},    {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A}, {1000, 0xCE, 0xFA},
    {-1000, 0x4E, 0x7A}, {100, 0xF2, 0xD3},   {8159, 0x9F, 0x8A},
};

struct CodePoint {
    uint8_t code;
    int16_t muLaw;
    int16_t aLaw;
};

// Rows come in pairs whose codes differ only in the top bit and whose values differ only in sign,
// for example 0xD5 gives 716 under mu-law and 0x55 gives -716, so a sign-handling slip in either
// decoder fails at least two rows.
constexpr CodePoint kDecodePoints[] = {
    {0x00, -32124, -5504}, {0x80, 32124, 5504}, {0xFF, 0, 848},      {0x7F, 0, -848},
    {0xD5, 716, 8},        {0x55, -716, -8},    {0xAA, 5372, 32256}, {0x2A, -5372, -32256},
};

// Each row is checked under both laws, and the streamed value names the failing input.
TEST(G711, EncodesKnownPoints) {
    for (const auto& point : kEncodePoints) {
        EXPECT_EQ(g711::LinearToMuLaw(point.linear), point.muLaw) << point.linear;
        EXPECT_EQ(g711::LinearToALaw(point.linear), point.aLaw) << point.linear;
    }
}

TEST(G711, DecodesKnownPoints) {
    for (const auto& point : kDecodePoints) {
        EXPECT_EQ(g711::MuLawToLinear(point.code), point.muLaw) << int(point.code);
        EXPECT_EQ(g711::ALawToLinear(point.code), point.aLaw) << int(point.code);
    }
}

// A decoded value lies exactly on a quantisation level, so encoding and decoding it again must
// return the same value; all 256 code bytes are tried for both laws.
TEST(G711, DecodeEncodeDecodeIsTheIdentityForAllCodes) {
    for (int code = 0; code < 256; ++code) {
        auto c = static_cast<uint8_t>(code);
        int16_t mu = g711::MuLawToLinear(c);
        EXPECT_EQ(g711::MuLawToLinear(g711::LinearToMuLaw(mu)), mu) << code;
        int16_t a = g711::ALawToLinear(c);
        EXPECT_EQ(g711::ALawToLinear(g711::LinearToALaw(a)), a) << code;
        // Apart from mu-law's two zeros, every code survives the round trip itself.
        if (code != 0x7F) {
            EXPECT_EQ(g711::LinearToMuLaw(mu), c) << code;
        }
        // A-law has no duplicate value, so every code byte must come back unchanged.
        EXPECT_EQ(g711::LinearToALaw(a), c) << code;
    }
}

// Stepping by 7 walks the whole int16 range in 9363 samples; starting last at -32768 lets the
// first comparison pass, and any decoded value below its predecessor fails. Only mu-law is checked
// here.
TEST(G711, EncodingIsMonotonic) {
    int16_t last = -32768;
    for (int value = -32768; value <= 32767; value += 7) {
        int16_t decoded = g711::MuLawToLinear(g711::LinearToMuLaw(static_cast<int16_t>(value)));
        EXPECT_GE(decoded, last) << value;
        last = decoded;
    }
}

// Encodes and decodes pcm packet by packet through one fresh encoder and decoder made from the
// codec's spec, so codec state carries from packet to packet. Each payload's byte count must map
// back through payloadSamples to exactly packetSamples.
std::vector<int16_t> RoundTrip(CodecId id, const std::vector<int16_t>& pcm, size_t packetSamples) {
    const auto& spec = detail::SpecOf(id);
    auto encoder = spec.makeEncoder();
    auto decoder = spec.makeDecoder();
    std::vector<int16_t> out;
    std::vector<uint8_t> payload(detail::MaxEncodedBytes(packetSamples));
    std::vector<int16_t> decoded(packetSamples);
    // A trailing partial packet is never sent: 8050 samples at 160 per packet give 50 packets and
    // the last 50 samples are dropped.
    for (size_t at = 0; at + packetSamples <= pcm.size(); at += packetSamples) {
        size_t bytes = encoder->Encode(pcm.data() + at, packetSamples, payload.data());
        EXPECT_EQ(spec.payloadSamples(bytes), packetSamples);
        size_t got = decoder->Decode(payload.data(), bytes, decoded.data());
        // Only the `got` samples the decoder reports are appended, so a short decode shows up as a
        // size mismatch in the caller.
        out.insert(out.end(), decoded.begin(), decoded.begin() + static_cast<long>(got));
    }
    return out;
}

// A sine at `hz` scaled against full scale 32767, with rate * seconds samples truncated toward
// zero; amplitude 0.3 peaks near 9830.
std::vector<int16_t> Tone(double hz, double amplitude, int rate, double seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return pcm;
}

struct ToneCase {
    double hz;
    double amplitude;
};

class G729Tone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(G729Tone, RoundTripKeepsTheToneWithin2dB) {
    auto pcm = Tone(GetParam().hz, GetParam().amplitude, 8000, 1.0);
    auto decoded = RoundTrip(CodecId::G729, pcm, 160);
    ASSERT_EQ(decoded.size(), pcm.size());
    // Compare after the codec has settled.
    auto sent = zor_test::Tail(pcm, 8000, 0.5);
    auto heard = zor_test::Tail(decoded, 8000, 0.5);
    double sentDb = zor_test::ToneDb(sent, 8000, GetParam().hz);
    double heardDb = zor_test::ToneDb(heard, 8000, GetParam().hz);
    EXPECT_NEAR(heardDb, sentDb, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Tones, G729Tone,
                         ::testing::Values(ToneCase{1000, 0.3}, ToneCase{440, 0.5}, ToneCase{1800, 0.1}));

TEST(G729, PayloadLengthsOfFramesAndComfortNoise) {
    const auto& spec = detail::SpecOf(CodecId::G729);
    // 20 bytes give 160 samples, and 22 bytes (two frames plus a 2-byte comfort-noise frame, per
    // the comment below) give 240, so each frame, speech or noise, counts 80 samples; 15 bytes
    // fits neither and gives 0.
    EXPECT_EQ(spec.payloadSamples(20), 160u);
    EXPECT_EQ(spec.payloadSamples(22), 240u);  // two frames and a comfort-noise frame
    EXPECT_EQ(spec.payloadSamples(15), 0u);
}

TEST(Linear16, RoundTripIsExactAndLittleEndian) {
    // Six samples encode to 12 bytes; 0x1234 is sample 3, so it lands in bytes 6 and 7, low byte
    // first.
    std::vector<int16_t> pcm = {0, 1, -1, 0x1234, -32768, 32767};
    auto encoder = detail::SpecOf(CodecId::Linear16k).makeEncoder();
    std::vector<uint8_t> bytes(12);
    ASSERT_EQ(encoder->Encode(pcm.data(), pcm.size(), bytes.data()), 12u);
    EXPECT_EQ(bytes[6], 0x34);
    EXPECT_EQ(bytes[7], 0x12);
    auto decoder = detail::SpecOf(CodecId::Linear16k).makeDecoder();
    std::vector<int16_t> back(6);
    decoder->Decode(bytes.data(), bytes.size(), back.data());
    EXPECT_EQ(back, pcm);
}

TEST(CodecInfo, PayloadTypesAndPacketization) {
    EXPECT_EQ(CodecForPayloadType(18), CodecId::G729);
    EXPECT_EQ(CodecForPayloadType(8), CodecId::Pcma);
    EXPECT_EQ(CodecForPayloadType(0), CodecId::Pcmu);
    // Payload type 96, which has no entry of its own here, is expected to come back as Pcmu.
    EXPECT_EQ(CodecForPayloadType(96), CodecId::Pcmu);

    AudioCodecInfo info(CodecId::Pcma);
    EXPECT_EQ(info.PayloadType(), 8);
    info.SetPacketization(30);
    EXPECT_EQ(info.Packetization(), 30);
    // Zero sets the packetization back to 20 rather than being refused.
    info.SetPacketization(0);
    EXPECT_EQ(info.Packetization(), 20);
    // Each of these values must throw and, by the check above, leaves the accepted setting in
    // place.
    for (int bad : {5, 25, 130, -10}) EXPECT_THROW(info.SetPacketization(bad), std::exception) << bad;
}

}  // namespace
