#pragma once
// Display texts of the call server (names, labels) to wide text: through the display character
// tables when the server's language has one, else through the server's platform code page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ipkts/interface/display_code_page.h"
#include "messaging/code_page.h"

struct DisplayTextSource {
    const CDisplayCodePage* pCodePage = nullptr;  // none: the bytes are read as UTF-8
    PlatformEncoding pLanguageData = 0;           // the server's platform code page
    CodePageDecodeFn pfnDecodeText = nullptr;     // none: the bytes are read as UTF-8
    bool bCodePageFirst = false;                  // skip the tables (servers of system type 7)
};

// At most DISPLAY_TEXT_CAPACITY - 1 characters through the tables; empty when the bytes cannot
// be read.
std::wstring DecodeDisplayText(const DisplayTextSource& source, const uint8_t* bytes,
                               size_t length);
