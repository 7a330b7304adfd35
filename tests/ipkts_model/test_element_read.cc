// Reading received information elements: every reader by element id and message type.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "desktop/code_page.h"
#include "ipkts/interface/display_code_page.h"
#include "ipkts/interface/ie_value.h"
#include "tests/ipkts_model/element_list.h"

namespace {

using ipkts_test::DecodeBody;
using ipkts_test::JsonMembers;
using Bytes = std::vector<uint8_t>;
using Members = std::vector<std::wstring>;

// One body of elements, read under msgType and systemType, with the JSON members expected in
// reading order.
struct ReadCase {
    const char* name;
    uint8_t msgType;
    uint32_t systemType;
    Bytes body;
    Members expected;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ElementReadTest : public ::testing::TestWithParam<ReadCase> {};

// Language 0 gives the display texts a table; each case sets only the message type and system
// type.
TEST_P(ElementReadTest, BodyReadsAsMembers) {
    const ReadCase& c = GetParam();
    CDisplayCodePage codePage;
    codePage.SetLanguage(0);
    IEValueSettings settings;
    settings.nMsgType = c.msgType;
    settings.nSystemType = c.systemType;
    settings.pCodePage = &codePage;
    EXPECT_EQ(JsonMembers(DecodeBody(settings, c.body)), c.expected) << c.name;
}

// Each element is an id byte, a length byte and the value, read by a reader chosen by id and
// message type. Address 0x05 is dotted under 0x10 but a number under 0xC1, where C0A80102 gives
// 3232235778. Numbers of 1 to 4 or 8 bytes read big-endian, and other widths give empty text. A
// lone byte with the top bit set, 0x80, is skipped. Escapes 0x7F and 0x7D yield one member per
// inner element. Under 0xB2 lengths take two bytes.
const ReadCase READ_CASES[] = {
    // Addresses and numbers depend on the message type.
    {"address", 0x10, 0, {0x05, 0x04, 0xC0, 0xA8, 0x01, 0x02}, {L"\"x05\":\"192.168.1.2\""}},
    {"address as number",
     0xC1,
     0,
     {0x05, 0x04, 0xC0, 0xA8, 0x01, 0x02},
     {L"\"x05\":\"3232235778\""}},
    {"number 1 byte", 0x10, 0, {0x07, 0x01, 0x05}, {L"\"x07\":\"5\""}},
    {"number 2 bytes", 0x10, 0, {0x07, 0x02, 0x01, 0x02}, {L"\"x07\":\"258\""}},
    {"number 3 bytes", 0x10, 0, {0x07, 0x03, 0x01, 0x00, 0x00}, {L"\"x07\":\"65536\""}},
    {"number 4 bytes", 0x10, 0, {0x07, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, {L"\"x07\":\"4294967295\""}},
    {"number 8 bytes",
     0x10,
     0,
     {0x07, 0x08, 0x01, 0, 0, 0, 0, 0, 0, 0},
     {L"\"x07\":\"72057594037927936\""}},
    {"number 5 bytes", 0x10, 0, {0x07, 0x05, 1, 2, 3, 4, 5}, {L"\"x07\":\"\""}},
    {"single-byte element skipped", 0x10, 0, {0x80, 0x07, 0x01, 0x05}, {L"\"x07\":\"5\""}},
    {"mac",
     0x10,
     0,
     {0x01, 0x06, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
     {L"\"x01\":\"001a2b3c4d5e\""}},
    {"mac of other length", 0x10, 0, {0x01, 0x02, 0x00, 0x1A}, {L"\"x01\":\"\""}},
    {"dial digits", 0xBC, 0, {0x01, 0x03, 0x12, 0x3A, 0xBC}, {L"\"x01\":\"1230*#\""}},
    {"dial digits drop blanks", 0xBC, 0, {0x02, 0x02, 0x01, 0x2F}, {L"\"x02\":\"12\""}},
    {"text in C1-C3", 0xC2, 0, {0x01, 0x02, 'h', 'i'}, {L"\"x01\":\"hi\""}},
    {"kinded number", 0x10, 0, {0x03, 0x03, 0x01, 0x01, 0x00}, {L"\"x03\":\"256\""}},
    {"kinded groups", 0x10, 0, {0x03, 0x09, 0x02, 0, 0, 0, 1, 0, 0, 0, 2}, {L"\"x03\":\"1 2 \""}},
    {"kinded short groups", 0x10, 0, {0x03, 0x05, 0x02, 0, 0, 0, 1}, {L"\"x03\":\"\""}},
    {"only C5 and 4B", 0x10, 0, {0x10, 0x01, 0x03}, {L"\"x10\":\"\""}},
    {"number in C5", 0xC5, 0, {0x10, 0x01, 0x03}, {L"\"x10\":\"3\""}},
    {"sms text", 0xB5, 0, {0x15, 0x02, 0xC3, 0xA9}, {L"\"x15\":\"\u00e9\""}},
    {"sms text invalid",
     0xB5,
     0,
     {0x15, 0x02, 0xC3, 0x28},
     {L"\"x15\":\"Invalid Format SMS Data\""}},
    {"sms name invalid", 0xB5, 0, {0x18, 0x01, 0xFF}, {L"\"x18\":\"????\""}},
    {"sms date",
     0xB5,
     0,
     {0x16, 0x08, '0', '3', '1', '5', '1', '2', '3', '0'},
     {L"\"x16\":\"03-15 12:30\""}},
    {"sms date short", 0xB5, 0, {0x16, 0x04, '0', '3', '1', '5'}, {L"\"x16\":\"\""}},
    {"bytes", 0x10, 0, {0x16, 0x02, 0x01, 0x02}, {L"\"x16\":\"1 2 \""}},
    {"sms number", 0xB5, 0, {0x17, 0x04, 0x12, 0x3A, 0x00, 0x55}, {L"\"x17\":\"1230\""}},
    {"sms number as text", 0xB5, 7, {0x17, 0x02, '1', '2'}, {L"\"x17\":\"12\""}},
    {"pair", 0x10, 0, {0x1A, 0x02, 0x03, 0x04}, {L"\"x1A\":\"3 4 \""}},
    {"pair or number",
     0x10,
     0,
     {0x1C, 0x01, 0x07, 0x1C, 0x04, 1, 2, 3, 4, 0x1C, 0x03, 1, 2, 3},
     {L"\"x1C\":\"7\"", L"\"e011C\":\"1-2\"", L"\"e021C\":\"\""}},
    {"port range",
     0x10,
     0,
     {0x2C, 0x04, 1, 2, 3, 4, 0x2C, 0x01, 9},
     {L"\"x2C\":\"1-2 3-4\"", L"\"e012C\":\"9\""}},
    {"pair without end blank", 0x10, 0, {0x31, 0x02, 1, 2}, {L"\"x31\":\"1 2\""}},
    {"8-byte groups",
     0x10,
     0,
     {0x34, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x07, 0x01, 0x05},
     {L"\"x34\":\"0102030405060708 \"", L"\"x07\":\"5\""}},
    {"8-byte groups cut short",
     0x10,
     0,
     {0x34, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     {L"\"x34\":\"\""}},
    {"9-byte groups",
     0x10,
     0,
     {0x35, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB},
     {L"\"x35\":\"0102030405060708ab \""}},
    {"4-byte groups", 0x10, 0, {0x36, 0x08, 0, 0, 0, 1, 0, 0, 0, 2}, {L"\"x36\":\"1 2 \""}},
    {"display list",
     0x10,
     0,
     {0x3B, 0x02, 0x02, 'A', 'B', 0x01, 'C', 0x07, 0x01, 0x05},
     {L"\"x3B\":\"AB,C\"", L"\"x07\":\"5\""}},
    {"display list entry too long", 0x10, 0, {0x3B, 0x01, 0x05, 'A'}, {}},
    {"byte pairs", 0x10, 0, {0x47, 0x04, 1, 2, 3, 4}, {L"\"x47\":\"1-2 3-4 \""}},
    {"hex bytes", 0x10, 0, {0x55, 0x02, 0xAB, 0x01}, {L"\"x55\":\"xAB01\""}},
    {"no text for this id", 0x10, 0, {0x0A, 0x01, 0x05}, {L"\"x0A\":\"\""}},
    {"text", 0x10, 0, {0x2E, 0x03, 'a', '"', '\\'}, {L"\"x2E\":\"a\\\"\\\\\""}},
    {"text with invalid UTF-8", 0x10, 0, {0x2E, 0x02, 'a', 0xFF}, {L"\"x2E\":\"a\ufffd\""}},
    // Escape elements: each inner element is an element of its own.
    {"escape",
     0x10,
     0,
     {0x7F, 0x07, 0x01, 0x01, 0x09, 0x02, 0x02, 0x01, 0x02},
     {L"\"x7F_01\":\"9\"", L"\"x7F_02\":\"258\""}},
    {"escape then element",
     0x10,
     0,
     {0x7D, 0x03, 0x05, 0x01, 0x04, 0x07, 0x01, 0x05},
     {L"\"x7D_05\":\"4\"", L"\"x07\":\"5\""}},
    {"escape inner does not fit",
     0x10,
     0,
     {0x7F, 0x03, 0x01, 0x05, 0x09, 0x07, 0x01, 0x05},
     {L"\"x07\":\"5\""}},
    {"escape ends at a short inner",
     0x10,
     0,
     {0x7F, 0x04, 0x01, 0x01, 0x09, 0x02, 0x07, 0x01, 0x05},
     {L"\"x7F_01\":\"9\"", L"\"x07\":\"5\""}},
    {"inner addresses",
     0x10,
     0,
     {0x7F, 0x0A, 0x31, 0x08, 192, 168, 1, 1, 10, 0, 0, 1},
     {L"\"x7F_31\":\"192.168.1.1 10.0.0.1\""}},
    {"inner address list short",
     0x10,
     0,
     {0x7F, 0x03, 0x31, 0x01, 0x05},
     {L"\"x7F_31\":\"0.0.0.0\""}},
    {"inner address and port",
     0x10,
     0,
     {0x7F, 0x08, 0x67, 0x06, 192, 168, 1, 1, 0x13, 0xC4},
     {L"\"x7F_67\":\"192.168.1.1:5060\""}},
    {"inner every second byte",
     0x10,
     0,
     {0x7F, 0x06, 0x16, 0x04, 1, 2, 3, 4},
     {L"\"x7F_16\":\"1 3 \""}},
    // The list ends at an element that does not fit.
    {"value too long", 0x10, 0, {0x07, 0x01, 0x05, 0x07, 0x05, 0x01}, {L"\"x07\":\"5\""}},
    // Readers of their own message types.
    {"long lengths",
     0xB2,
     0,
     {0x05, 0x00, 0x03, 'a', 'b', 'c', 0x02, 0x00, 0x02, 0x01, 0x00},
     {L"\"x05\":\"abc\"", L"\"x02\":\"256\""}},
    {"long length too long", 0xB2, 0, {0x09, 0x01, 0x00, 'a', 'b'}, {}},
    {"text message",
     0xCA,
     0,
     {0x0A, 0x02, 'h', 'i', 0x40, 0x01, 0x07, 0x05, 0x01, 0x01, 0x25, 0x01, 'x'},
     {L"\"x0A\":\"hi\"", L"\"x40\":\"7\"", L"\"x05\":\"\"", L"\"x25\":\"x\""}},
    {"digit pairs", 0xB3, 0, {0x12, 0x34, 0xA0, 0x00}, {L"\"xB3\":\"1234 0   \""}},
    {"number and name entries",
     0xBB,
     0,
     {0x00, 0x02, 0x12, 0x34, 0x03, 'B', 'o', 'b', 0x01, 0x05, 0x01, 'X', 0x09},
     {L"\"xBB\":\"1234-Bob  5-X\""}},
    {"7-byte texts",
     0xB7,
     0,
     {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0, 0, 0, 0},
     {L"\"xB7\":\"ABCDEFG HIJ\""}},
    {"7-byte texts too short", 0xB7, 0, {'A', 'B', 'C'}, {L"\"xB7\":\"\""}},
    {"whole body without text", 0xB9, 0, {1, 2, 3}, {L"\"xB9\":\"\""}},
    {"tail", 0xBA, 0, {0x07, 0x01, 0x05, 0x09, 0x01}, {L"\"x07\":\"5\"", L"\"xBA\":\"9\""}},
    {"tail without text", 0x10, 0, {0x09, 0x01}, {L"\"x10\":\"\""}},
};

// Each case becomes one test, named Readers/ElementReadTest.BodyReadsAsMembers/ followed by its
// index.
INSTANTIATE_TEST_SUITE_P(Readers, ElementReadTest, ::testing::ValuesIn(READ_CASES));

// Each of the three elements teaches the setting it carries. The bytes 02 06 01 05 of 0x0C give
// kind 'T' and 6.1.5, while its text keeps the raw bytes. The bytes 82 FF of 0x12 give text 82 and
// the language and encoding found for 0x82FF through pfnGetEncoding. Element 0x70 with 7 sets
// system type 7.
TEST(ElementRead, ServerSettingsAreLearnt) {
    IEValueSettings settings;
    settings.nMsgType = 0x10;
    settings.pfnGetEncoding = ToNSStringEncoding;
    const Bytes body = {0x0C, 0x04, 0x02, 0x06, 0x01, 0x05, 0x12,
                        0x02, 0x82, 0xFF, 0x70, 0x01, 0x07};
    auto elements = DecodeBody(settings, body);
    ASSERT_EQ(elements.size(), 3u);

    ServerVersion version;
    ASSERT_TRUE(elements[0]->CopyServerVersion(&version));
    EXPECT_EQ(version.m_nKind, 'T');
    EXPECT_EQ(version.m_nMajor, 6);
    EXPECT_EQ(version.m_nMinor, 1);
    EXPECT_EQ(version.m_nPatch, 5);
    EXPECT_EQ(elements[0]->GetText(), std::wstring(L"\x02\x06\x01\x05"));

    EXPECT_EQ(elements[1]->GetText(), L"82");
    EXPECT_EQ(elements[1]->GetLanguage(), LanguageFromCountry(0x82FF));
    EXPECT_EQ(elements[1]->GetLanguageData(), ToNSStringEncoding(EncodingFromCountry(0x82FF)));

    EXPECT_EQ(elements[2]->GetText(), L"7");
    EXPECT_EQ(elements[2]->GetSystemType(), 7u);
}

// A version already given in the settings wins: the element says major 6, but the copy keeps 5.
TEST(ElementRead, KnownServerVersionIsKept) {
    ServerVersion known;
    known.m_nKind = 'R';
    known.m_nMajor = 5;
    IEValueSettings settings;
    settings.nMsgType = 0x10;
    settings.pServerVersion = &known;
    const Bytes body = {0x0C, 0x04, 0x01, 0x06, 0x00, 0x00};
    auto elements = DecodeBody(settings, body);
    ASSERT_EQ(elements.size(), 1u);
    ServerVersion version;
    ASSERT_TRUE(elements[0]->CopyServerVersion(&version));
    EXPECT_EQ(version.m_nMajor, 5);
}

// Display texts: the server's tables where its language has one, else its code page; servers of
// system type 7 always use the code page.
TEST(ElementRead, DisplayTextTablesAndCodePage) {
    CDisplayCodePage russian;
    russian.SetLanguage(LanguageFromCountry(0x7FFF));
    CDisplayCodePage korean;
    korean.SetLanguage(LanguageFromCountry(0x82FF));
    const Bytes cyrillicTable = {0x05, 0x00, 0x02, 0xA0, 0xC1};      // А а in the display table
    const Bytes cp949 = {0x05, 0x00, 0x04, 0xBE, 0xC8, 0xB3, 0xE7};  // 안녕

    // LanguageFromCountry(0x82FF) is 12, a language without a display table, so the Korean case
    // falls to pfnDecodeText with the country's encoding. With no code page the bytes are read as
    // UTF-8, and the invalid sequences become U+FFFD.
    struct Case {
        const CDisplayCodePage* codePage;
        uint32_t systemType;
        uint32_t country;
        const Bytes* body;
        std::wstring expected;
    } cases[] = {
        {&russian, 0, 0x7FFF, &cyrillicTable, L"\u0410\u0430"},
        {&korean, 0, 0x82FF, &cp949, L"\uC548\uB155"},
        {&russian, 7, 0x82FF, &cp949, L"\uC548\uB155"},
        {nullptr, 0, 0x82FF, &cp949, L"\ufffd\u0233\ufffd"},  // read as UTF-8
    };
    for (const Case& c : cases) {
        IEValueSettings settings;
        settings.nMsgType = 0xB2;
        settings.nSystemType = c.systemType;
        settings.pCodePage = c.codePage;
        settings.pLanguageData = ToNSStringEncoding(EncodingFromCountry(c.country));
        settings.pfnDecodeText = DecodeCodePageText;
        auto elements = DecodeBody(settings, *c.body);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0]->GetText(), c.expected);
    }
}

// Under 0xB2 the length 00 C8 announces 200 bytes, so the text stops at DISPLAY_TEXT_CAPACITY - 1
// characters, the same bound Convert shows.
TEST(ElementRead, LongDisplayTextIsCutAtTheBuffer) {
    CDisplayCodePage codePage;
    codePage.SetLanguage(0);
    IEValueSettings settings;
    settings.nMsgType = 0xB2;
    settings.pCodePage = &codePage;
    Bytes body = {0x05, 0x00, 200};
    body.resize(body.size() + 200, 'a');
    auto elements = DecodeBody(settings, body);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0]->GetText(), std::wstring(DISPLAY_TEXT_CAPACITY - 1, L'a'));
}

// The reader reports how much each element consumed and walks an escape element one inner
// element at a time.
TEST(ElementRead, RemainingCountAndInnerOffset) {
    // The body is a lone byte 0x81, then an escape 0x7F of six bytes holding inner elements 0x01
    // and 0x02, then element 0x07.
    const Bytes body = {0x81, 0x7F, 0x06, 0x01, 0x01, 0x09, 0x02, 0x01, 0x03, 0x07, 0x01, 0x05};
    CIEValue first;
    uint16_t remaining = 0;
    uint16_t inner = 0;
    const uint8_t* next =
        first.Decode(body.data(), static_cast<int>(body.size()), &remaining, &inner);
    // The lone byte takes one byte of the twelve, leaving 11.
    EXPECT_EQ(next, body.data() + 1);
    EXPECT_EQ(remaining, body.size() - 1);
    EXPECT_EQ(inner, 5);

    CIEValue second;
    // Given inner 5, the call reads the inner element five bytes after the 0x7F, which is id 0x02
    // with value 3. It then returns past the whole escape at offset 9, with the three bytes of
    // 0x07 left and inner back at 0.
    next = second.Decode(next, remaining, &remaining, &inner);
    EXPECT_EQ(next, body.data() + 9);
    EXPECT_EQ(remaining, 3);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(second.GetExtID(), 0x02);
    EXPECT_EQ(second.GetText(), L"3");

    CIEValue bare;
    // DecodeBare reads 0x02 with four bytes as an address and 0x00 with 01 00 as 256. It reads
    // 0x09 with empty text, yet still consumes the last bytes, leaving 0.
    const Bytes events = {0x02, 0x04, 10, 0, 0, 1, 0x00, 0x02, 0x01, 0x00, 0x09, 0x01, 0x01};
    next = bare.DecodeBare(events.data(), static_cast<int>(events.size()), &remaining);
    EXPECT_EQ(bare.GetText(), L"10.0.0.1");
    CIEValue number;
    next = number.DecodeBare(next, remaining, &remaining);
    EXPECT_EQ(number.GetText(), L"256");
    CIEValue none;
    EXPECT_NE(none.DecodeBare(next, remaining, &remaining), nullptr);
    EXPECT_EQ(none.GetText(), L"");
    EXPECT_EQ(remaining, 0);

    CIEValue tooShort;
    // A single remaining byte cannot hold both an id and a length, so Decode returns null.
    EXPECT_EQ(tooShort.Decode(body.data() + 11, 1, &remaining, &inner), nullptr);
}

}  // namespace
