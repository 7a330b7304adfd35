// Received IPKTS-framing fragments offered one by one (ParseRcvBufIPKTS), then the page's JSON
// of every packet that completes. Input: fragments, each preceded by a 2-byte length.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/msg_packet.h"
#include "messaging/zor_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto packet = std::make_unique<CMsgPacket>(false);
    packet->m_bViaIPKTS = true;
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t length = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        if (length > size - pos) length = size - pos;
        std::vector<uint8_t> fragment(data + pos, data + pos + length);
        pos += length;
        int result = packet->ParseRcvBufIPKTS(fragment.data(), static_cast<int>(fragment.size()));
        if (packet->m_bComplete || result == MSG_PARSE_NEW_MESSAGE) {
            CZORInterface zor;
            zor.m_bIPKTS = true;
            std::wstring json;
            zor.PacketToJson(packet.get(), json);
            packet = std::make_unique<CMsgPacket>(false);
            packet->m_bViaIPKTS = true;
        }
    }
    return 0;
}
