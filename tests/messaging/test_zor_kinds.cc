// The parameter kind table in both directions, and the reading of the page's value text.
#include <gtest/gtest.h>

#include "core/wire_constants.h"
#include "messaging/text_cipher_key.h"
#include "tests/common/test_support.h"
#include "tests/messaging/zor_test_fixture.h"

using namespace zor_test;

namespace {

// Fixture with no members of its own; the tests below call SentHex, ValueOf and RoundTrip and read
// m_strBuildError, all reached through ZorFixture or the zor_test namespace.
class ZorKinds : public ZorFixture {};

// Builds a one-member JSON object with a quoted value, e.g. One(L"x0101", L"5") gives
// {"x0101":"5"}; key and value are pasted in unescaped, so neither may hold a quote or a
// backslash.
std::wstring One(const std::wstring& key, const std::wstring& value) {
    return L"{\"" + key + L"\":\"" + value + L"\"}";
}

}  // namespace

// Each case sends one page value and compares the bytes of that identifier's parameter in the
// built packet.
TEST_F(ZorKinds, PageTextToParameterBytes) {
    struct Case {
        uint16_t id;
        const wchar_t* value;
        const char* hex;  // "-": no parameter
    };
    // The cases pin width and form per kind: 0x0101 is a signed byte, so -1 becomes FF while 256
    // and -129 are refused; 0x0400 grows to 1, 2, 4 or 8 big-endian bytes with the magnitude and
    // refuses negatives and anything past 64 bits; 0x048D needs a fraction part; 0x0801 refuses 16
    // characters and takes 17; 0x0802 needs six colon-separated octets; 0x0F05 takes
    // blank-separated bytes and ignores a trailing blank; 0x0803, 0x0E00 and 0x0601 refuse the
    // value 1.
    const Case cases[] = {
        {0x0101, L"5", "05"},
        {0x0101, L"-1", "FF"},
        {0x0101, L"256", "-"},
        {0x0101, L"5x", "-"},
        {0x0101, L"", "-"},
        {0x0101, L"-129", "-"},
        {0x0201, L"h\u00e9llo", "68C3A96C6C6F"},
        {0x0301, L"7", "07"},
        {0x0400, L"255", "FF"},
        {0x0400, L"256", "0100"},
        {0x0400, L"65536", "00010000"},
        {0x0400, L"4294967296", "0000000100000000"},
        {0x0400, L"18446744073709551616", "-"},
        {0x0400, L"-1", "-"},
        {0x0401, L"513", "0201"},
        {0x0407, L"9", "09"},
        {0x040D, L"70000", "00011170"},
        {0x048B, L"1", "0000000000000001"},
        {0x0409, L"txt", "747874"},
        {0x048D, L"100.7", "0000006407"},
        {0x048D, L"100", "-"},
        {0x048F, L"12-31 23:59:58", "0C1F173B3A"},
        {0x048F, L"1-2-3", "-"},
        {0x041C, L"1", "-"},
        {0x070A, L"258", "0102"},
        {0x0701, L"1", "00000001"},
        {0x0801, L"ABCDEFGHIJKLMNOPQ", "4142434445464748494A4B4C4D4E4F5051"},
        {0x0801, L"ABCDEFGHIJKLMNOP", "-"},
        {0x0802, L"00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
        {0x0802, L"00:1a:2b:3c:4d", "-"},
        {0x0802, L"00-1a-2b-3c-4d-5e", "-"},
        {0x0803, L"1", "-"},
        {0x0905, L"1-2-3", "01020300"},
        {0x0905, L"10 20 30 40 50", "0A141E28"},
        {0x0902, L"text", "74657874"},
        {0x0B01, L"abc", "616263"},
        {0x0E01, L"aa:bb:cc:dd:ee:ff", "AABBCCDDEEFF"},
        {0x0E02, L"192.168.1.2", "C0A80102"},
        {0x0E02, L"1.2.3", "-"},
        {0x0E02, L"0.0.0.0", "00000000"},
        {0x0E03, L"80", "0050"},
        {0x0E07, L"65535", "FFFF"},
        {0x0E00, L"1", "-"},
        {0x0E05, L"1", "-"},
        {0x0E08, L"1", "-"},
        {0x0F05, L"1 2 3", "010203"},
        {0x0F05, L"1 2 3 ", "010203"},
        {0x0F05, L"1 256", "-"},
        {0x0F01, L"65536", "00010000"},
        {0x4080, L"1", "0000000000000001"},
        {0x4001, L"256", "0100"},
        {0x8706, L"1-2", "0000000100000002"},
        {0x8707, L"100-5-7-9", "000000640005000000070009"},
        {0x8707, L"1-2-3", "-"},
        {0x870A, L"258", "0102"},
        {0x8701, L"1", "00000001"},
        {0x0D35, L"0aFF", "0AFF"},
        {0x0D35, L"zz", "-"},
        {0x0601, L"1", "-"},
    };
    for (const Case& c : cases) {
        std::wstring key;
        // The key is x plus the identifier in four lower-case hex digits, e.g. 0x048F gives x048f.
        CUtilities::FormatStringW(key, L"x%04x", c.id);
        // The trace names identifier and value so a failing row can be found among the many in the
        // table.
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.id << " " << CUtilities::WideToUtf8(c.value));
        EXPECT_EQ(SentHex(One(key, c.value), c.id), c.hex);
    }
}

TEST_F(ZorKinds, AValueThatIsNoNumberLeavesTheParameterOutWithAnError) {
    // "12a" is not a number for 0x0101, so only x0102 reaches the packet.
    auto packet = RoundTrip(L"{\"x0101\":\"12a\",\"x0102\":\"3\"}");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->GetParamCount(), 1u);
    // The error carries the identifier in four upper-case hex digits, not the key as the page
    // wrote it.
    EXPECT_EQ(m_strBuildError, L"Invalid Parameter :0101");
    // A key holding no identifier is reported by its own text; the packet returned here is not
    // checked.
    RoundTrip(L"{\"zz\":\"1\"}");
    EXPECT_EQ(m_strBuildError, L"Invalid Parameter :zz");
}

// Each case decodes the given bytes and compares the value text in its escaped JSON form, so the
// address, port and list kinds come back wrapped in escaped quotes, and a wrong length for them
// gives an empty value rather than dropping the key.
TEST_F(ZorKinds, ParameterBytesToPageText) {
    struct Case {
        uint16_t id;
        const char* hex;
        const wchar_t* text;  // "-": left out of the JSON
    };
    // 0x0301 reads 2 or 4 bytes as signed (FFFFFFFF is -1) and refuses 3 or 8; 0x0401 reads up to
    // 8 bytes unsigned; 0x0202 needs ten bytes; 0x0B01 takes eight but not nine; 0x0F05 and 0x0D90
    // list bytes each followed by a blank; 0x8707 pairs a 4-byte and a 2-byte number, so 100,5,7,9
    // reads as "100-5 7-9 ".
    const Case cases[] = {
        {0x0101, "05", L"5"},
        {0x0101, "", L"-"},
        {0x0202, "6162636465666768696A", L"abcdefghij"},
        {0x0202, "616263646566676869", L"-"},
        {0x0301, "0102", L"258"},
        {0x0301, "FFFFFFFF", L"-1"},
        {0x0301, "010203", L"-"},
        {0x0301, "0000000000000001", L"-"},
        {0x0401, "0102", L"258"},
        {0x0401, "0000000000000001", L"1"},
        {0x0401, "FFFFFFFFFFFFFFFF", L"18446744073709551615"},
        {0x0401, "010203", L"-"},
        {0x048F, "0C1F173B3A", L"12-31 23:59:58"},
        {0x048F, "0C1F", L"-"},
        {0x048D, "0000006407", L"100.7"},
        {0x048E, "00000064", L"-"},
        {0x0501, "C3A9", L"\u00e9"},
        {0x0701, "00000001", L"1"},
        {0x0802, "001A2B3C4D5E", L"\\\"00:1a:2b:3c:4d:5e\\\""},
        {0x0802, "001A2B3C4D", L""},
        {0x0801, "4142434445464748494A4B4C4D4E4F5051", L"ABCDEFGHIJKLMNOPQ"},
        {0x0801, "414243", L""},
        {0x0803, "01", L"-"},
        {0x0905, "01020304", L"\\\"1-2-3-4\\\""},
        {0x0905, "010203", L""},
        {0x0902, "616263", L"abc"},
        {0x0B01, "6162636465666768", L"abcdefgh"},
        {0x0B01, "616263646566676869", L"-"},
        {0x0E01, "AABBCCDDEEFF", L"\\\"aa:bb:cc:dd:ee:ff\\\""},
        {0x0E02, "C0A80102", L"\\\"192.168.1.2\\\""},
        {0x0E02, "C0A801", L""},
        {0x0E03, "0050", L"\\\"80\\\""},
        {0x0E03, "005000", L""},
        {0x0E05, "01", L""},
        {0x0E08, "01", L""},
        {0x0E00, "01", L"-"},
        {0x0E09, "01", L"-"},
        {0x0F05, "010203", L"1 2 3 "},
        {0x0F01, "0102", L"258"},
        {0x4080, "0000000000000001", L"1"},
        {0x408F, "0C1F173B3A", L"12-31 23:59:58"},
        {0x8706, "0000000100000002", L"1 2 "},
        {0x8706, "0000000100", L""},
        {0x8707, "000000640005000000070009", L"100-5 7-9 "},
        {0x8707, "0000006400", L""},
        {0x8701, "00000001", L"1"},
        {0x0D35, "0AFF", L"0AFF"},
        {0x0D90, "0102", L"1 2 "},
        {0x0601, "01", L"-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << c.hex);
        EXPECT_EQ(ValueOf(c.id, c.hex), c.text);
    }
}

TEST_F(ZorKinds, JsonKeysCountRepeatedIdentifiers) {
    // The same identifier 0x0101 is sent three times, under the keys x0101, e010101 and a bare
    // 0101.
    auto packet = RoundTrip(
        L"{\"x0101\":\"5\",\"x0d8e\":\"hello \\\"you\\\"\",\"e010101\":\"7\",\"0101\":\"9\"}");
    ASSERT_TRUE(packet);
    CZORInterface reader;
    std::wstring json;
    ASSERT_TRUE(reader.PacketToJson(packet.get(), json));
    // On the way back the first parameter of an identifier keeps its x key and each repeat is
    // named e, a two-digit repeat count, then the identifier, so the three 0x0101 values return as
    // x0101, e010101 and e020101; members are joined by a comma and a blank, and the escaped
    // quotes survive.
    EXPECT_EQ(json,
              L"{\"x0101\":\"5\", \"x0d8e\":\"hello \\\"you\\\"\", \"e010101\":\"7\", "
              L"\"e020101\":\"9\"}");
    // What the page received builds the same packet again.
    auto again = RoundTrip(json);
    ASSERT_TRUE(again);
    std::wstring second;
    ASSERT_TRUE(reader.PacketToJson(again.get(), second));
    // The second pass matching the first shows the repeat naming and the escaping are stable.
    EXPECT_EQ(second, json);
}

TEST_F(ZorKinds, PacketToJsonRefusesPacketsNotAccepted) {
    CZORInterface reader;
    std::wstring json = L"old";
    // PacketToJson empties its output first, as the former "old" text shows, and refuses a null
    // pointer.
    EXPECT_FALSE(reader.PacketToJson(nullptr, json));
    EXPECT_TRUE(json.empty());
    CMsgPacket fresh(false);
    // A packet constructed with false is refused, and so is one constructed with true and framed
    // by MakeSendBuf with all-zero fields.
    EXPECT_FALSE(reader.PacketToJson(&fresh, json));
    CMsgPacket built(true);
    built.MakeSendBuf(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(reader.PacketToJson(&built, json));
}

TEST_F(ZorKinds, ValueTextReading) {
    struct Case {
        const wchar_t* values;
        uint16_t id;
        const char* hex;
    };
    const Case cases[] = {
        {L"tslValues:{\"x0101\":\"5\"}", 0x0101, "05"},
        {L"{\"x0201\":\"a\\\\\\\"b\"}", 0x0201, "615C2262"},  // a, backslash, quote, b
        {L"{\"x0201\":\"a\\\"b\"}", 0x0201, "612262"},        // a, quote, b
        {L"{\"x0201\":\"a\\tb\\u00e9\"}", 0x0201, "6109 62C3A9"},
        {L"{\"x0101\": \"5\"}", 0x0101, "05"},  // blanks before a value
        {L"{\"x0101\" : 5 , \"x0102\":6}", 0x0101, "05"},
        {L"{\"x0101\":5,\"x0102\":6}", 0x0102, "06"},
        {L"{\"x0f05\":[1-2-3]}", 0x0F05, "010203"},
        {L"{\"x0201\":[a\\]b]}", 0x0201, "615D62"},
        {L"{\"x0201\":ab\"cd}", 0x0201, "6364"},     // a bare value restarts at a quote
        {L"{\"x\\u0030101\":\"5\"}", 0x0101, "05"},  // an escaped key
        {L"{\"e0a0101\":\"5\"}", 0x0101, "05"},
        {L"{\"0101\":\"5\"}", 0x0101, "05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CUtilities::WideToUtf8(c.values));
        std::string expected;
        // Blanks in the expected hex only group bytes for the reader and are dropped before
        // comparing.
        for (char ch : std::string(c.hex)) {
            if (ch != ' ') expected += ch;
        }
        EXPECT_EQ(SentHex(c.values, c.id), expected);
    }
}

TEST_F(ZorKinds, BuildRefusalsAndEmptyObjects) {
    CZORInterface zor;
    // An empty value text is refused.
    EXPECT_FALSE(zor.BuildPacket(1, 1, 1, L"", 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(zor.BuildPacket(1, 1, 1, L"{}", 0, 0, 0, 0, 0, 0));  // a packet is held
    // The packet left by the refused empty build can still be detached and has no send buffer.
    auto held = zor.DetachPacket();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->GetSendBufCount(), 0);

    // An unclosed object returns false and leaves an unframed packet with no buffer behind.
    ASSERT_TRUE(zor.BuildPacket(1, 1, 1, L"{\"x0101\":\"5\"", 0, 0, 0, 0, 0, 0) == false);
    auto open = zor.DetachPacket();
    EXPECT_FALSE(open->m_bComplete);  // not framed
    EXPECT_EQ(open->GetSendBufCount(), 0);

    // After detaching, the interface is free again, so {} builds; a second build while that packet
    // is held is refused.
    ASSERT_TRUE(zor.BuildPacket(1, 1, 1, L"{}", 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(zor.BuildPacket(1, 1, 1, L"{\"x0101\":\"5\"}", 0, 0, 0, 0, 0, 0));
    auto sip = zor.DetachPacket();
    ASSERT_EQ(sip->GetSendBufCount(), 1);
    // An empty SIP packet still has one send buffer, 32 bytes long.
    EXPECT_EQ(sip->GetSendBufLen(1), 32);
    EXPECT_EQ(sip->GetParamCount(), 0u);  // the refused second build left it untouched

    // Setting m_bIPKTS switches the framing of the next build; the same empty object then gives a
    // 12-byte buffer.
    zor.m_bIPKTS = true;
    ASSERT_TRUE(zor.BuildPacket(1, 1, 1, L"{}", 0, 0, 0, 0, 0, 0));
    auto ipkts = zor.DetachPacket();
    EXPECT_EQ(ipkts->GetFraming(), MSG_FRAMING_IPKTS);
    ASSERT_EQ(ipkts->GetSendBufCount(), 1);
    EXPECT_EQ(ipkts->GetSendBufLen(1), 12);
}

namespace {

// The Type 1 (eexec) decryption, the inverse of what the client sends.
std::string Type1Decrypt(const Bytes& cipher, uint16_t key) {
    std::string plain;
    uint16_t r = key;
    for (uint8_t c : cipher) {
        // Each plain byte is the cipher byte XORed with the high byte of the running key.
        plain += static_cast<char>(c ^ (r >> 8));
        // The key advances from the cipher byte rather than the plain byte, so the stream decrypts
        // without knowing the plain text.
        r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    }
    return plain;
}

}  // namespace

// The key comes from the environment setting: "0x1234" is read as hex, while no setting or "not a
// key" falls back to 0x8156.
TEST_F(ZorKinds, EncryptedTextUsesTheKeySetting) {
    for (const char* setting : {static_cast<const char*>(nullptr), "0x1234", "not a key"}) {
        SCOPED_TRACE(setting ? setting : "default");
        // env holds the setting only for one pass of the loop.
        ScopedEnv env(TEXT_CIPHER_KEY.EnvName(), setting);
        const uint16_t key = TextCipherKey();
        EXPECT_EQ(key, setting && std::string(setting) == "0x1234" ? 0x1234 : 0x8156);

        // SIP: the cipher bytes as upper-case hexadecimal text.
        Bytes text = FromHex(SentHex(L"{\"x0901\":\"secret\"}", 0x0901));
        // The parameter bytes are themselves upper-case hex text, so they are copied into a string
        // and decoded a second time; six letters of "secret" give 12 characters.
        std::string cipherHex(text.begin(), text.end());
        EXPECT_EQ(cipherHex.size(), 12u);
        EXPECT_EQ(Type1Decrypt(FromHex(cipherHex), key), "secret");

        Bytes ipkts = FromHex(SentHex(L"{\"x0901\":\"secret\"}", 0x0901, 0x0101, true));
        // IPKTS sends raw cipher bytes after a leading 0xFA, six plus one.
        ASSERT_EQ(ipkts.size(), 7u);
        EXPECT_EQ(ipkts[0], 0xFA);
        // Only the bytes after the leading 0xFA are cipher.
        EXPECT_EQ(Type1Decrypt(Bytes(ipkts.begin() + 1, ipkts.end()), key), "secret");
    }
}
