// CMsgPacket: fragment sizes at the framing limits, header layouts, reassembly result codes,
// body reading and the 16-bit bounds.
#include <gtest/gtest.h>

#include <functional>

#include "messaging/msg_packet.h"
#include "tests/messaging/msg_test_util.h"

using namespace zor_test;

namespace {

// A packet for sending whose parameters take `encoded` bytes in all (0: none).
std::unique_ptr<CMsgPacket> PacketOfEncodedSize(int encoded) {
    // Each parameter costs its value plus 4 bytes of id and length, and values are capped at
    // 60000. Encoded 991 gives one parameter with a value of 987 bytes.
    auto packet = std::make_unique<CMsgPacket>(true);
    while (encoded > 0) {
        int value = std::min(encoded - 4, 60000);
        Bytes bytes(static_cast<size_t>(value), static_cast<uint8_t>(encoded));
        EXPECT_TRUE(packet->AddParam(0x0201, static_cast<uint16_t>(value), bytes.data()));
        encoded -= value + 4;
    }
    return packet;
}

std::vector<int> FragmentSizes(const CMsgPacket& packet) {
    std::vector<int> sizes;
    for (const Bytes& fragment : Fragments(packet))
        sizes.push_back(static_cast<int>(fragment.size()));
    return sizes;
}

}  // namespace

TEST(MsgPacketFraming, FragmentSizesAtTheLimits) {
    struct Case {
        bool ipkts;
        int encoded;
        std::vector<int> sizes;
    };
    // SIP fragments have a 30-byte header and carry at most 994 body bytes, and the body adds a
    // 2-byte end marker. 991 gives a body of 993 and one fragment of 1023, while 992 gives a body
    // of exactly 994, which still needs a trailing fragment of bare header. IPKTS uses a 12-byte
    // header, 800-byte pieces and no end marker, so 800 gives 812 and then 12.
    const Case cases[] = {
        {false, 0, {32}},  // a bare end marker
        {false, 991, {1023}},
        {false, 992, {1024, 30}},  // body of 994 bytes: an empty last piece
        {false, 993, {1024, 31}},
        {false, 1986, {1024, 1024, 30}},
        {true, 0, {12}},
        {true, 799, {811}},
        {true, 800, {812, 12}},
        {true, 801, {812, 13}},
        {true, 1600, {812, 812, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ipkts ? "IPKTS " : "SIP ") << c.encoded);
        auto packet = PacketOfEncodedSize(c.encoded);
        ASSERT_TRUE(c.ipkts ? packet->MakeSendBufIPKTS(7, 1, 2)
                            : packet->MakeSendBuf(1, 0, 0, 2, 3, 7, 1, 2, 4));
        EXPECT_EQ(FragmentSizes(*packet), c.sizes);
        EXPECT_TRUE(packet->m_bComplete);

        auto received = Reassemble(*packet);
        ASSERT_TRUE(received->m_bComplete);
        EXPECT_EQ(received->m_nLastResult, MSG_PARSE_ACCEPTED);
        EXPECT_EQ(received->GetParamCount(), c.encoded == 0 ? 0u : 1u);
        // m_wLength counts the received body, including the SIP end marker, which IPKTS does not
        // have.
        EXPECT_EQ(received->m_wLength, c.encoded + (c.ipkts ? 0 : 2));
    }
}

TEST(MsgPacketFraming, SipHeaderLayout) {
    CMsgPacket packet(true);
    const uint8_t value[] = {0xAB};
    ASSERT_TRUE(packet.AddParam(0x0101, 1, value));
    ASSERT_TRUE(packet.MakeSendBuf(0x01, 0x02, 0x03, 0x11223344, 0x55667788, 0x99AABBCC, 0x06, 0x07,
                                   0xDDEEFF00));
    ASSERT_EQ(packet.GetSendBufCount(), 1);
    // The fields are big-endian: the fragment length 0x25 = 37 (30 header + 5 parameter + 2 end
    // marker), the fragment number and count, arguments one to three, the fourth (self key) at
    // offset 7, the fifth, the sixth (call id) at offset 15, the ninth, a zero, the seventh and
    // eighth at offsets 24 and 25, and four zeros, before the body.
    EXPECT_EQ(ToHex(packet.GetSendBuf(1), packet.GetSendBufLen(1)),
              "0025"
              "01"
              "01"
              "01"
              "02"
              "03"
              "11223344"
              "55667788"
              "99AABBCC"
              "DDEEFF00"
              "00"
              "06"
              "07"
              "00000000"
              "0101"
              "0001"
              "AB"
              "FFFF");
}

TEST(MsgPacketFraming, IPKTSHeaderLayout) {
    CMsgPacket packet(true);
    const uint8_t value[] = {0xAB};
    ASSERT_TRUE(packet.AddParam(0x0101, 1, value));
    ASSERT_TRUE(packet.MakeSendBufIPKTS(0x99AABBCC, 0x06, 0x07));
    // IPKTS puts the call id first, then the seventh- and eighth-style code bytes, FFFF, the
    // number and count, and the 2-byte piece length, here 5; the body carries no end marker.
    EXPECT_EQ(ToHex(packet.GetSendBuf(1), packet.GetSendBufLen(1)),
              "99AABBCC"
              "06"
              "07"
              "FFFF"
              "01"
              "01"
              "0005"
              "0101"
              "0001"
              "AB");
}

TEST(MsgPacketFraming, Refusals) {
    const uint8_t value[] = {1};
    CMsgPacket receiving(false);
    // A packet made for receiving refuses every building call.
    EXPECT_FALSE(receiving.AddParam(0x0101, 1, value));
    EXPECT_FALSE(receiving.MakeSendBuf(0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(receiving.MakeSendBufIPKTS(0, 0, 0));

    CMsgPacket packet(true);
    // A null value is refused even when its length is zero.
    EXPECT_FALSE(packet.AddParam(0x0101, 0, nullptr));
    EXPECT_FALSE(packet.AddParam(0x0101, 1, nullptr));
    Bytes big(MSG_PARAM_MAX_VALUE + 1);
    EXPECT_FALSE(packet.AddParam(0x0201, static_cast<uint16_t>(big.size()), big.data()));
    EXPECT_TRUE(packet.AddParam(0x0201, 40000, big.data()));
    // The body (with its end marker) must stay within 16 bits.
    EXPECT_FALSE(packet.AddParam(0x0201, 40000, big.data()));
    // The first parameter takes 40004 bytes, and 25525 + 4 more plus the 2-byte end marker bring
    // the body to exactly 65535, so no further parameter fits, not even an empty one.
    EXPECT_TRUE(packet.AddParam(0x0201, 65535 - 40004 - 4 - 2, big.data()));
    EXPECT_FALSE(packet.AddParam(0x0101, 0, value));

    // Send buffers exist only after MakeSendBuf or MakeSendBufIPKTS.
    EXPECT_EQ(packet.GetSendBuf(1), nullptr);  // not framed yet
    EXPECT_EQ(packet.GetSendBufLen(1), 0);
    ASSERT_TRUE(packet.MakeSendBuf(0, 0, 0, 0, 0, 1, 1, 1, 0));
    // Once the packet is framed as SIP, framing it as IPKTS is refused.
    EXPECT_FALSE(packet.MakeSendBufIPKTS(1, 1, 1));
    EXPECT_EQ(packet.GetSendBufCount(), 66);
    EXPECT_EQ(packet.GetSendBuf(67), nullptr);
    EXPECT_EQ(packet.GetSendBufLen(0), 0);
    // 65535 body bytes need 66 pieces: 65 full pieces take 64610 bytes, which leaves 925 for the
    // last fragment of 925 + 30 bytes.
    EXPECT_EQ(packet.GetSendBufLen(66), 65535 % SIP_FRAME_MAX_PIECE + SIP_FRAME_HEADER_SIZE);
}

// Fragments of one SIP-framed message, and hand-made variants of them.
class SipReassembly : public testing::Test {
protected:
    // MakeSendBuf's fourth argument lands at offset 7 and the sixth at offset 15; the variants
    // below overwrite those bytes to fake another sender or message.
    static constexpr uint32_t kCallId = 0x01020304;
    static constexpr uint32_t kSelfKey = 0x0A0B0C0D;

    void SetUp() override {
        CMsgPacket packet(true);
        // 2000 + 4 + 2 = 2006 body bytes, which is two full 994-byte pieces and a third of 18.
        Bytes value(2000, 0x5A);
        packet.AddParam(0x0201, static_cast<uint16_t>(value.size()), value.data());
        packet.MakeSendBuf(1, 0, 0, kSelfKey, 0, kCallId, 3, 4, 0);
        m_fragments = Fragments(packet);
        ASSERT_EQ(m_fragments.size(), 3u);
    }

    // The fragment is copied and its bytes at offset are overwritten, so m_fragments stays intact
    // for the other cases.
    Bytes With(int index, size_t offset, const Bytes& bytes) const {
        Bytes fragment = m_fragments[static_cast<size_t>(index)];
        std::copy(bytes.begin(), bytes.end(), fragment.begin() + static_cast<long>(offset));
        return fragment;
    }

    std::vector<Bytes> m_fragments;
};

TEST_F(SipReassembly, ResultCodes) {
    struct Step {
        std::function<Bytes()> fragment;
        int result;
        bool consumed;  // remaining drops by the fragment's length
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool complete;
    };
    // f(i) yields an unchanged fragment, and other(i, at, b) yields fragment i with b written at
    // offset at; offsets 2 and 3 hold the number and count, 0 and 1 the length.
    auto f = [this](int i) { return [this, i] { return m_fragments[static_cast<size_t>(i)]; }; };
    auto other = [this](int i, size_t at, Bytes b) {
        return [this, i, at, b] { return With(i, at, b); };
    };
    // Result 1 accepts the fragment, 0 leaves it for another packet, 2 flags a new first fragment
    // while one is in progress and leaves it unconsumed, -3 consumes a fragment whose number or
    // count does not fit, and -2 rejects a malformed length. In the skipped case the packet still
    // takes f(1) and f(2) after the -3, while a continuation must match both the self key and the
    // call id.
    const Case cases[] = {
        {"in order", {{f(0), 1, true}, {f(1), 1, true}, {f(2), 1, true}}, true},
        {"first fragment to a packet in progress",
         {{f(0), 1, true}, {other(0, 15, {9}), 2, false}, {f(1), 1, true}},
         false},
        {"skipped number",
         {{f(0), 1, true}, {f(2), -3, true}, {f(1), 1, true}, {f(2), 1, true}},
         true},
        {"same CallID, other SelfKey", {{f(0), 1, true}, {other(1, 7, {9}), 0, false}}, false},
        {"other CallID", {{f(0), 1, true}, {other(1, 15, {9}), 0, false}}, false},
        {"other count", {{f(0), 1, true}, {other(1, 3, {4}), -3, true}}, false},
        {"number above count", {{other(0, 2, {4}), -3, true}}, false},
        {"continuation without a first fragment", {{f(1), 0, false}}, false},
        {"length field above the bytes", {{other(0, 0, {0x05, 0x00}), -2, false}}, false},
        {"length field below the header", {{other(0, 0, {0x00, 0x1D}), -2, false}}, false},
        {"fewer bytes than a header", {{[] { return Bytes(26, 0); }, -2, false}}, false},
        {"complete packet takes nothing",
         {{f(0), 1, true}, {f(1), 1, true}, {f(2), 1, true}, {f(0), 0, false}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgPacket packet(false);
        for (const Step& step : c.steps) {
            Bytes fragment = step.fragment();
            Bytes body = fragment;
            // The three extra bytes check that a parse consumes only the fragment's declared
            // length, leaving exactly 3 in remaining.
            body.insert(body.end(), {1, 2, 3});  // bytes of a next fragment
            // A parse always writes remaining here, so the sentinel -1 is overwritten in every
            // step.
            int remaining = -1;
            EXPECT_EQ(packet.ParseRcvBuf(body.data(), static_cast<int>(body.size()), &remaining),
                      step.result);
            EXPECT_EQ(remaining, step.consumed ? 3 : static_cast<int>(body.size()));
        }
        EXPECT_EQ(packet.m_bComplete, c.complete);
        if (c.complete) {
            int length = 0;
            ASSERT_NE(packet.GetParam(0x0201, &length), nullptr);
            EXPECT_EQ(length, 2000);
            EXPECT_EQ(packet.m_dwCallID, kCallId);
            EXPECT_EQ(packet.m_dwSelfKey, kSelfKey);
            // The function code is built from MakeSendBuf's seventh and eighth arguments, 3 and 4.
            EXPECT_EQ(packet.m_wFCode, 0x0304);
        }
    }
}

TEST_F(SipReassembly, FramingIsFixedByTheFirstOperation) {
    CMsgPacket packet(false);
    // Even an empty IPKTS parse fixes the framing, so a later SIP parse is refused and leaves
    // remaining untouched.
    EXPECT_EQ(packet.ParseRcvBufIPKTS(nullptr, 0), MSG_PARSE_SHORT);
    int remaining = -1;
    EXPECT_EQ(packet.ParseRcvBuf(m_fragments[0].data(), 10, &remaining), MSG_PARSE_OTHER_FRAMING);
    EXPECT_EQ(remaining, -1);

    CMsgPacket built(true);
    ASSERT_TRUE(built.MakeSendBufIPKTS(1, 1, 1));
    EXPECT_EQ(built.ParseRcvBuf(m_fragments[0].data(), 10, &remaining), MSG_PARSE_OTHER_FRAMING);
}

namespace {

// The template holds the call id, function code 0x0102, FFFF, number, count and piece length. Only
// the top and bottom bytes of callId are written, enough for the small ids used here, and declared
// overrides the length to fake a bad one.
Bytes IpktsFragment(uint32_t callId, int number, int count, const Bytes& piece, int declared = -1) {
    Bytes out = FromHex("00000000 0102 FFFF 00 00 0000");
    out[0] = static_cast<uint8_t>(callId >> 24);
    out[3] = static_cast<uint8_t>(callId);
    out[8] = static_cast<uint8_t>(number);
    out[9] = static_cast<uint8_t>(count);
    int length = declared < 0 ? static_cast<int>(piece.size()) : declared;
    out[10] = static_cast<uint8_t>(length >> 8);
    out[11] = static_cast<uint8_t>(length);
    out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

}  // namespace

TEST(IpktsReassembly, ResultCodes) {
    const Bytes param = FromHex("0101 0001 2A");
    struct Case {
        const char* name;
        std::vector<Bytes> fragments;
        std::vector<int> results;
        bool complete;
    };
    // A single fragment completes the packet when its number is 0, its count is 0 or 1, or its
    // number equals its count.
    const Case cases[] = {
        {"number 0 is whole", {IpktsFragment(5, 0, 3, param)}, {1}, true},
        {"count 0 is whole", {IpktsFragment(5, 0, 0, param)}, {1}, true},
        {"count 1 is whole", {IpktsFragment(5, 1, 1, param)}, {1}, true},
        {"255 of 255 is whole", {IpktsFragment(5, 255, 255, param)}, {1}, true},
        {"in order",
         {IpktsFragment(5, 1, 2, FromHex("0101 00")), IpktsFragment(5, 2, 2, FromHex("01 2A"))},
         {1, 1},
         true},
        {"first fragment to a packet in progress",
         {IpktsFragment(5, 1, 2, FromHex("0101")), IpktsFragment(6, 1, 2, param)},
         {1, 2},
         false},
        {"skipped number",
         {IpktsFragment(5, 1, 3, FromHex("0101")), IpktsFragment(5, 3, 3, param)},
         {1, -3},
         false},
        {"other CallID",
         {IpktsFragment(5, 1, 2, FromHex("0101")), IpktsFragment(6, 2, 2, param)},
         {1, 0},
         false},
        {"other count",
         {IpktsFragment(5, 1, 2, FromHex("0101")), IpktsFragment(5, 2, 3, param)},
         {1, -3},
         false},
        {"number above count", {IpktsFragment(5, 3, 2, param)}, {-3}, false},
        {"piece longer than the bytes", {IpktsFragment(5, 1, 1, param, 6)}, {-2}, false},
        {"shorter than a header", {FromHex("00000005 0102 FFFF 01")}, {-2}, false},
        {"complete packet takes nothing",
         {IpktsFragment(5, 1, 1, param), IpktsFragment(5, 1, 1, param)},
         {1, 0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMsgPacket packet(false);
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            // Exactly the fragment's bytes: a short one must not be read beyond its end.
            Bytes exact = c.fragments[i];
            EXPECT_EQ(packet.ParseRcvBufIPKTS(exact.data(), static_cast<int>(exact.size())),
                      c.results[i]);
        }
        EXPECT_EQ(packet.m_bComplete, c.complete);
        if (c.complete) {
            int length = 0;
            const uint8_t* value = packet.GetParam(0x0101, &length);
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value[0], 0x2A);
            EXPECT_EQ(packet.m_wFCode, 0x0102);
            EXPECT_EQ(packet.m_dwCallID, 5u);
        }
    }
}

TEST(MsgPacketBounds, MessagesBeyondSixteenBitsAreDropped) {
    // SIP: 70 fragments of 994-byte pieces; the 66th would take the body past 65535 bytes.
    Bytes fragment(SIP_FRAME_MAX_SIZE, 0x11);
    fragment[0] = 0x04;
    fragment[1] = 0x00;
    fragment[3] = 70;
    CMsgPacket sip(false);
    int lastResult = 0;
    int n = 1;
    for (; n <= 70; ++n) {
        fragment[2] = static_cast<uint8_t>(n);
        int remaining = 0;
        lastResult =
            sip.ParseRcvBuf(fragment.data(), static_cast<int>(fragment.size()), &remaining);
        if (lastResult != MSG_PARSE_ACCEPTED) break;
    }
    EXPECT_EQ(n, 66);
    EXPECT_EQ(lastResult, MSG_PARSE_OUT_OF_ORDER);
    EXPECT_FALSE(sip.InAssembly());
    EXPECT_FALSE(sip.m_bComplete);

    // IPKTS: 800-byte pieces; the 82nd would pass 65535.
    CMsgPacket ipkts(false);
    // Eighty-one pieces of 800 make 64800 bytes, and the 82nd would reach 65600, past 65535.
    Bytes piece(IPKTS_FRAME_MAX_PIECE, 0x22);
    for (n = 1; n <= 90; ++n) {
        Bytes frame = IpktsFragment(9, n, 90, piece);
        lastResult = ipkts.ParseRcvBufIPKTS(frame.data(), static_cast<int>(frame.size()));
        if (lastResult != MSG_PARSE_ACCEPTED) break;
    }
    EXPECT_EQ(n, 82);
    EXPECT_EQ(lastResult, MSG_PARSE_OUT_OF_ORDER);
    EXPECT_FALSE(ipkts.InAssembly());
}

TEST(MsgPacketBody, ParametersAndCursor) {
    struct Case {
        const char* name;
        const char* body;
        std::vector<uint16_t> ids;
    };
    // Walking stops at a value that runs past the body, at the FFFF end marker, or when fewer than
    // 4 bytes remain for an id and length.
    const Case cases[] = {
        {"two parameters", "0101 0001 05 0202 0002 4142", {0x0101, 0x0202}},
        {"last one cut short", "0101 0001 05 0202 0005 4142", {0x0101}},
        {"bytes after the end marker", "0101 0001 05 FFFF 0303 0001 07", {0x0101}},
        {"three bytes left", "0101 0001 05 0303 00", {0x0101}},
        {"empty value", "0101 0000", {0x0101}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes piece = FromHex(c.body);
        Bytes frame = IpktsFragment(1, 1, 1, piece);
        CMsgPacket packet(false);
        ASSERT_EQ(packet.ParseRcvBufIPKTS(frame.data(), static_cast<int>(frame.size())), 1);
        std::vector<uint16_t> ids;
        uint16_t id = 0, length = 0;
        for (const uint8_t* v = packet.GetFirstParam(&id, &length); v != nullptr;
             v = packet.GetNextParam(&id, &length)) {
            ids.push_back(id);
            // Copied values are followed by two zero bytes, which also holds for an empty value.
            EXPECT_EQ(v[length], 0);  // two zero bytes follow every copied value
            EXPECT_EQ(v[length + 1], 0);
        }
        EXPECT_EQ(ids, c.ids);
        // When the walk ends, the id and length are zeroed.
        EXPECT_EQ(id, 0);
        EXPECT_EQ(length, 0);
    }
}

TEST(MsgPacketBody, AccessorsOfRepeatedParameters) {
    Bytes frame = IpktsFragment(1, 1, 1, FromHex("0101 0001 05 0101 0001 07"));
    CMsgPacket packet(false);
    uint16_t id = 1, length = 1;
    // GetNextParam needs a preceding GetFirstParam even after the body has been parsed, so it
    // returns nullptr at both points.
    EXPECT_EQ(packet.GetNextParam(&id, &length), nullptr);   // without GetFirstParam
    EXPECT_EQ(packet.GetFirstParam(&id, &length), nullptr);  // no parameters yet
    ASSERT_EQ(packet.ParseRcvBufIPKTS(frame.data(), static_cast<int>(frame.size())), 1);
    EXPECT_EQ(packet.GetNextParam(&id, &length), nullptr);
    int size = 0;
    // With a repeated id, GetParam returns the first occurrence (5, not 7).
    EXPECT_EQ(*packet.GetParam(0x0101, &size), 5);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(packet.GetParam(0x0202, &size), nullptr);

    // Built parameters keep only their encoded bytes.
    CMsgPacket built(true);
    const uint8_t value[] = {9};
    built.AddParam(0x0101, 1, value);
    EXPECT_EQ(built.GetParam(0x0101, &size), nullptr);
}

TEST(MsgParam, ParseWithoutCopyPointsIntoTheData) {
    const Bytes data = FromHex("0A0B 0002 C1C2 FFFF");
    CMsgParam param;
    int remaining = 0;
    const uint8_t* next =
        param.Parse(data.data(), static_cast<int>(data.size()), &remaining, false);
    // Without copying, the value points into data just past its 4-byte id and length, and the 2
    // bytes after the value remain.
    EXPECT_EQ(param.Value(), data.data() + 4);
    EXPECT_EQ(next, data.data() + 6);
    EXPECT_EQ(remaining, 2);
    // A parameter that already holds a value refuses a second Parse.
    EXPECT_EQ(param.Parse(data.data(), 8, &remaining, true), nullptr);  // already holds one
    CMsgParam end;
    // The FFFF end marker parses to no parameter and leaves the object unparsed, and BuildEnd
    // succeeds only once, encoding just FFFF.
    EXPECT_EQ(end.Parse(next, 2, &remaining, true), nullptr);
    EXPECT_FALSE(end.IsParsed());
    EXPECT_TRUE(end.BuildEnd());
    EXPECT_FALSE(end.BuildEnd());
    EXPECT_EQ(ToHex(end.Encoded().data(), end.Encoded().size()), "FFFF");
}
