// CIPKTSPacket: the header and extras of built messages, the page's values object, ZOR fragments
// in 0xC7, decoding of received bodies (bounded by the bytes received), 0xD7 and the JSON text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipkts/interface/ipkts_packet.h"
#include "tests/ipkts_model/element_list.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes the element model writes for one element of a message type.
Bytes ElementBytes(uint8_t msgType, uint8_t id, const std::wstring& text) {
    IEValueSettings settings;
    settings.nMsgType = msgType;
    CIEValue element(settings);
    element.SetText(id, text);
    // The null-buffer call is used to learn the encoded size, so the second call writes into a
    // buffer of exactly that size.
    uint16_t length = 0;
    element.EncodeForMessage(nullptr, length);
    Bytes bytes(length);
    element.EncodeForMessage(bytes.data(), length);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The slot becomes the fifth header byte and n picks the fragment, counted from 1. A refused call
// records a failure but still returns out.
Bytes Fragment(const CIPKTSPacket& packet, uint8_t slot, int n = 1) {
    Bytes out;
    EXPECT_TRUE(packet.GetFragment(slot, out, n));
    return out;
}

// The JSON of a message of which `received` bytes arrived (all when 0); bytes after those stay in
// the same buffer, so that a decoder reading past them shows it in the result.
std::wstring JsonOf(const Bytes& message, size_t received = 0) {
    CIPKTSPacket packet;
    packet.Decode(message.data(), received != 0 ? received : message.size());
    std::wstring json;
    packet.ToJson(json);
    return json;
}

}  // namespace

// Each expected message is a nine-byte header followed by the body. The header holds the call id
// big-endian, the slot 0x33, the byte 2, the type and the body length big-endian. A 10-byte body,
// as in "slot and slave call id", ends the header with 00 0A.
TEST(IPKTSPacketBuild, HeaderAndExtras) {
    struct Case {
        const char* name;
        uint32_t callId;
        uint16_t slotId;
        bool slave;
        uint8_t msgType;
        std::wstring values;
        Bytes body;  // after the header
    };
    const Bytes e21 = ElementBytes(0x10, 0x21, L"abc");
    // In these cases the slot element 0x48 appears only for a nonzero slot id, and the call id
    // element 0x60 only for a slave with a nonzero call id. Type 0xA0 takes its values as one
    // number, written as element 0x91.
    const Case cases[] = {
        {"bare", 0x01020304, 0, false, 0x10, L"", {}},
        {"slot element", 0x01020304, 0x0506, false, 0x10, L"", {0x48, 2, 5, 6}},
        {"slot and slave call id", 0x01020304, 0x0506, true, 0x10, L"",
         {0x48, 2, 5, 6, 0x60, 4, 1, 2, 3, 4}},
        {"slave without call id", 0, 0, true, 0x10, L"", {}},
        {"command", 7, 0, false, 0xA0, L"5", {0x91, 5}},
        {"elements after slot, call id last", 9, 1, true, 0x10, L"{\"21\":\"abc\"}",
         Concat({{0x48, 2, 0, 1}, e21, {0x60, 4, 0, 0, 0, 9}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIPKTSPacket packet;
        packet.m_bIsSlave = c.slave;
        // The address and port given here appear nowhere in the expected bytes.
        ASSERT_TRUE(packet.BuildFromJson(c.callId, c.slotId, L"10.0.0.1", 5588, c.msgType, c.values));
        const Bytes message = Fragment(packet, 0x33);
        Bytes header = {static_cast<uint8_t>(c.callId >> 24), static_cast<uint8_t>(c.callId >> 16),
                        static_cast<uint8_t>(c.callId >> 8), static_cast<uint8_t>(c.callId), 0x33, 2,
                        c.msgType, static_cast<uint8_t>(c.body.size() >> 8),
                        static_cast<uint8_t>(c.body.size())};
        EXPECT_EQ(message, Concat({header, c.body}));
    }
}

// A key is a hex id, bare or after x, and an e key has two more digits before the id. The body is
// grouped by ascending id whatever the key order, while the 0x10 elements keep the order given. So
// e0210 leads and GetIEText returns its text. An array keeps its inner text and an unquoted number
// keeps its digits.
TEST(IPKTSPacketBuild, KeysNameElementsInTheOrderGiven) {
    CIPKTSPacket packet;
    ASSERT_TRUE(packet.BuildFromJson(
        0, 0, L"", 0, 0x10,
        L"{ \"x21\" : \"c\", \"e0210\": \"5678\",\"10\":\"1234\", \"x10\": [a, b] , \"11\": 42 }"));
    std::wstring text;
    ASSERT_TRUE(packet.GetIEText(0x10, text));
    EXPECT_EQ(text, L"5678");
    ASSERT_TRUE(packet.GetIEText(0x11, text));
    EXPECT_EQ(text, L"42");
    const Bytes message = Fragment(packet, 0);
    const Bytes body(message.begin() + 9, message.end());
    EXPECT_EQ(body, Concat({ElementBytes(0x10, 0x10, L"5678"), ElementBytes(0x10, 0x10, L"1234"),
                            ElementBytes(0x10, 0x10, L"a, b"), ElementBytes(0x10, 0x11, L"42"),
                            ElementBytes(0x10, 0x21, L"c")}));
}

// An escaped quote inside a value becomes a plain quote, and a comma there does not end the value.
TEST(IPKTSPacketBuild, EscapedTextsAndRefusals) {
    CIPKTSPacket escaped;
    ASSERT_TRUE(escaped.BuildFromJson(0, 0, L"", 0, 0x10, L"{\"x2E\":\"say \\\"hi\\\", ok\"}"));
    std::wstring text;
    ASSERT_TRUE(escaped.GetIEText(0x2E, text));
    EXPECT_EQ(text, L"say \"hi\", ok");

    // Refused in turn: a key that is not hex, an x with no digits, no closing brace and no colon.
    // For type 0xA0, a number above 255 or a value that is no number is also refused.
    const struct {
        uint8_t msgType;
        const wchar_t* values;
    } refused[] = {
        {0x10, L"{\"zz\":\"1\"}"}, {0x10, L"{\"x\":\"1\"}"},   {0x10, L"{\"10\":\"1\""},
        {0x10, L"{\"10\" \"1\"}"}, {0xA0, L"256"},             {0xA0, L"x"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << std::string(c.values, c.values + wcslen(c.values)));
        CIPKTSPacket packet;
        EXPECT_FALSE(packet.BuildFromJson(0, 0, L"", 0, c.msgType, c.values));
    }

    // A second BuildFromJson on a built packet is refused, and an unbuilt packet has no fragment
    // to give.
    CIPKTSPacket used;
    ASSERT_TRUE(used.BuildFromJson(0, 0, L"", 0, 0x10, L""));
    EXPECT_FALSE(used.BuildFromJson(0, 0, L"", 0, 0x10, L""));
    CIPKTSPacket never;
    Bytes out;
    EXPECT_FALSE(never.GetFragment(0, out, 1));
}

// The 1500-byte parameter makes two send buffers. Each becomes a 0xC7 fragment whose length field
// counts four bytes ahead of the piece, so the field reads piece + 4 and the message is 9 + 4 +
// piece bytes.
TEST(IPKTSPacketBuild, ZorFragmentsEachGetTheirOwnHeader) {
    auto zor = std::make_unique<CMsgPacket>(true);
    const Bytes value(1500, 0x5A);
    ASSERT_TRUE(zor->AddParam(0x0201, static_cast<uint16_t>(value.size()), value.data()));
    ASSERT_TRUE(zor->MakeSendBufIPKTS(7, 1, 2));
    ASSERT_EQ(zor->GetSendBufCount(), 2);
    // The raw pointer lets the send buffers be read after ownership moves into the packet.
    const CMsgPacket* framed = zor.get();
    CIPKTSPacket packet;
    EXPECT_FALSE(packet.BuildFromMsgPacket(1, 2, L"", 0, nullptr));
    ASSERT_TRUE(packet.BuildFromMsgPacket(0x0A0B0C0D, 3, L"10.0.0.1", 5588, std::move(zor)));
    ASSERT_EQ(packet.GetFragmentCount(), 2);
    for (int n = 1; n <= 2; ++n) {
        const Bytes message = Fragment(packet, 4, n);
        const uint16_t piece = framed->GetSendBufLen(n);
        ASSERT_EQ(message.size(), 9u + 4 + piece);
        EXPECT_EQ(Bytes(message.begin(), message.begin() + 9),
                  (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 4, 2, 0xC7, static_cast<uint8_t>((piece + 4) >> 8),
                         static_cast<uint8_t>(piece + 4)}));
        // The four bytes between the header and the piece are not compared.
        EXPECT_EQ(Bytes(message.begin() + 13, message.end()),
                  Bytes(framed->GetSendBuf(n), framed->GetSendBuf(n) + piece));
    }
}

// Messages start at the type byte. Members are grouped by ascending id, so 0x2E leads although
// 0x37 arrives first, and its second occurrence is named e012E. Reading stops at the smaller of
// the length field and the bytes received, and at any element running past that end.
TEST(IPKTSPacketDecode, BodiesToJson) {
    const Bytes e21 = ElementBytes(0x10, 0x37, L"c");
    const Bytes beyond = ElementBytes(0x10, 0x2E, L"beyond");
    const struct {
        const char* name;
        Bytes message;  // from the type byte on
        std::wstring json;
        size_t received = 0;
    } cases[] = {
        {"empty", {0x10, 0, 0}, L"{ }"},
        {"occurrences and order", Concat({{0x10, 0, 9}, ElementBytes(0x10, 0x37, L"c"),
                                          ElementBytes(0x10, 0x2E, L"a"), ElementBytes(0x10, 0x2E, L"b")}),
         L"{ \"x2E\":\"a\", \"e012E\":\"b\", \"x37\":\"c\"}"},
        {"length field beyond the bytes received", Concat({{0x10, 0xFF, 0xFF}, e21, beyond}),
         L"{ \"x37\":\"c\"}", 3 + e21.size()},
        {"length field shorter than the bytes: the rest is ignored", Concat({{0x10, 0, 3}, e21, e21}),
         L"{ \"x37\":\"c\"}"},
        {"element past the end ends the list", Concat({{0x10, 0, 8}, e21, {0x37, 9, 'x', 'y', 'z'}}),
         L"{ \"x37\":\"c\"}"},
        {"server text is escaped", Concat({{0x10, 0, 5}, ElementBytes(0x10, 0x2E, L"\"}\\")}),
         L"{ \"x2E\":\"\\\"}\\\\\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonOf(c.message, c.received), c.json);
    }
}

// Under 0xB2 the length counts four skipped bytes before the elements, here 10 + 4 = 14. Those
// bytes hold 0x37, so reading them as elements would change the result. The expectation must not
// be empty, or a decoder that read nothing would pass.
TEST(IPKTSPacketDecode, LongLengthMessageSkipsFourBytes) {
    const Bytes elements = {0x2E, 0, 1, 'd', 0x37, 0, 3, 'a', 'b', 'c'};
    IEValueSettings settings;
    settings.nMsgType = 0xB2;
    const std::wstring expected = ipkts_test::BodyToJson(ipkts_test::DecodeBody(settings, elements));
    ASSERT_NE(expected, L"{ }");
    const uint16_t length = static_cast<uint16_t>(elements.size() + 4);
    const Bytes message = Concat({{0xB2, static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length), 0x37, 0x37, 0x37, 0x37},
                                  elements});
    EXPECT_EQ(JsonOf(message), expected);
}

// Fewer than the three header bytes are refused, as is a 0xB2 body with three bytes after the
// header, short of the four it skips. A refused decode does not use packet up, but after a success
// a second decode is refused.
TEST(IPKTSPacketDecode, ShortBodiesAndSecondDecodeAreRefused) {
    CIPKTSPacket packet;
    const Bytes tooShort = {0x10, 0};
    EXPECT_FALSE(packet.Decode(tooShort.data(), tooShort.size()));
    const Bytes shortLong = {0xB2, 0, 3, 1, 2, 3};
    CIPKTSPacket longPacket;
    EXPECT_FALSE(longPacket.Decode(shortLong.data(), shortLong.size()));
    const Bytes ok = {0x10, 0, 0};
    ASSERT_TRUE(packet.Decode(ok.data(), ok.size()));
    EXPECT_FALSE(packet.Decode(ok.data(), ok.size()));
}

// Type 0xD7 carries one whole ZOR send buffer after its length. It is decoded into a message
// object marked as having come through IPKTS.
TEST(IPKTSPacketDecode, EmbeddedZorMessage) {
    CMsgPacket sent(true);
    const uint8_t value[] = {'h', 'i'};
    ASSERT_TRUE(sent.AddParam(0x0201, 2, value));
    ASSERT_TRUE(sent.MakeSendBufIPKTS(7, 1, 2));
    ASSERT_EQ(sent.GetSendBufCount(), 1);
    const uint16_t length = sent.GetSendBufLen(1);
    Bytes message = {0xD7, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    message.insert(message.end(), sent.GetSendBuf(1), sent.GetSendBuf(1) + length);

    CIPKTSPacket packet;
    ASSERT_TRUE(packet.Decode(message.data(), message.size()));
    ASSERT_NE(packet.GetMsgPacket(), nullptr);
    EXPECT_TRUE(packet.GetMsgPacket()->m_bViaIPKTS);

    message.resize(message.size() - 3);  // a cut fragment is not a packet
    CIPKTSPacket cut;
    // The length field still counts the full buffer, so the decode fails and leaves no message
    // object.
    EXPECT_FALSE(cut.Decode(message.data(), message.size()));
    EXPECT_EQ(cut.GetMsgPacket(), nullptr);
}

// A bare list has no header. The bytes 15 D4 of 0x07 read as 0x15D4 = 5588, and 0x05 claims 9
// bytes with only one left.
TEST(IPKTSPacketDecode, BareListOfTheStack) {
    const Bytes list = {0x00, 1, 9, 0x02, 4, 127, 0, 0, 1, 0x07, 2, 0x15, 0xD4, 0x05, 9, 1};
    CIPKTSPacket packet;
    ASSERT_TRUE(packet.DecodeIEs(list.data(), static_cast<uint16_t>(list.size())));
    std::wstring text;
    ASSERT_TRUE(packet.GetIEText(0x02, text));
    EXPECT_EQ(text, L"127.0.0.1");
    ASSERT_TRUE(packet.GetIEText(0x07, text));
    EXPECT_EQ(text, L"5588");
    EXPECT_FALSE(packet.GetIEText(0x05, text));  // its value does not fit
}

// Removing 0x07 and adding it again gives the new text; removing it once more leaves nothing to
// find.
TEST(IPKTSPacketElements, AddReplaceRemove) {
    CIPKTSPacket packet;
    ASSERT_TRUE(packet.BuildFromJson(0, 0, L"", 0, 1, L"{\"07\":\"1\"}"));
    packet.RemoveIE(0x07);
    packet.AddIE(0x07, L"5588");
    std::wstring text;
    ASSERT_TRUE(packet.GetIEText(0x07, text));
    EXPECT_EQ(text, L"5588");
    packet.RemoveIE(0x07);
    EXPECT_FALSE(packet.GetIEText(0x07, text));
}
