// Receive verification and dispatch of one datagram. The first input byte steers the harness:
// bit 0 fixes the Length field to the datagram, bit 1 seals the packet with the key its receiver
// expects (so that dispatch is reached), bit 2 sends it from the call server's address, bit 3
// marks it as received on the discovery socket.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_nat.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_timer.h"

namespace {

constexpr uint32_t kLocal = 0xC0000201;   // 192.0.2.1
constexpr uint32_t kServer = 0xC000020A;  // 192.0.2.10
constexpr uint32_t kOther = 0xC6336401;   // 198.51.100.1

std::string g_base;
int g_app = -1;

void CleanUp() {
    ptPktRxClose();
    ptTimerStop();
    ptQueueCloseAll();
    rmdir((g_base + "/msg").c_str());
    rmdir(g_base.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/fuzz-ipkts-XXXXXX";
    g_base = mkdtemp(pattern);
    ptQueueSetBaseDir(g_base);
    ptQueueMakeFolder();
    ptTimerStart();
    ptPktRxOpen();
    g_app = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
    PtStackState& st = ptStack();
    st.localIp = kLocal;
    st.serverIp = kServer;
    st.mac = 0x554433221102ull;
    ptNatReset(true);  // NAT-test payloads reach their readers
    ptKTSProtStartNATCheck(0, kServer, 5588);
    atexit(CleanUp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    PtRxRecord rec;
    rec.count = static_cast<int>(std::min(size - 1, sizeof rec.data));
    std::memcpy(rec.data, data + 1, static_cast<size_t>(rec.count));
    rec.srcIp = (mode & 0x04) ? kServer : kOther;
    rec.srcPort = 5588;
    rec.multicast = (mode & 0x08) != 0;
    rec.toGroup = rec.multicast;
    if (rec.count >= static_cast<int>(PT_HEADER_SIZE)) {
        if (mode & 0x01)
            ptPutBe16(rec.data + PT_OFF_LENGTH, static_cast<uint16_t>(rec.count - PT_HEADER_SIZE));
        if (mode & 0x02) {
            const IPKTSHeader h = ptPktGetHeader(rec.data);
            const size_t payloadLen = std::min<size_t>(h.length, rec.count - PT_HEADER_SIZE);
            const uint32_t key = ptPktRecvKey(rec.srcIp, h.msgClass, h.flags,
                                              rec.data + PT_HEADER_SIZE, payloadLen,
                                              ptPktAuthParams());
            ptPktSeal(rec.data, static_cast<size_t>(rec.count), __builtin_bswap32(key));
        }
    }
    ptPktReceive(rec);
    uint8_t msg[PT_TASK_MSG_MAX];
    while (ptKTSProtReceive(g_app, msg, sizeof msg) > 0) {
        uint8_t* payload = nullptr;
        uint16_t length = 0;
        ptKTSProtGetMsgParts(msg, nullptr, nullptr, nullptr, &payload, &length);
    }
    return 0;
}
