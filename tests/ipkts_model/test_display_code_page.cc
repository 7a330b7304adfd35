// Display-text code pages: the four character tables, right-to-left reordering, the range
// checks and the country lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipkts/interface/display_code_page.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SetLanguage must accept the language by returning 1, and the conversion must report
// DISPLAY_CONVERTED. The buffer is prefilled with '#' and read up to the first null, so a capacity
// of 4 yields at most three characters.
std::wstring Convert(unsigned language, const Bytes& bytes, int capacity = DISPLAY_TEXT_CAPACITY) {
    CDisplayCodePage codePage;
    EXPECT_EQ(codePage.SetLanguage(language), 1);
    std::vector<wchar_t> out(static_cast<size_t>(capacity), L'#');
    EXPECT_EQ(ConvertDisplayText(&codePage, bytes.data(), static_cast<int>(bytes.size()),
                                 out.data(), capacity),
              DISPLAY_CONVERTED);
    return out.data();
}

// Languages using each table: 0 base, 17 Greek, 14 Cyrillic, 7 Hebrew.
constexpr unsigned BASE = 0, GREEK = 17, CYRILLIC = 14, HEBREW = 7;

// One byte's expected character under each of the four tables.
struct TableCase {
    uint8_t byte;
    wchar_t base, greek, cyrillic, hebrew;
};

// The rows pick bytes where all tables agree, such as 0x41, and bytes where at least one table
// gives a different character or a space.
TEST(DisplayCodePage, TablesByLanguage) {
    const TableCase cases[] = {
        {0x41, L'A', L'A', L'A', L'A'},         {0x7E, 0x2192, 0x2192, 0x2192, 0x2192},
        {0x7F, 0x2190, 0x2190, 0x2190, 0x2190}, {0x00, 0x0020, 0x0020, 0x0020, 0x0020},
        {0x03, 0x00C5, 0x0020, 0x00C5, 0x00C5}, {0x06, 0x00C4, 0x0393, 0x00C4, 0x00C4},
        {0x0F, 0x0020, 0x03A9, 0x0020, 0x0020}, {0x14, 0xF038, 0x0020, 0xF038, 0xF038},
        {0x9A, 0x00F3, 0x00F3, 0x0020, 0x0020}, {0xA0, 0x00C4, 0x00C4, 0x0410, 0x05D0},
        {0xA6, 0x00D5, 0x00D5, 0x0401, 0x05D6}, {0xC0, 0x00A4, 0x00A4, 0x042F, 0x0020},
        {0xC5, 0x05D0, 0x05D0, 0x0434, 0x0020}, {0xC7, 0x05D2, 0x05D2, 0x0451, 0x0020},
        {0xE1, 0x00C0, 0x00C0, 0x044F, 0x05D1}, {0xEA, 0x00D3, 0x00D3, 0x0020, 0x05DB},
        {0xEB, 0x0150, 0x0150, 0x0020, 0x05DA}, {0xFA, 0x00FB, 0x00FB, 0x0020, 0x05EA},
        {0xFC, 0x003F, 0x003F, 0x0020, 0x0020},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
        EXPECT_EQ(Convert(BASE, {c.byte}), std::wstring(1, c.base));
        EXPECT_EQ(Convert(GREEK, {c.byte}), std::wstring(1, c.greek));
        EXPECT_EQ(Convert(CYRILLIC, {c.byte}), std::wstring(1, c.cyrillic));
        EXPECT_EQ(Convert(HEBREW, {c.byte}), std::wstring(1, c.hebrew));
    }
}

// Under Hebrew the runs are laid out right to left. For A B, two Hebrew letters, 1 2, the output
// is 12, then the Hebrew pair reversed, then AB. Latin and digit runs keep their inner order, and
// a space between Hebrew letters stays in its run.
TEST(DisplayCodePage, RightToLeftRuns) {
    struct Case {
        Bytes bytes;
        std::wstring expected;
    } cases[] = {
        {{0x41, 0x42, 0xA0, 0xA1, 0x31, 0x32}, L"12\u05D1\u05D0AB"},
        {{0xA0, 0x20, 0xA1}, L"\u05D1 \u05D0"},
        {{0xA0, 0xA1, 0xA2}, L"\u05D2\u05D1\u05D0"},
        {{0x31, 0x32, 0x33}, L"123"},
    };
    for (const Case& c : cases) EXPECT_EQ(Convert(HEBREW, c.bytes), c.expected);
    // Other languages keep the order.
    EXPECT_EQ(Convert(BASE, {0x41, 0xC5, 0x42}), L"A\u05D0B");
}

// Truncation comes before reordering. With capacity 4 the Hebrew case keeps only A, B and the
// first letter, and then moves that letter to the front.
TEST(DisplayCodePage, LengthsAndCapacity) {
    EXPECT_EQ(Convert(BASE, {}), L"");
    EXPECT_EQ(Convert(BASE, Bytes(10, 'a'), 4), L"aaa");
    EXPECT_EQ(Convert(HEBREW, {0x41, 0x42, 0xA0, 0xA1}, 4), L"\u05D0AB");
}

// A fresh code page has system type 10 and language 19. SetLanguage refuses 19 with -2 and keeps
// 5, and converting under the default 19 reports no language and leaves out untouched. Languages
// 12 and 18 are accepted but have no table.
TEST(DisplayCodePage, RangesAndMissingTables) {
    CDisplayCodePage codePage;
    EXPECT_EQ(codePage.GetSystemType(), 10);
    EXPECT_EQ(codePage.GetLanguage(), 19);
    wchar_t out[4] = {L'#', L'#', L'#', L'#'};
    const uint8_t bytes[] = {0x41};
    EXPECT_EQ(ConvertDisplayText(&codePage, bytes, 1, out, 4), DISPLAY_NO_LANGUAGE);
    EXPECT_EQ(out[0], L'#');

    EXPECT_EQ(codePage.SetLanguage(5), 1);
    EXPECT_EQ(codePage.SetLanguage(19), -2);
    EXPECT_EQ(codePage.GetLanguage(), 5);
    EXPECT_EQ(codePage.SetSystemType(10), 1);
    EXPECT_EQ(codePage.SetSystemType(11), -2);
    EXPECT_EQ(codePage.GetSystemType(), 10);

    for (unsigned language : {12u, 18u}) {
        codePage.SetLanguage(language);
        EXPECT_EQ(ConvertDisplayText(&codePage, bytes, 1, out, 4), DISPLAY_NO_TABLE);
        EXPECT_EQ(out[0], L'#');
    }
    EXPECT_EQ(ConvertDisplayText(nullptr, bytes, 1, out, 4), DISPLAY_NO_LANGUAGE);
}

// Codes with no match give language 0 and encoding 1058. 0x49FF gives 8 while 0x49F0 gives 0, so
// the trailing nibbles take part in the match.
TEST(DisplayCodePage, CountryLookups) {
    struct Case {
        uint16_t bcd;
        int language;
        uint32_t encoding;
    } cases[] = {
        {0x39FF, 1, 1058},  {0x358F, 2, 1058},  {0x972F, 7, 1285},  {0x49FF, 8, 1282},
        {0x351F, 10, 1058}, {0x82FF, 12, 1058}, {0x372F, 13, 1287}, {0x7FFF, 14, 1282},
        {0x90FF, 15, 1284}, {0x48FF, 16, 1281}, {0x30FF, 17, 1283}, {0x966F, 18, 1286},
        {0x86FF, 19, 1057}, {0x1FFF, 0, 1058},  {0x0000, 0, 1058},  {0x49F0, 0, 1058},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanguageFromCountry(c.bcd), c.language) << std::hex << c.bcd;
        EXPECT_EQ(EncodingFromCountry(c.bcd), c.encoding) << std::hex << c.bcd;
    }
}

}  // namespace
