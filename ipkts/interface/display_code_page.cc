/*
 * Translates bytes of the call server's display character sets into wide text, and maps BCD
 * country codes to a language index and a platform encoding. Four 256-entry tables (base, Greek,
 * Cyrillic, Hebrew) are built at compile time, each derived from the base table by overwriting
 * rows. ConvertDisplayText reads the language from a CDisplayCodePage and picks a table through
 * LANGUAGE_TABLE_KIND. It maps each byte and, for the right-to-left language only, reorders the
 * result before copying it out. Both country lookups share one linear table, and unmatched codes
 * fall back to UNKNOWN_COUNTRY.
 */
#include "ipkts/interface/display_code_page.h"

#include <array>
#include <string>

namespace {

using DisplayTable = std::array<char32_t, 256>;

// TABLE_NONE is 0, so every other kind minus one indexes DISPLAY_TABLES.
enum TableKind : uint8_t { TABLE_NONE, TABLE_BASE, TABLE_GREEK, TABLE_CYRILLIC, TABLE_HEBREW };

// Rows 0x00-0x1F of the base table; the private-use values stand for the server's display
// symbols and are passed on unchanged.
constexpr char32_t BASE_LOW_ROWS[32] = {
    0x0020, 0x0020, 0x0020, 0x00C5, 0x00C6, 0x00D8, 0x00C4, 0x00D6, 0x0020, 0x00C7, 0x011E,
    0x00CD, 0x00D6, 0x015E, 0x00DC, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0xF038, 0xF083,
    0xF084, 0xF074, 0xF075, 0xF032, 0xF080, 0xF07E, 0x0020, 0x0020, 0x0020, 0x0020,
};

// Rows 0x80-0xFF of the base table.
constexpr char32_t BASE_HIGH_ROWS[128] = {
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,  // 0x80
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,  // 0x90
    0x0020, 0x0020, 0x00F3, 0x0020, 0x00F2, 0x00F4, 0x00F6, 0x00DF,
    0x00C4, 0x00C3, 0x00CB, 0x00CF, 0x00D1, 0x00D6, 0x00D5, 0x00DC,  // 0xA0
    0x00DA, 0x00D9, 0x0178, 0x00DD, 0x00C6, 0x00E6, 0x0152, 0x0153,
    0x00E4, 0x00E0, 0x00EB, 0x00EF, 0x00F1, 0x00FC, 0x00FA, 0x00F9,  // 0xB0
    0x00FF, 0x00FD, 0x00D8, 0x00F8, 0x0108, 0x011C, 0x0124, 0x015C,
    0x00A4, 0x00A2, 0x00A3, 0x00A1, 0x00BF, 0x05D0, 0x05D1, 0x05D2,  // 0xC0
    0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7, 0x05D8, 0x05D9, 0x05DA,
    0x05DB, 0x05DC, 0x05DD, 0x05DE, 0x05DF, 0x05E0, 0x05E1, 0x05E2,  // 0xD0
    0x05E3, 0x05E4, 0x05E5, 0x05E6, 0x05E7, 0x05E8, 0x05E9, 0x05EA,
    0x00C1, 0x00C0, 0x00C2, 0x00C5, 0x00C9, 0x00C8, 0x00CA, 0x00CD,  // 0xE0
    0x00CC, 0x00CE, 0x00D3, 0x0150, 0x00D2, 0x00D4, 0x00DB, 0x00C7,
    0x00E1, 0x00E0, 0x00E2, 0x00E5, 0x00E9, 0x00E8, 0x00EA, 0x00ED,  // 0xF0
    0x00EC, 0x00EE, 0x00FB, 0x00E7, 0x003F, 0x00DE, 0x00A7, 0x0020,
};

constexpr char32_t GREEK_CAPITALS[10] = {0x0393, 0x0394, 0x0398, 0x039B, 0x039E,
                                         0x03A0, 0x03A3, 0x03A6, 0x03A8, 0x03A9};

// Hebrew letters with each final form after its normal form.
constexpr char32_t HEBREW_WITH_FINALS[27] = {
    0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7, 0x05D8,
    0x05D9, 0x05DB, 0x05DA, 0x05DC, 0x05DE, 0x05DD, 0x05E0, 0x05DF, 0x05E1,
    0x05E2, 0x05E4, 0x05E3, 0x05E6, 0x05E5, 0x05E7, 0x05E8, 0x05E9, 0x05EA,
};

// Every entry is written: 0x00-0x1F from BASE_LOW_ROWS, 0x20-0x7D to the same code point, 0x7E and
// 0x7F to U+2192 and U+2190, and 0x80-0xFF from BASE_HIGH_ROWS.
constexpr DisplayTable MakeBaseTable() {
    DisplayTable t{};
    for (int i = 0; i < 32; ++i) t[i] = BASE_LOW_ROWS[i];
    for (int i = 0x20; i <= 0x7D; ++i) t[i] = static_cast<char32_t>(i);
    t[0x7E] = 0x2192;
    t[0x7F] = 0x2190;
    for (int i = 0; i < 128; ++i) t[0x80 + i] = BASE_HIGH_ROWS[i];
    return t;
}

// Rows 0x03-0x05 are blanked and the ten capitals go to 0x06-0x0F. Rows 0x14-0x1B, which hold the
// private-use symbol values in the base table, are blanked too; every other row stays as in the
// base table.
constexpr DisplayTable MakeGreekTable() {
    DisplayTable t = MakeBaseTable();
    for (int i = 0x03; i <= 0x05; ++i) t[i] = 0x0020;
    for (int i = 0; i < 10; ++i) t[0x06 + i] = GREEK_CAPITALS[i];
    for (int i = 0x14; i <= 0x1B; ++i) t[i] = 0x0020;
    return t;
}

// Base rows below 0x80, blanks above; the callers fill in their letters.
constexpr DisplayTable MakeBlankHighTable() {
    DisplayTable t = MakeBaseTable();
    for (int i = 0x80; i <= 0xFF; ++i) t[i] = 0x0020;
    return t;
}

// The 33 Cyrillic letters from А to Я with Ё after Е, starting at `first` (U+0410 or U+0430).
constexpr void FillCyrillic(DisplayTable& t, int at, char32_t first, char32_t yo) {
    // Example with first U+0410 at 0xA0: U+0410-U+0415 go to 0xA0-0xA5, yo to 0xA6, and
    // U+0416-U+042F to 0xA7-0xC0, so each call writes rows at to at + 32.
    for (int i = 0; i < 6; ++i) t[at + i] = first + i;
    t[at + 6] = yo;
    for (int i = 6; i < 32; ++i) t[at + 1 + i] = first + i;
}

constexpr DisplayTable MakeCyrillicTable() {
    DisplayTable t = MakeBlankHighTable();
    // The capitals fill 0xA0-0xC0 and the small letters 0xC1-0xE1 back to back; 0xE2-0xFF stay
    // blank.
    FillCyrillic(t, 0xA0, 0x0410, 0x0401);
    FillCyrillic(t, 0xC1, 0x0430, 0x0451);
    return t;
}

constexpr DisplayTable MakeHebrewTable() {
    DisplayTable t = MakeBlankHighTable();
    // 0xA0-0xBA take U+05D0-U+05EA in code-point order and 0xE0-0xFA take the HEBREW_WITH_FINALS
    // order; all other high rows stay blank.
    for (int i = 0; i < 27; ++i) t[0xA0 + i] = 0x05D0 + i;
    for (int i = 0; i < 27; ++i) t[0xE0 + i] = HEBREW_WITH_FINALS[i];
    return t;
}

// Indexed by TableKind - 1.
constexpr DisplayTable DISPLAY_TABLES[4] = {MakeBaseTable(), MakeGreekTable(), MakeCyrillicTable(),
                                            MakeHebrewTable()};

// Language index 0-18 to its table.
constexpr TableKind LANGUAGE_TABLE_KIND[DISPLAY_LANGUAGE_MAX + 1] = {
    TABLE_BASE,   TABLE_BASE,     TABLE_BASE, TABLE_BASE, TABLE_BASE, TABLE_BASE, TABLE_BASE,
    TABLE_HEBREW,                                          // 7
    TABLE_BASE,   TABLE_BASE,     TABLE_BASE, TABLE_BASE,  // 8-11
    TABLE_NONE,                                            // 12
    TABLE_BASE,   TABLE_CYRILLIC, TABLE_BASE, TABLE_BASE,  // 13-16
    TABLE_GREEK,                                           // 17
    TABLE_NONE,                                            // 18
};

// Must be the index that LANGUAGE_TABLE_KIND maps to TABLE_HEBREW; only this language is
// reordered.
constexpr unsigned RIGHT_TO_LEFT_LANGUAGE = 7;

struct CountryEntry {
    uint16_t bcd;
    uint8_t language;
    uint32_t encoding;
};

// Platform (CoreFoundation-numbered) encodings of the countries' legacy code pages.
constexpr uint32_t ENC_WINDOWS_1250 = 1281;
constexpr uint32_t ENC_WINDOWS_1251 = 1282;
constexpr uint32_t ENC_WINDOWS_1253 = 1283;
constexpr uint32_t ENC_WINDOWS_1254 = 1284;
constexpr uint32_t ENC_WINDOWS_1255 = 1285;
constexpr uint32_t ENC_WINDOWS_1256 = 1286;
constexpr uint32_t ENC_WINDOWS_1257 = 1287;
constexpr uint32_t ENC_DOS_CHINESE_SIMPLIFIED = 1057;
constexpr uint32_t ENC_DOS_KOREAN = 1058;

constexpr CountryEntry COUNTRIES[] = {
    {0x39FF, 1, ENC_DOS_KOREAN},
    {0x358F, 2, ENC_DOS_KOREAN},
    {0x31FF, 3, ENC_DOS_KOREAN},
    {0x46FF, 4, ENC_DOS_KOREAN},
    {0x45FF, 5, ENC_DOS_KOREAN},
    {0x47FF, 6, ENC_DOS_KOREAN},
    {0x972F, 7, ENC_WINDOWS_1255},
    {0x49FF, 8, ENC_WINDOWS_1251},
    {0x33FF, 9, ENC_DOS_KOREAN},
    {0x351F, 10, ENC_DOS_KOREAN},
    {0x34FF, 11, ENC_DOS_KOREAN},
    {0x82FF, 12, ENC_DOS_KOREAN},
    {0x372F, 13, ENC_WINDOWS_1257},
    {0x7FFF, 14, ENC_WINDOWS_1251},
    {0x90FF, 15, ENC_WINDOWS_1254},
    {0x48FF, 16, ENC_WINDOWS_1250},
    {0x30FF, 17, ENC_WINDOWS_1253},
    {0x966F, 18, ENC_WINDOWS_1256},
    {0x86FF, 19, ENC_DOS_CHINESE_SIMPLIFIED},
};
constexpr CountryEntry UNKNOWN_COUNTRY = {0, 0, ENC_DOS_KOREAN};

// Linear scan that returns the first entry with an equal key. Any code that is not listed yields
// UNKNOWN_COUNTRY, with language 0 (a TABLE_BASE language) and ENC_DOS_KOREAN.
const CountryEntry& FindCountry(uint16_t bcd) {
    for (const CountryEntry& entry : COUNTRIES) {
        if (entry.bcd == bcd) return entry;
    }
    return UNKNOWN_COUNTRY;
}

// Reorders for right-to-left display: characters above 127 read right to left, the rest (Latin
// words, numbers, blanks, punctuation) left to right. Right-to-left runs come out reversed, the
// runs themselves in reverse order, left-to-right runs in their own order.
std::u32string ReorderRightToLeft(const std::u32string& text) {
    std::u32string result;
    result.reserve(text.size());
    size_t leftRunLength = 0;  // the current left-to-right run stands at the start of the result
    bool previousRtl = true;
    for (char32_t c : text) {
        const bool rtl = c > 127;
        // A character that continues a left-to-right run goes right after that run's earlier
        // characters at the front; every other character goes to position 0. Example: h1 h2 ' '
        // '1' '2' builds [h1], [h2 h1], [' ' h2 h1], [' ' '1' h2 h1], [' ' '1' '2' h2 h1].
        const size_t at = (!rtl && !previousRtl) ? leftRunLength : 0;
        result.insert(result.begin() + at, c);
        // A right-to-left character ends the run, so the next left-to-right character starts a new
        // run at position 0.
        leftRunLength = rtl ? 0 : leftRunLength + 1;
        previousRtl = rtl;
    }
    return result;
}

}  // namespace

int CDisplayCodePage::SetSystemType(unsigned value) {
    // An out-of-range value leaves the stored value unchanged.
    if (value > DISPLAY_SYSTEM_TYPE_MAX) return -2;
    m_nSystemType = static_cast<uint8_t>(value);
    return 1;
}

int CDisplayCodePage::SetLanguage(unsigned value) {
    if (value > DISPLAY_LANGUAGE_MAX) return -2;
    m_nLanguage = static_cast<uint8_t>(value);
    return 1;
}

int ConvertDisplayText(const CDisplayCodePage* converter, const uint8_t* bytes, int length,
                       wchar_t* output, int capacity) {
    // A capacity of at least 1 guarantees room for the terminating 0; every early return here
    // writes nothing.
    if (!converter || !output || capacity < 1) return DISPLAY_NO_LANGUAGE;
    const unsigned language = converter->GetLanguage();
    // Keeps the index inside LANGUAGE_TABLE_KIND (entries 0-18), so the default
    // DISPLAY_LANGUAGE_NONE (19) returns here.
    if (language > DISPLAY_LANGUAGE_MAX) return DISPLAY_NO_LANGUAGE;
    const TableKind kind = LANGUAGE_TABLE_KIND[language];
    if (kind == TABLE_NONE) return DISPLAY_NO_TABLE;
    if (kind > TABLE_HEBREW) return DISPLAY_BAD_TABLE_KIND;
    const DisplayTable& table = DISPLAY_TABLES[kind - 1];

    // A null bytes pointer or a non-positive length converts as empty text and still returns
    // DISPLAY_CONVERTED. Longer texts are cut: length 150 with capacity 100 keeps bytes 0-98 and
    // puts the 0 at output[99].
    int count = (bytes && length > 0) ? length : 0;
    if (count > capacity - 1) count = capacity - 1;
    std::u32string text(static_cast<size_t>(count), U' ');
    // A byte indexes the 256-entry table directly, so every byte value has an entry.
    for (int i = 0; i < count; ++i) text[i] = table[bytes[i]];
    // Reordering keeps the length, so the copy below still reads exactly count characters.
    if (language == RIGHT_TO_LEFT_LANGUAGE) text = ReorderRightToLeft(text);
    // Every table value is below 0x10000, so the cast keeps it even where wchar_t is 16 bits.
    for (int i = 0; i < count; ++i) output[i] = static_cast<wchar_t>(text[i]);
    output[count] = 0;
    return DISPLAY_CONVERTED;
}

int LanguageFromCountry(uint16_t bcdCountryCode) {
    return FindCountry(bcdCountryCode).language;
}

uint32_t EncodingFromCountry(uint16_t bcdCountryCode) {
    return FindCountry(bcdCountryCode).encoding;
}
