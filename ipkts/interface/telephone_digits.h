#pragma once
// Telephone digits packed two per byte, high nibble first: nibbles 1-9 are "1"-"9", 0xA "0",
// 0xB "*", 0xC "#", 0xF "."; 0, 0xD and 0xE read as a blank (0 as "0" where the caller asks).
#include <cstddef>
#include <cstdint>
#include <string>

enum class NibbleZero { Blank, Digit };

std::wstring ReadTelephoneDigits(const uint8_t* bytes, size_t length, NibbleZero zero);
// The text packed into nibbles: a blank as 0xD, any character outside the table as 0; a text
// with an odd number of characters gets a leading nibble 0.
std::string PackTelephoneDigits(const std::wstring& text);
// Only the dialable characters "0"-"9", "*" and "#".
std::wstring KeepDialCharacters(const std::wstring& text);
