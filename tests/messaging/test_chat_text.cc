// The packed chat text: round trips, its wire form against the shared table, and refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "core/wire_constants.h"
#include "tests/messaging/zor_test_fixture.h"

using namespace zor_test;

namespace {

// ZorFixture supplies RoundTrip, SentHex, ValueOf, m_reader and m_strBuildError, which
// ChatParameterByPath uses.
class ChatText : public ZorFixture {};

// Each copy is followed by i % 97 in decimal, so the text varies a little but still compresses
// well; Repeat(L"ab", 2) gives L"ab0ab1".
std::wstring Repeat(const std::wstring& piece, size_t times) {
    std::wstring out;
    for (size_t i = 0; i < times; ++i) out += piece + std::to_wstring(i % 97);
    return out;
}

// The fixed seed gives the same text on every run, and uniformly random characters leave zlib
// little to squeeze, which pushes the packed form past 16 bits; skipping quote and backslash keeps
// the text embeddable in the JSON at the end.
std::wstring Incompressible(size_t length) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> printable(0x23, 0x5B);  // no quote, no backslash
    std::wstring out;
    for (size_t i = 0; i < length; ++i) out += static_cast<wchar_t>(printable(random));
    return out;
}

// The size is narrowed to uint16_t, so callers only pass packed forms under 65536 bytes.
bool Decode(std::wstring& out, const Bytes& packed) {
    return CZORInterface::DecodeChattingText(out, packed.data(),
                                             static_cast<uint16_t>(packed.size()));
}

}  // namespace

TEST_F(ChatText, RoundTrips) {
    const std::wstring cases[] = {
        L"",
        L"hello",
        L"\uc548\ub155 \u2603 \U0001D11E caf\u00e9 \"quoted\" \\ tab\t",
        Repeat(L"message beyond the first buffer ", 600),  // about 20000 bytes
        Repeat(L"\uba54\uc2dc\uc9c0 ", 2500),              // about 50000 bytes of UTF-8
    };
    for (const std::wstring& text : cases) {
        SCOPED_TRACE(text.size());
        Bytes packed;
        ASSERT_TRUE(CZORInterface::EncodeChattingText(packed, text));
        // The prefix must survive, which shows that DecodeChattingText appends to its output
        // rather than replacing it.
        std::wstring decoded = L"kept:";
        ASSERT_TRUE(Decode(decoded, packed));
        EXPECT_EQ(decoded, L"kept:" + text);
    }
}

TEST_F(ChatText, WireFormIsBase64OfScrambledZlib) {
    Bytes packed;
    ASSERT_TRUE(CZORInterface::EncodeChattingText(packed, L"caf\u00e9 au lait"));
    for (uint8_t c : packed) {
        EXPECT_TRUE(isalnum(c) || c == '+' || c == '/' || c == '=') << c;
    }
    // Undo it by hand with the table the peers share.
    std::string base64(packed.begin(), packed.end());
    // Base64 decoding only shrinks its input, so a buffer of the encoded length is always large
    // enough.
    std::vector<char> raw(base64.size());
    int length = CUtilities::Base64Decode(raw.data(), static_cast<int>(raw.size()), packed.data(),
                                          static_cast<int>(packed.size()));
    ASSERT_GT(length, 0);
    Bytes table = FromHex(ZOR_CHAT_TEXT_TABLE);
    ASSERT_EQ(table.size(), 20u);
    // The peers' scrambling adds table[i % 20] to each compressed byte; subtracting it here wraps
    // in char, so a compressed byte of 0x10 under a table byte of 0x20 became 0x30 and comes back
    // as 0x10.
    for (int i = 0; i < length; ++i)
        raw[static_cast<size_t>(i)] =
            static_cast<char>(raw[static_cast<size_t>(i)] - table[static_cast<size_t>(i) % 20]);
    char plain[64] = {};
    uLongf plainLength = sizeof(plain);
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain), &plainLength,
                         reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(length)),
              Z_OK);
    // The é arrives as C3 A9, so the wide text is turned into UTF-8 before it is compressed.
    EXPECT_EQ(std::string(plain, plainLength), "caf\xC3\xA9 au lait");
}

TEST_F(ChatText, Refusals) {
    Bytes packed;
    // Packed beyond 16 bits.
    EXPECT_FALSE(CZORInterface::EncodeChattingText(packed, Incompressible(70000)));
    EXPECT_TRUE(CZORInterface::EncodeChattingText(packed, Incompressible(40000)));
    // A wide character with no UTF-8 form.
    EXPECT_FALSE(CZORInterface::EncodeChattingText(packed, std::wstring(1, wchar_t(0xD800))));

    std::wstring out = L"kept";
    EXPECT_FALSE(CZORInterface::DecodeChattingText(out, nullptr, 4));
    // A non-null pointer with zero length is accepted as empty text, whereas a null pointer is
    // refused.
    EXPECT_TRUE(CZORInterface::DecodeChattingText(out, reinterpret_cast<const uint8_t*>(""), 0));
    EXPECT_FALSE(Decode(out, Bytes{'!', '!', '!', '!'}));            // not base64
    EXPECT_FALSE(Decode(out, Bytes{'=', '=', '=', '='}));            // nothing decoded
    EXPECT_FALSE(Decode(out, Bytes{'Y', 'W', 'J', 'j', 'Z', 'A'}));  // not zlib
    // Decompressed beyond the largest buffer of 57344 bytes.
    ASSERT_TRUE(CZORInterface::EncodeChattingText(packed, std::wstring(60000, L'a')));
    EXPECT_FALSE(Decode(out, packed));
    EXPECT_EQ(out, L"kept");
}

TEST_F(ChatText, ChatParameterByPath) {
    auto sip = RoundTrip(L"{\"x0d8e\":\"hi\"}");
    ASSERT_TRUE(sip);
    int length = 0;
    const uint8_t* value = sip->GetParam(0x0D8E, &length);
    ASSERT_NE(value, nullptr);
    std::wstring text;
    ASSERT_TRUE(CZORInterface::DecodeChattingText(text, value, static_cast<uint16_t>(length)));
    EXPECT_EQ(text, L"hi");

    // Sent with the IPKTS flag, the chat text travels as plain UTF-8 ("hi" is 6869) instead of in
    // the packed form.
    EXPECT_EQ(SentHex(L"{\"x0d8e\":\"hi\"}", 0x0D8E, 0x0101, true), "6869");  // IPKTS: UTF-8
    EXPECT_EQ(ValueOf(0x0D8E, "6869", 0x0101, true), L"hi");

    // Over SIP the two bytes "!!" are not a packed text, so the reader shows "-" and records the
    // decoding error.
    EXPECT_EQ(ValueOf(0x0D8E, "2121"), L"-");  // SIP: not a packed text
    EXPECT_EQ(m_reader->m_strLastError, L"String Decoding Fail! ");

    auto tooLong = RoundTrip(L"{\"x0d8e\":\"" + Incompressible(70000) + L"\",\"x0101\":\"1\"}");
    ASSERT_TRUE(tooLong);
    // The oversized chat text fails to encode and is left out, so only the x0101 parameter
    // remains, and the build error begins with the encoding-failure prefix.
    EXPECT_EQ(tooLong->GetParamCount(), 1u);
    EXPECT_EQ(m_strBuildError.rfind(L"String Encoding Fail :", 0), 0u);
}
