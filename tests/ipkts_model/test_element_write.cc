// Writing information elements to send: every writer by element id and message type, the
// length computed before writing, and the JSON members.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/code_page.h"
#include "ipkts/interface/ie_value.h"
#include "messaging/text_cipher_key.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The element as sent, or nothing when it is not sent.
struct Written {
    bool sent = false;
    Bytes bytes;
};

// Builds one element from the given settings and asks it twice: first with no buffer, for its
// length and whether it is sent at all, then into a buffer of exactly that length. Only the first
// call sets the sent flag, and the second must report the same length.
Written Write(uint8_t msgType, uint32_t systemType, uint8_t id, const std::wstring& text,
              CodePageEncodeFn encode = nullptr, PlatformEncoding encoding = 0) {
    IEValueSettings settings;
    settings.nMsgType = msgType;
    settings.nSystemType = systemType;
    settings.pfnEncodeText = encode;
    settings.pLanguageData = encoding;
    CIEValue element(settings);
    element.SetText(id, text);
    Written written;
    uint16_t length = 0;
    // A null buffer asks only for the length and writes nothing.
    written.sent = element.EncodeForMessage(nullptr, length);
    // The buffer gets exactly the computed room, so a write past it would be out of bounds; a
    // length of 0 leaves the bytes empty, which is what the not-sent rows expect.
    written.bytes.resize(length);
    uint16_t writtenLength = 0;
    element.EncodeForMessage(written.bytes.data(), writtenLength);
    // The sizing pass and the writing pass must agree, or the length byte written earlier would
    // announce the wrong value.
    EXPECT_EQ(writtenLength, length);
    return written;
}

// Type 1 (eexec) decipherment, to check what the writer enciphered.
std::string Decipher(const uint8_t* bytes, size_t size) {
    // Each plain byte is the cipher byte XOR the high byte of r, and r then advances from the
    // cipher byte, not the plain one, so the bytes must be deciphered in order from the first
    // enciphered byte.
    uint16_t r = TextCipherKey();
    std::string plain;
    for (size_t i = 0; i < size; ++i) {
        plain += static_cast<char>(bytes[i] ^ (r >> 8));
        // The cast wraps r back to 16 bits after each step.
        r = static_cast<uint16_t>((bytes[i] + r) * 52845u + 22719u);
    }
    return plain;
}

// One row of the writer table; expected holds the whole element as sent, id and length bytes
// included.
struct WriteCase {
    const char* name;
    uint8_t msgType;
    uint32_t systemType;
    uint8_t id;
    std::wstring text;
    bool sent;
    Bytes expected;
};

// Lets gtest show a failing parameter by its name instead of dumping its fields.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ElementWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Only the text is given, so these rows use no code-page encoder.
TEST_P(ElementWriteTest, TextWritesAsBytes) {
    const WriteCase& c = GetParam();
    const Written written = Write(c.msgType, c.systemType, c.id, c.text);
    EXPECT_EQ(written.sent, c.sent) << c.name;
    EXPECT_EQ(written.bytes, c.expected) << c.name;
}

// Each expected array is id, length, value. Numbers are big-endian in the width the id takes: 258
// is 0x01 0x02, and 300 on id 0x06 keeps only its low byte 0x2C. Telephone digits pack two to a
// byte, with 0, * and # as 0x0A, 0x0B and 0x0C. Ids 0x7D and 0x7F nest an inner id and inner
// length, so x0E-258 gives 0E 02 01 02, and port 5060 gives 13 C4. Under 0xB2 the length takes two
// bytes.
const WriteCase WRITE_CASES[] = {
    {"1-byte number in 48", 0x48, 0, 0x07, L"5", true, {0x07, 0x01, 0x05}},
    {"2-byte number", 0x10, 0, 0x07, L"258", true, {0x07, 0x02, 0x01, 0x02}},
    {"1-byte number keeps the low byte", 0x10, 0, 0x06, L"300", true, {0x06, 0x01, 0x2C}},
    {"4-byte number", 0x10, 0, 0x03, L"65536", true, {0x03, 0x04, 0x00, 0x01, 0x00, 0x00}},
    {"address", 0x10, 0, 0x02, L"192.168.1.2", true, {0x02, 0x04, 0xC0, 0xA8, 0x01, 0x02}},
    {"mac", 0x10, 0, 0x01, L"001A2B3C4D5E", true, {0x01, 0x06, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
    {"mac too short", 0x10, 0, 0x01, L"00112233", false, {}},
    {"mac not hex", 0x10, 0, 0x23, L"00112233445G", false, {}},
    {"text in 48", 0x48, 0, 0x01, L"ab", true, {0x01, 0x02, 'a', 'b'}},
    {"server version R", 0x10, 0, 0x0C, L"R6.1.5", true, {0x0C, 0x04, 0x01, 0x06, 0x01, 0x05}},
    {"server version T", 0x10, 0, 0x0C, L"T6.2.9", true, {0x0C, 0x04, 0x02, 0x06, 0x02, 0x09}},
    {"number only in 4B", 0x4B, 0, 0x10, L"3", true, {0x10, 0x01, 0x03}},
    {"text in A2", 0xA2, 0, 0x10, L"hi", true, {0x10, 0x02, 'h', 'i'}},
    {"empty elsewhere", 0x10, 0, 0x10, L"hi", true, {0x10, 0x00}},
    {"digit words", 0xA2, 3, 0x11, L"12 345", true, {0x11, 0x05, 0x01, 0x12, 0x02, 0x03, 0x45}},
    {"text words", 0xA4, 1, 0x11, L"ab  c", true, {0x11, 0x05, 0x02, 'a', 'b', 0x01, 'c'}},
    {"date and time",
     0xA2,
     0,
     0x16,
     L"03/15 12:30",
     true,
     {0x16, 0x08, '0', '3', '1', '5', '1', '2', '3', '0'}},
    {"date part of odd length",
     0xBD,
     0,
     0x16,
     L"3/15 12:30",
     true,
     {0x16, 0x08, ' ', ' ', '1', '5', '1', '2', '3', '0'}},
    {"numbers at blanks", 0x10, 0, 0x16, L"1 2 3", true, {0x16, 0x03, 0x01, 0x02, 0x03}},
    {"telephone digits", 0xA2, 3, 0x17, L"123", true, {0x17, 0x02, 0x01, 0x23}},
    {"telephone digit table", 0xA2, 3, 0x17, L"0*#", true, {0x17, 0x02, 0x0A, 0xBC}},
    {"telephone digits other characters", 0xA2, 3, 0x17, L"1 .x", true, {0x17, 0x02, 0x1D, 0xF0}},
    {"number as text on type 7", 0xA2, 7, 0x17, L"12", true, {0x17, 0x02, '1', '2'}},
    {"triple", 0x10, 0, 0x17, L"1 2 3", true, {0x17, 0x05, 0x01, 0x00, 0x02, 0x00, 0x03}},
    {"triple of two parts", 0x10, 0, 0x17, L"1 2", true, {0x17, 0x00}},
    {"two triples",
     0x10,
     0,
     0x17,
     L"1 2 3 4 5 6",
     true,
     {0x17, 0x0A, 0x01, 0x00, 0x02, 0x00, 0x03, 0, 0, 0, 0, 0}},
    {"five bytes", 0x10, 0, 0x18, L"1 2", true, {0x18, 0x05, 0x01, 0x00, 0x02, 0x00, 0x00}},
    {"numbers at dashes", 0x10, 0, 0x2C, L"1-2 3-4", true, {0x2C, 0x04, 0x01, 0x02, 0x03, 0x04}},
    {"4-byte numbers at dashes", 0x10, 0, 0x36, L"1-2", true, {0x36, 0x08, 0, 0, 0, 1, 0, 0, 0, 2}},
    {"escape decimal", 0x10, 0, 0x7F, L"2-9", true, {0x7F, 0x03, 0x02, 0x01, 0x09}},
    {"escape 2 bytes", 0x10, 0, 0x7F, L"x0E-258", true, {0x7F, 0x04, 0x0E, 0x02, 0x01, 0x02}},
    {"escape further numbers",
     0x10,
     0,
     0x7D,
     L"x16-1-2 3",
     true,
     {0x7D, 0x05, 0x16, 0x03, 0x01, 0x02, 0x03}},
    {"escape text", 0x10, 0, 0x7F, L"x62-hi", true, {0x7F, 0x04, 0x62, 0x02, 'h', 'i'}},
    {"escape address and port",
     0x10,
     0,
     0x7F,
     L"x67-192.168.1.1:5060",
     true,
     {0x7F, 0x08, 0x67, 0x06, 192, 168, 1, 1, 0x13, 0xC4}},
    {"escape address then port",
     0x10,
     0,
     0x7F,
     L"x67 10.0.0.1 80",
     true,
     {0x7F, 0x08, 0x67, 0x06, 10, 0, 0, 1, 0x00, 0x50}},
    {"escape without value", 0x10, 0, 0x7F, L"x01-5", true, {0x7F, 0x02, 0x01, 0x00}},
    {"escape of one part", 0x10, 0, 0x7F, L"x02", true, {0x7F, 0x00}},
    {"empty", 0x10, 0, 0x0A, L"5", true, {0x0A, 0x00}},
    {"not sent", 0x10, 0, 0x00, L"5", false, {}},
    {"not sent above 0x7F", 0x10, 0, 0x80, L"5", false, {}},
    {"1-byte number above 0x7F", 0x10, 0, 0xAA, L"1", true, {0xAA, 0x01, 0x01}},
    // Message 0xB2: 16-bit lengths.
    {"long number", 0xB2, 0, 0x02, L"5", true, {0x02, 0x00, 0x01, 0x05}},
    {"long 4-byte number", 0xB2, 0, 0x70, L"1", true, {0x70, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01}},
    {"long text", 0xB2, 0, 0x09, L"ab", true, {0x09, 0x00, 0x02, 'a', 'b'}},
    {"long not sent", 0xB2, 0, 0x77, L"ab", false, {}},
    // Message 0x4D: text messages.
    {"message text", 0x4D, 0, 0x0A, L"hi", true, {0x0A, 0x02, 'h', 'i'}},
    {"message number", 0x4D, 0, 0x0B, L"7", true, {0x0B, 0x01, 0x07}},
    {"message code-page text without encoder",
     0x4D,
     0,
     0x15,
     L"\u00e9",
     true,
     {0x15, 0x02, 0xC3, 0xA9}},
    {"message not sent", 0x4D, 0, 0x5B, L"7", false, {}},
};

// One test instance runs for each row of the table.
INSTANTIATE_TEST_SUITE_P(Writers, ElementWriteTest, ::testing::ValuesIn(WRITE_CASES));

TEST(ElementWrite, EncipheredTexts) {
    // The three text bytes come out as 6 bytes: id, length 4, a byte 0xFA, then the 3 enciphered
    // bytes. The length counts the 0xFA byte.
    const Written plain = Write(0x10, 0, 0x6A, L"abc");
    ASSERT_EQ(plain.bytes.size(), 6u);
    EXPECT_EQ(plain.bytes[1], 4);
    EXPECT_EQ(plain.bytes[2], 0xFA);
    EXPECT_EQ(Decipher(plain.bytes.data() + 3, 3), "abc");

    // Inside escape 0x7F with inner id 0x66, the outer length is 14: the inner id, the inner
    // length 12, then 0xFA and the 11 enciphered bytes of secret-text.
    const Written inner = Write(0x10, 0, 0x7F, L"x66-secret-text");
    ASSERT_EQ(inner.bytes.size(), 16u);
    EXPECT_EQ(inner.bytes[1], 14);
    EXPECT_EQ(inner.bytes[2], 0x66);
    EXPECT_EQ(inner.bytes[3], 12);
    EXPECT_EQ(inner.bytes[4], 0xFA);
    EXPECT_EQ(Decipher(inner.bytes.data() + 5, 11), "secret-text");

    // IsEnciphered is judged without writing. An inner id given without x is decimal, so 102 is
    // 0x66 and counts as enciphered, while inner id 0x62 does not.
    IEValueSettings settings;
    CIEValue secret(settings), escaped(settings), other(settings);
    secret.SetText(0x6B, L"x");
    escaped.SetText(0x7D, L"102-x");
    other.SetText(0x7D, L"x62-x");
    EXPECT_TRUE(secret.IsEnciphered());
    EXPECT_TRUE(escaped.IsEnciphered());
    EXPECT_FALSE(other.IsEnciphered());
}

// Values that do not fit their one-byte length are cut between characters or refused, so the
// length always matches the bytes.
TEST(ElementWrite, ValuesThatDoNotFit) {
    // Each é takes two UTF-8 bytes (see the 0x4D row), so 300 of them need 600 bytes. The cut
    // falls at 254, 127 whole characters, because 255 would split one. The total is 256, id and
    // length included.
    const std::wstring accents(300, L'\u00e9');
    const Written text = Write(0x10, 0, 0x2E, accents);
    ASSERT_TRUE(text.sent);
    EXPECT_EQ(text.bytes[1], 254);
    EXPECT_EQ(text.bytes.size(), 256u);

    // Here the 255 length byte covers the 0xFA byte plus 254 enciphered bytes, so the text is cut
    // one byte shorter than plain text.
    const Written secret = Write(0x10, 0, 0x6A, std::wstring(300, L'a'));
    EXPECT_EQ(secret.bytes[1], 255);
    EXPECT_EQ(Decipher(secret.bytes.data() + 3, 254), std::string(254, 'a'));

    // The outer 255 covers the inner id, the inner length byte and 253 text bytes.
    const Written inner = Write(0x10, 0, 0x7F, L"x62-" + std::wstring(300, L'a'));
    EXPECT_EQ(inner.bytes[1], 255);
    EXPECT_EQ(inner.bytes[3], 253);

    // 300 numeric parts cannot fit into 255 bytes. For these ids the element is refused rather
    // than cut, so a partial list is never sent.
    std::wstring manyParts;
    for (int i = 0; i < 300; ++i) manyParts += L"1 ";
    EXPECT_FALSE(Write(0x10, 0, 0x1B, manyParts).sent);
    EXPECT_FALSE(Write(0x10, 0, 0x7F, L"x16 " + manyParts).sent);
    EXPECT_FALSE(Write(0x10, 0, 0x17, manyParts).sent);

    // Under 0xA2 with system type 3, each 1234 word takes a length byte and two packed bytes, so
    // 100 words would need 300. The check is only that what is sent matches its own length byte.
    std::wstring longWords;
    for (int i = 0; i < 100; ++i) longWords += L"1234 ";
    const Written words = Write(0xA2, 3, 0x11, longWords);
    ASSERT_TRUE(words.sent);
    EXPECT_EQ(words.bytes.size(), 2u + words.bytes[1]);
    EXPECT_LE(words.bytes[1], 255);

    // With the 16-bit length of 0xB2, 70000 characters are limited so that the whole element is
    // 65535 bytes, the most the uint16_t length returned by EncodeForMessage can hold.
    const Written wide = Write(0xB2, 0, 0x09, std::wstring(70000, L'a'));
    ASSERT_TRUE(wide.sent);
    EXPECT_EQ(wide.bytes.size(), 65535u);
}

TEST(ElementWrite, CodePageTextOfTextMessages) {
    const PlatformEncoding korean = ToNSStringEncoding(1058);
    // With the encoder set, each of the two characters becomes two code-page bytes instead of
    // UTF-8, so the length byte is 4.
    const Written hangul = Write(0x4D, 0, 0x15, L"\uC548\uB155", EncodeCodePageText, korean);
    EXPECT_EQ(hangul.bytes, (Bytes{0x15, 0x04, 0xBE, 0xC8, 0xB3, 0xE7}));

    // Cut between characters when too long; not sent when it cannot be encoded.
    const Written cut =
        Write(0x4D, 0, 0x15, std::wstring(200, L'\uC548'), EncodeCodePageText, korean);
    // 200 characters at two bytes each would need 400 bytes; the cut keeps 127 whole characters,
    // 254 bytes.
    EXPECT_EQ(cut.bytes[1], 254);
    // A character the chosen encoding cannot hold makes the element not sent at all, rather than
    // being written with a placeholder.
    EXPECT_FALSE(
        Write(0x4D, 0, 0x15, L"\u0410", EncodeCodePageText, ToNSStringEncoding(1287)).sent);
}

// Without a date the current local time is written; months count from 1 as in the dates that
// the element carries otherwise.
TEST(ElementWrite, DateAndTimeOfNow) {
    // Up to three tries, since the clock may cross a minute boundary between reading the time and
    // writing the element.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const time_t before = time(nullptr);
        // An empty text on id 0x16 makes the writer take the current time.
        const Written written = Write(0xA2, 0, 0x16, L"");
        const time_t after = time(nullptr);
        struct tm a {
        }, b{};
        localtime_r(&before, &a);
        localtime_r(&after, &b);
        // If the minute changed, it is not known which minute the writer saw, so the run is
        // repeated.
        if (a.tm_min != b.tm_min) continue;
        char expected[48];
        // tm_mon counts from 0, so 1 is added to get the month as written; the expected value is 8
        // digits MMDDhhmm.
        snprintf(expected, sizeof(expected), "%02d%02d%02d%02d", a.tm_mon + 1, a.tm_mday, a.tm_hour,
                 a.tm_min);
        // The id, the length byte and 8 digits give 10 bytes.
        ASSERT_EQ(written.bytes.size(), 10u);
        EXPECT_EQ(std::string(written.bytes.begin() + 2, written.bytes.end()), expected);
        return;
    }
    FAIL() << "the minute kept changing";
}

// For every id and message type, the length computed before writing equals the bytes written,
// the length bytes announce the value that follows and nothing is written past it.
TEST(ElementWrite, ComputedLengthEqualsBytesWritten) {
    std::wstring manyParts, accents(200, L'\u00e9');
    // 130 "12-" parts make 390 characters, too many for a one-byte length with any writer.
    for (int i = 0; i < 130; ++i) manyParts += L"12-";
    // The texts cover each value shape seen in the writer table, an empty text, values too long
    // for one byte, and a lone surrogate value followed by text.
    const std::wstring texts[] = {L"",
                                  L"5",
                                  L"1 2 3",
                                  L"1-2-3-4",
                                  L"192.168.1.1",
                                  L"001A2B3C4D5E",
                                  L"R6.1.5",
                                  L"03/15 12:30",
                                  L"x66-secret",
                                  L"x16-" + manyParts,
                                  L"x62-" + accents,
                                  L"x67-1.2.3.4:80",
                                  manyParts,
                                  accents + accents,
                                  std::wstring(1, static_cast<wchar_t>(0xD800)) + L" alone"};
    // 0x4D and 0xB2 are included because they have writers and length formats of their own.
    const uint8_t types[] = {0x10, 0x48, 0x4B, 0xA2, 0xB5, 0xBC, 0xC1, 0x4D, 0xB2};
    const uint32_t systemTypes[] = {0, 1, 7};
    // Room for the largest element, 65535 bytes, plus the 16 guard bytes.
    std::vector<uint8_t> buffer(70000);
    for (uint8_t type : types) {
        for (uint32_t systemType : systemTypes) {
            IEValueSettings settings;
            settings.nMsgType = type;
            settings.nSystemType = systemType;
            settings.pfnEncodeText = EncodeCodePageText;
            settings.pLanguageData = ToNSStringEncoding(1058);
            // All 256 ids, including 0 and those above 0x7F.
            for (int id = 0; id < 256; ++id) {
                for (const std::wstring& text : texts) {
                    // A fresh element for each text, so no state carries over from an earlier
                    // SetText.
                    CIEValue element(settings);
                    element.SetText(static_cast<uint8_t>(id), text);
                    uint16_t computed = 0, written = 0;
                    const bool sent = element.EncodeForMessage(nullptr, computed);
                    // Guard bytes right after the computed length catch any write past it.
                    std::fill_n(buffer.begin() + computed, 16, 0xCC);
                    // The writing pass must give the same sent flag as the sizing pass.
                    ASSERT_EQ(element.EncodeForMessage(buffer.data(), written), sent);
                    ASSERT_EQ(written, computed) << "id " << id << " type " << int(type);
                    // An element that is not sent must take no room at all.
                    if (!sent) {
                        ASSERT_EQ(computed, 0);
                        continue;
                    }
                    const size_t header = type == 0xB2 ? 3 : 2;
                    // Under 0xB2 the length is big-endian in bytes 1 and 2, for example 0x00 0x04
                    // announcing 4 value bytes.
                    const size_t announced = header == 3 ? (buffer[1] << 8 | buffer[2]) : buffer[1];
                    ASSERT_EQ(header + announced, written) << "id " << id << " type " << int(type);
                    // The guard byte must still be 0xCC.
                    ASSERT_EQ(buffer[written], 0xCC) << "written past the computed length";
                    // For escape ids with one-byte lengths, the inner length in byte 3, plus the
                    // inner id and inner length bytes, must give the outer length. Empty escapes
                    // have no inner part to check.
                    if ((id == 0x7D || id == 0x7F) && type != 0xB2 && type != 0x4D &&
                        announced > 0) {
                        ASSERT_EQ(2u + buffer[3], announced) << "inner length of " << id;
                    }
                }
            }
        }
    }
}

// With occurrence 0 the key is x followed by the id in upper-case hex. Otherwise it is e, the
// occurrence in lower-case hex and then the id, so 0x1A and 0x2E give e1a2E. Escape ids add an
// underscore and the inner id whatever the occurrence, so decimal 2-9 gives x7D_02. Quotes,
// backslashes and newlines in values are escaped.
TEST(ElementJson, KeysAndEscaping) {
    struct Case {
        uint8_t id;
        std::wstring text;
        uint8_t occurrence;
        std::wstring expected;
    } cases[] = {
        {0x10, L"a", 0, L"\"x10\":\"a\""},
        {0x10, L"b", 1, L"\"e0110\":\"b\""},
        {0x2E, L"x", 0x1A, L"\"e1a2E\":\"x\""},
        {0x7F, L"x66-s", 0, L"\"x7F_66\":\"x66-s\""},
        {0x7D, L"2-9", 3, L"\"x7D_02\":\"2-9\""},
        {0x2E, L"say \"hi\" \\ back\n", 0, L"\"x2E\":\"say \\\"hi\\\" \\\\ back\\n\""},
    };
    // A default-constructed element, since keys and escaping do not depend on the message type.
    for (const Case& c : cases) {
        CIEValue element;
        element.SetText(c.id, c.text);
        std::wstring member;
        EXPECT_TRUE(element.ToJson(member, c.occurrence));
        EXPECT_EQ(member, c.expected);
    }
}

}  // namespace
