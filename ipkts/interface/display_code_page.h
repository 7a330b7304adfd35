#pragma once
// Display texts of the call server: single-byte characters of the server's own display character
// sets, chosen by the country the server is set up for. CDisplayCodePage picks one of four
// character tables by a language index and translates byte by byte; the Hebrew table is also
// reordered for right-to-left display. Stateless apart from the two-byte record; any thread.
#include <cstdint>

// Language index of a country with no display table of its own (the platform code page serves).
inline constexpr unsigned DISPLAY_LANGUAGE_NONE = 19;
inline constexpr unsigned DISPLAY_LANGUAGE_MAX = 18;
inline constexpr unsigned DISPLAY_SYSTEM_TYPE_MAX = 10;
// Capacity, in wide characters, of the buffers the message model converts display texts into.
inline constexpr int DISPLAY_TEXT_CAPACITY = 100;

// Results of ConvertDisplayText.
enum DisplayConvertResult : int {
    DISPLAY_CONVERTED = 1,
    DISPLAY_NO_LANGUAGE = 0,      // language index above 18: nothing written
    DISPLAY_NO_TABLE = -4,        // the language has no table: use the server's platform code page
    DISPLAY_BAD_TABLE_KIND = -5,  // a table kind without a table
};

class CDisplayCodePage {
public:
    CDisplayCodePage() = default;

    // 1 and stored when the value is in range (system type 0-10, language 0-18); -2 otherwise.
    int SetSystemType(unsigned value);
    int SetLanguage(unsigned value);

    uint8_t GetSystemType() const { return m_nSystemType; }
    uint8_t GetLanguage() const { return m_nLanguage; }

private:
    uint8_t m_nSystemType = DISPLAY_SYSTEM_TYPE_MAX;  // kept for the owner; not used to convert
    uint8_t m_nLanguage = DISPLAY_LANGUAGE_NONE;
};
static_assert(sizeof(CDisplayCodePage) == 2, "a plain two-byte record");

// Translates `length` bytes into `output` (at most capacity - 1 characters, then a 0); a text
// longer than that is cut, keeping its beginning. Returns a DisplayConvertResult; on any result
// but DISPLAY_CONVERTED the output is left untouched. A null converter or output, or a capacity
// below 1, converts nothing (DISPLAY_NO_LANGUAGE).
int ConvertDisplayText(const CDisplayCodePage* converter, const uint8_t* bytes, int length,
                       wchar_t* output, int capacity);

// Country calling code as four BCD digits filled up with 0xF (49 is 0x49FF, 351 is 0x351F) to
// the display language index (0-19) and to the platform text-encoding number of that country.
int LanguageFromCountry(uint16_t bcdCountryCode);
uint32_t EncodingFromCountry(uint16_t bcdCountryCode);
