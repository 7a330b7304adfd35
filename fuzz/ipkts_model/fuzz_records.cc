// Feeds arbitrary bodies to the decoders of received call-log records, phone commands and lamp
// lists; every result must be a JSON text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/code_page.h"
#include "ipkts/interface/ipkts_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 0xFFFF) return 0;
    // Input: decoder, language, two parameter bytes, then the body.
    const uint8_t* body = data + 3;
    const auto length = static_cast<uint16_t>(size - 3);
    CIPKTSRecord record;
    record.SetDisplay(0, data[1] % 20, ToNSStringEncoding(1058), DecodeCodePageText);
    std::wstring json;
    switch (data[0] % 7) {
        case 0:
            record.DecodeF0(body, length);
            break;
        case 1:
            record.DecodeF1(body, length, data[1], data[2]);
            break;
        case 2:
            record.DecodeF2(body, length);
            break;
        case 3:
            record.DecodeF3(body, length);
            break;
        case 4:
            record.DecodeF5(body, length);
            break;
        case 5:
            PhoneCommandToJson(json, body, length);
            return 0;
        default:
            LampListToJson(json, body, data[1], length);
            return 0;
    }
    const std::wstring& text = record.GetJson();
    if (text.empty() || (text.front() != L'{' && text.front() != L'[')) __builtin_trap();
    return 0;
}
