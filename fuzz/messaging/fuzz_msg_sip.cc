// Received SIP MESSAGE bodies through the packets in assembly (ParseRcvBuf), then the page's
// JSON of every message that completes. Input: bodies, each preceded by a 2-byte length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/msg_assembler.h"
#include "messaging/zor_interface.h"
#include "tests/messaging/iconv_code_page.h"

namespace {

int64_t g_nowMs = 0;
int64_t FuzzClock() {
    return g_nowMs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMsgAssembler assembler(CMsgAssembler::Limits{4, 1000}, &FuzzClock);
    std::vector<std::unique_ptr<CMsgPacket>> complete;
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t length = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        if (length > size - pos) length = size - pos;
        // The body is copied so that reading past it is caught.
        std::vector<uint8_t> body(data + pos, data + pos + length);
        assembler.Feed(body.data(), static_cast<int>(body.size()), complete);
        pos += length;
        g_nowMs += 300;
    }
    for (const auto& packet : complete) {
        CZORInterface zor;
        zor.m_pfnGetEncoding = &zor_test::IconvGetEncoding;
        zor.m_pfnDecodeText = &zor_test::IconvDecode;
        zor.m_nEncoding = zor_test::IconvEncodingOf(949);
        std::wstring json;
        zor.PacketToJson(packet.get(), json);
    }
    return 0;
}
