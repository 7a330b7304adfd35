#pragma once
// The initial key of the Type 1 text cipher shared with the servers: the setting's value when it
// is a 16-bit number (decimal or 0x hexadecimal), else the built-in default. Never log it.
#include <cstdint>

uint16_t TextCipherKey();
