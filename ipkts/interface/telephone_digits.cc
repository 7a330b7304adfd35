/*
 * Converts between text and nibble-packed telephone digits through one 16-entry table read both
 * ways. Reading indexes the table by nibble, and packing uses a 128-entry reverse table built from
 * it at compile time.
 */
#include "ipkts/interface/telephone_digits.h"

#include <array>

namespace {

// The index is the nibble value; because entries 0, 0xD and 0xE are all blanks, reading cannot
// tell which of them was sent.
constexpr wchar_t NIBBLE_CHARACTERS[16] = {L' ', L'1', L'2', L'3', L'4', L'5', L'6', L'7',
                                           L'8', L'9', L'0', L'*', L'#', L' ', L' ', L'.'};

// Characters written from, indexed by ASCII code; 0 for everything else.
constexpr std::array<uint8_t, 128> MakeCharacterNibbles() {
    std::array<uint8_t, 128> nibbles{};
    // Only nibbles 1-0xC come from the table, because the blank and "." are shared or trailing
    // entries and are set explicitly; for example, '0' maps back to 0xA.
    for (uint8_t n = 1; n <= 0xC; ++n) nibbles[NIBBLE_CHARACTERS[n]] = n;
    nibbles[' '] = 0xD;
    nibbles['.'] = 0xF;
    return nibbles;
}
constexpr std::array<uint8_t, 128> CHARACTER_NIBBLES = MakeCharacterNibbles();

uint8_t NibbleOf(wchar_t c) {
    // Any negative or non-ASCII character packs as nibble 0.
    return (c >= 0 && c < 128) ? CHARACTER_NIBBLES[static_cast<size_t>(c)] : 0;
}

}  // namespace

std::wstring ReadTelephoneDigits(const uint8_t* bytes, size_t length, NibbleZero zero) {
    std::wstring text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        for (uint8_t nibble :
             {static_cast<uint8_t>(bytes[i] >> 4), static_cast<uint8_t>(bytes[i] & 15)}) {
            // With NibbleZero::Digit, nibble 0 reads as "0", just as 0xA does.
            text += (nibble == 0 && zero == NibbleZero::Digit) ? L'0' : NIBBLE_CHARACTERS[nibble];
        }
    }
    return text;
}

std::string PackTelephoneDigits(const std::wstring& text) {
    std::string packed;
    packed.reserve(text.size() / 2 + 1);
    size_t i = 0;
    // An odd-length text puts its first character alone in the low nibble of the first byte: "123"
    // packs as 0x01, 0x23.
    if (text.size() % 2 != 0) packed += static_cast<char>(NibbleOf(text[i++]));
    for (; i < text.size(); i += 2) {  // an even number of characters remains
        packed += static_cast<char>((NibbleOf(text[i]) << 4) | NibbleOf(text[i + 1]));
    }
    return packed;
}

std::wstring KeepDialCharacters(const std::wstring& text) {
    std::wstring kept;
    for (wchar_t c : text) {
        if ((c >= L'0' && c <= L'9') || c == L'*' || c == L'#') kept += c;
    }
    return kept;
}
