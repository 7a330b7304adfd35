#pragma once
// The code-page service as the message objects see it: three plain function pointers, set by the
// controller (they forward to the desktop's code-page service) or by tests. They are called on
// the message object's own thread.
#include <cstdint>
#include <string>

// A platform text-encoding identifier, as the code-page service returns it; 0 means none (the
// service then reads and writes 7-bit ASCII).
using PlatformEncoding = unsigned long;

// Encoding number (as the servers name their code page) to identifier.
using CodePageEncodingFn = PlatformEncoding (*)(uint32_t encodingNumber);
// Code-page bytes (at most `length`, up to the first zero byte) to UTF-8.
using CodePageDecodeFn = bool (*)(PlatformEncoding encoding, const char* bytes, int length,
                                  std::string* out);
// Wide text to code-page bytes; false when a character cannot be represented.
using CodePageEncodeFn = bool (*)(PlatformEncoding encoding, const std::wstring* text,
                                  std::string* out);
