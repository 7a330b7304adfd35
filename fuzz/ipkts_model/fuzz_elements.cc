// Feeds arbitrary message bodies to the element readers of every message type, and arbitrary
// texts to the element writers, whose computed length must equal the bytes they write.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "desktop/code_page.h"
#include "ipkts/interface/display_code_page.h"
#include "ipkts/interface/ie_value.h"
#include "ipkts/interface/wire_text.h"
#include "tests/ipkts_model/element_list.h"

namespace {

// Input: message type, language, system type, then the body.
constexpr size_t SETTINGS_BYTES = 3;

// Encodes once into null to get the length, then into a real buffer: the call's result and the
// written count must match, and the 0xCC guard byte just past the computed length must stay
// untouched.
void CheckWriter(const IEValueSettings& settings, uint8_t id, const std::wstring& text) {
    CIEValue element(settings);
    element.SetText(id, text);
    uint16_t computed = 0, written = 0;
    const bool sent = element.EncodeForMessage(nullptr, computed);
    std::vector<uint8_t> out(static_cast<size_t>(computed) + 1, 0xCC);
    if (element.EncodeForMessage(out.data(), written) != sent || written != computed) {
        __builtin_trap();
    }
    if (out[computed] != 0xCC) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SETTINGS_BYTES || size > 0xFFFF) return 0;
    CDisplayCodePage codePage;
    codePage.SetLanguage(data[1] % 20);
    codePage.SetSystemType(data[2] % 11);
    IEValueSettings settings;
    settings.nMsgType = data[0];
    settings.nSystemType = data[2] % 11;
    // A set top bit in the language byte runs every reader without a code page.
    settings.pCodePage = (data[1] & 0x80) ? nullptr : &codePage;
    settings.pfnGetEncoding = ToNSStringEncoding;
    settings.pfnDecodeText = DecodeCodePageText;
    settings.pfnEncodeText = EncodeCodePageText;
    settings.pLanguageData = ToNSStringEncoding(EncodingFromCountry(0x82FF));
    const uint8_t* body = data + SETTINGS_BYTES;
    const size_t length = size - SETTINGS_BYTES;

    const auto elements = ipkts_test::DecodeBody(settings, body, length);
    const std::wstring json = ipkts_test::BodyToJson(elements);
    // Any decoded body, even one that gives no elements, must produce a JSON text of at least
    // three characters.
    if (json.size() < 3) __builtin_trap();

    // Walks the body as bare elements. Each decode returns where the next one starts and lowers
    // remaining, and the walk stops on null or when fewer than two bytes are left.
    uint16_t remaining = static_cast<uint16_t>(length);
    for (const uint8_t* at = body; remaining >= 2 && at;) {
        CIEValue bare(settings);
        at = bare.DecodeBare(at, remaining, &remaining);
    }

    // The whole body, read as UTF-8, is also written as text, with the language byte as its
    // element id.
    CheckWriter(settings, data[1], Utf8BytesToWide(body, length));
    return 0;
}
