// The cutting of a TCP byte stream into packets, fed in pieces as reads would deliver them: the
// first input byte sets the piece size. Every packet cut must lie inside the bytes in hand and
// have the size its header states; what is kept must fit the per-connection buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/wire_constants.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_tcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = (data[0] % 64) + 1;
    uint8_t kept[IPKTS_MAX_DATAGRAM];
    size_t keptLen = 0;
    size_t off = 1;
    while (off < size) {
        uint8_t bytes[IPKTS_MAX_DATAGRAM];
        std::memcpy(bytes, kept, keptLen);
        const size_t n = std::min({piece, size - off, sizeof bytes - keptLen});
        std::memcpy(bytes + keptLen, data + off, n);
        off += n;
        const size_t total = keptLen + n;
        std::vector<PtTcpPacket> packets;
        const size_t used = ptTcpCut(bytes, total, &packets);
        if (used > total) abort();
        for (const PtTcpPacket& p : packets) {
            if (p.offset + p.length > used ||
                p.length != PT_HEADER_SIZE + ptGetBe16(bytes + p.offset + PT_OFF_LENGTH)) {
                abort();
            }
        }
        keptLen = total - used;
        if (keptLen >= sizeof kept) abort();
        std::memcpy(kept, bytes + used, keptLen);
    }
    return 0;
}
