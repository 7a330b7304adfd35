// The page's value text: scanned and built into a packet on either path, then sent through its
// framing, reassembled and turned back into the page's JSON. The first two bytes choose the path
// and the function code; the rest is the text (UTF-8, invalid sequences taken byte by byte).
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/zor_interface.h"
#include "tests/messaging/iconv_code_page.h"
#include "tests/messaging/msg_test_util.h"

namespace {

std::wstring ToWide(const uint8_t* data, size_t size) {
    std::wstring out;
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if (c >= 0xC2 && c <= 0xDF && i + 1 < size && (data[i + 1] & 0xC0) == 0x80) {
            out += static_cast<wchar_t>((c & 0x1F) << 6 | (data[i + 1] & 0x3F));
            ++i;
        } else if (c >= 0xE0 && c <= 0xEF && i + 2 < size && (data[i + 1] & 0xC0) == 0x80 &&
                   (data[i + 2] & 0xC0) == 0x80) {
            out += static_cast<wchar_t>((c & 0x0F) << 12 | (data[i + 1] & 0x3F) << 6 |
                                        (data[i + 2] & 0x3F));  // lone surrogates included
            i += 2;
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

void Configure(CZORInterface& zor, bool ipkts, uint8_t flags) {
    zor.m_bIPKTS = ipkts;
    zor.m_pfnGetEncoding = &zor_test::IconvGetEncoding;
    zor.m_pfnEncodeText = &zor_test::IconvEncode;
    zor.m_pfnDecodeText = &zor_test::IconvDecode;
    zor.m_nEncoding = zor_test::IconvEncodingOf((flags & 2) ? 949 : 28591);
    if (flags & 4) {
        ServerVersion version{'R', 6, 1, 0};
        zor.SetServerVersion(&version);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const bool ipkts = (flags & 1) != 0;
    static const uint16_t kFunctionCodes[] = {0x0101, 0x0102, 0x0204, 0x0214,
                                              0x0314, 0x0322, 0x061C, 0x061F};
    const uint16_t fcode = kFunctionCodes[data[1] % 8];
    CZORInterface builder;
    Configure(builder, ipkts, flags);
    if (!builder.BuildPacket(7, static_cast<uint8_t>(fcode >> 8), static_cast<uint8_t>(fcode),
                             ToWide(data + 2, size - 2), 1, 2, 3, 4, 5, 6)) {
        return 0;
    }
    auto sent = builder.DetachPacket();
    auto received = zor_test::Reassemble(*sent);
    received->m_bViaIPKTS = ipkts;
    CZORInterface reader;
    Configure(reader, ipkts, flags);
    std::wstring json;
    reader.PacketToJson(received.get(), json);
    return 0;
}
