/*
 * Chooses how display bytes become wide text. With bCodePageFirst set, the code-page callback is
 * used; with no converter, the bytes are read as UTF-8. Otherwise the display tables are used, and
 * their result can redirect to UTF-8 or to the callback.
 */
#include "ipkts/interface/display_text.h"

#include "ipkts/interface/wire_text.h"

namespace {

std::wstring DecodeWithCodePage(const DisplayTextSource& source, const uint8_t* bytes,
                                size_t length) {
    if (!source.pfnDecodeText) return Utf8BytesToWide(bytes, length);
    // The copy hands the callback a zero-terminated string. A failing callback yields empty text.
    const std::string terminated(reinterpret_cast<const char*>(bytes), length);
    std::string utf8;
    if (!source.pfnDecodeText(source.pLanguageData, terminated.c_str(), static_cast<int>(length),
                              &utf8)) {
        return {};
    }
    return Utf8BytesToWide(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
}

}  // namespace

std::wstring DecodeDisplayText(const DisplayTextSource& source, const uint8_t* bytes,
                               size_t length) {
    if (length == 0) return {};
    if (source.bCodePageFirst) return DecodeWithCodePage(source, bytes, length);
    if (!source.pCodePage) return Utf8BytesToWide(bytes, length);
    wchar_t converted[DISPLAY_TEXT_CAPACITY];
    switch (ConvertDisplayText(source.pCodePage, bytes, static_cast<int>(length), converted,
                               DISPLAY_TEXT_CAPACITY)) {
        case DISPLAY_CONVERTED:
            return converted;
        case DISPLAY_BAD_TABLE_KIND:
            return Utf8BytesToWide(bytes, length);
        case DISPLAY_NO_TABLE:
            return DecodeWithCodePage(source, bytes, length);
        // DISPLAY_NO_LANGUAGE, including the default language index 19, yields empty text.
        default:
            return {};
    }
}
