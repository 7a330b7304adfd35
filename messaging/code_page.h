#pragma once
// The code-page service as the message objects see it: three plain function pointers, set by the
// controller (they forward to the desktop's code-page service) or by tests.
#include <string>

// The service's own identifier of an encoding; 0 means none (ASCII where a callback takes it).
using CodePageId = unsigned long;

// Maps the encoding number a server names (its code page) to the service's identifier.
using CodePageEncodingFn = CodePageId (*)(int encodingNumber);
// Decodes zero-terminated code-page bytes (length > 0 means there is text) into UTF-8.
using CodePageDecodeFn = bool (*)(CodePageId encoding, const char* bytes, int length,
                                  std::string* utf8);
// Encodes wide text into code-page bytes; false when a character cannot be represented.
using CodePageEncodeFn = bool (*)(CodePageId encoding, const std::wstring* text,
                                  std::string* bytes);
