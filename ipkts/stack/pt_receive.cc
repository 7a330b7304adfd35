#include "ipkts/stack/pt_receive.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_nat.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_transmit.h"

namespace {

constexpr uint8_t kMsgTypeContainer = 28;
constexpr uint8_t kMsgTypeSlotAssign = 31;
constexpr uint8_t kSlotElementMac = 1;

enum class PtRxKind : uint8_t { Ack, Server, Peer, NatOrDiscovery };

// Received classes that are handled; every other class is dropped.
struct PtRxRow {
    uint8_t classFirst;
    uint8_t classLast;
    PtRxKind kind;
    uint8_t taskType;  // type of the posting to the application queue
};
constexpr PtRxRow kRxDispatch[] = {
    {0x12, 0x12, PtRxKind::Ack, 0},
    {0x21, 0x21, PtRxKind::Server, 4},
    {0x23, 0x23, PtRxKind::Server, 6},
    {0x24, 0x24, PtRxKind::Server, 7},
    {0x31, 0x34, PtRxKind::Peer, 0},
    {0x53, 0x54, PtRxKind::NatOrDiscovery, 0},
};

// Posting codes of class-3 packets by sub-type 1 to 4.
constexpr uint32_t kPeerCodes[4] = {11, 15, 23, 31};

// Write handles of the receive side and its own queue.
struct PtRxHandles {
    int protrx = -1;
    int prottx = -1;
    int appmain = -1;
    int appsub1 = -1;
};

PtRxHandles& ptRxHandles() {
    return ptProcessWide<PtRxHandles>();
}

// What became of a verified packet, which decides whether a reliable one is acknowledged.
enum class PtRxResult : uint8_t {
    Handled,    // handed to the application or handled by the stack: acknowledged
    Ignored,    // a class the stack does not take: acknowledged, dropped
    NotTaken,   // the application queue had no room (or no reader): not acknowledged, so that
                // the sender's retransmission brings it again
};

PtRxResult ptPktPostApp(uint8_t type, uint32_t code, const uint8_t* payload, size_t length) {
    // The receive thread never waits for the application: its handle does not block.
    const int n = ptKTSProtPostMsg(ptRxHandles().appmain, PT_SRC_RX, type, code, nullptr, 0,
                                   payload, static_cast<uint16_t>(length));
    return n >= 0 ? PtRxResult::Handled : PtRxResult::NotTaken;
}

// Server signalling counts only from where the application sends its own signalling, or from
// the server's alternative address. Before any is known, real group traffic is accepted (sent to
// the discovery group, not to this host): the application is then looking for its server there.
bool ptPktFromServer(const PtRxRecord& rec) {
    const PtStackState& st = ptStack();
    const uint32_t server = st.serverIp.load();
    const uint32_t alt = st.altAuthIp.load();
    if (server != 0 && rec.srcIp == server) return true;
    if (alt != 0 && rec.srcIp == alt) return true;
    return server == 0 && rec.toGroup;
}

// A type-28 message holds whole messages back to back; each is posted by itself, and all of
// them enter the queue together or none does.
PtRxResult ptPktPostContainer(uint8_t type, uint32_t code, const uint8_t* payload, size_t length) {
    const size_t end = ptGetBe16(payload + 7) + PT_MSG_HEADER_SIZE;
    if (end > IPKTS_MAX_RX_PAYLOAD || end > length) return PtRxResult::Ignored;
    PtPayloadSpan parts[IPKTS_MAX_RX_PAYLOAD / PT_MSG_HEADER_SIZE];
    size_t count = 0;
    size_t off = PT_MSG_HEADER_SIZE;
    while (off + PT_MSG_HEADER_SIZE <= end) {
        const size_t inner = ptGetBe16(payload + off + 7) + PT_MSG_HEADER_SIZE;
        if (inner > IPKTS_MAX_RX_PAYLOAD || off + inner > end) break;
        parts[count++] = {payload + off, static_cast<uint16_t>(inner)};
        off += inner;
    }
    if (count == 0) return PtRxResult::Handled;
    return ptQueuePostAll(ptRxHandles().appmain, PT_SRC_RX, type, code, parts, count) >= 0
               ? PtRxResult::Handled
               : PtRxResult::NotTaken;
}

const PtRxRow* ptPktRoute(uint8_t msgClass) {
    const PtRxRow* row = std::find_if(std::begin(kRxDispatch), std::end(kRxDispatch),
                                      [&](const PtRxRow& r) {
                                          return msgClass >= r.classFirst && msgClass <= r.classLast;
                                      });
    return row == std::end(kRxDispatch) ? nullptr : row;
}

// Whether the packet's class may come from its sender at all. A packet that may not is dropped
// before anything is sent back to that sender.
bool ptPktSenderAllowed(const PtRxRecord& rec, const IPKTSHeader& header, const PtRxRow* row) {
    if (row == nullptr) return true;
    const bool fromServerApp = (header.appId & 0x7F) == IPKTS_APPID_SERVER;
    switch (row->kind) {
        case PtRxKind::Server: return fromServerApp && ptPktFromServer(rec);
        case PtRxKind::Peer: return !fromServerApp;
        default: return true;
    }
}

PtRxResult ptPktDispatch(const PtRxRecord& rec, const IPKTSHeader& header, const PtRxRow* row) {
    const uint8_t* payload = rec.data + PT_HEADER_SIZE;
    const size_t length = header.length;
    if (row == nullptr) return PtRxResult::Ignored;
    switch (row->kind) {
        case PtRxKind::Ack:
            ptPktOnAck(header, rec.srcIp);
            return PtRxResult::Handled;
        case PtRxKind::Server: {
            const uint32_t code = (header.flags & PT_FLAG_MULTICAST) ? 4 : 2;
            if (header.msgClass == 0x21 && !(header.flags & PT_FLAG_MULTICAST))
                ptStack().peerVersion.store(header.version);
            if (header.msgClass == 0x21 && length >= PT_MSG_HEADER_SIZE &&
                payload[6] == kMsgTypeContainer) {
                return ptPktPostContainer(row->taskType, code, payload, length);
            }
            return ptPktPostApp(row->taskType, code, payload, length);
        }
        case PtRxKind::Peer: {
            const int subType = header.msgClass & 0x0F;
            return ptPktPostApp(static_cast<uint8_t>(subType - 1), kPeerCodes[subType - 1],
                                payload, length);
        }
        case PtRxKind::NatOrDiscovery:
            return ptNatDispatch(rec, header) == 0 ? PtRxResult::Handled : PtRxResult::Ignored;
    }
    return PtRxResult::Ignored;
}

// Group traffic that is not for this client: the stack's own signalling sent to the group, and
// slot assignments that name another MAC address.
bool ptPktGroupFiltered(const PtRxRecord& rec, const IPKTSHeader& header) {
    const PtStackState& st = ptStack();
    if (header.msgClass == 0x22 && rec.srcIp == st.localIp.load()) return true;
    const int family = header.msgClass >> 4;
    const uint8_t* payload = rec.data + PT_HEADER_SIZE;
    const size_t length = std::min<size_t>(header.length, rec.count - PT_HEADER_SIZE);
    if ((family != 2 && family != 3) || length < PT_MSG_HEADER_SIZE ||
        payload[6] != kMsgTypeSlotAssign) {
        return false;
    }
    size_t macLen = 0;
    const uint8_t* mac = ptPktFindElement(payload + PT_MSG_HEADER_SIZE,
                                          length - PT_MSG_HEADER_SIZE, kSlotElementMac, &macLen);
    if (mac == nullptr || macLen != 6) return true;
    const uint64_t own = st.mac.load();
    for (int i = 0; i < 6; ++i)
        if (mac[i] != static_cast<uint8_t>(own >> (8 * i))) return true;
    return false;
}

bool ptPktVerify(const PtRxRecord& rec, const IPKTSHeader& header) {
    const size_t size = static_cast<size_t>(rec.count);
    if (size != PT_HEADER_SIZE + header.length || header.length > IPKTS_MAX_RX_PAYLOAD) return false;
    if (header.checksum != ptPktChecksum(rec.data, size)) return false;
    const bool whole = (header.flags & PT_FLAG_SHORT_AUTH) == 0;
    const uint32_t key = ptPktRecvKey(rec.srcIp, header.msgClass, header.flags,
                                      rec.data + PT_HEADER_SIZE, header.length, ptPktAuthParams());
    if (header.authCode == ptPktAuthCode(rec.data, size, htonl(key), whole)) return true;
    const uint32_t alt = ptStack().altAuthIp.load();
    return alt != 0 && alt != key && header.authCode == ptPktAuthCode(rec.data, size, htonl(alt), whole);
}

}  // namespace

int ptPktReceive(const PtRxRecord& rec) {
    if (rec.count < static_cast<int>(PT_HEADER_SIZE) || rec.count > IPKTS_MAX_DATAGRAM) return -1;
    const IPKTSHeader header = ptPktGetHeader(rec.data);
    if ((header.flags & PT_FLAG_MULTICAST) && ptPktGroupFiltered(rec, header)) return -1;
    const bool reliable = (header.flags & PT_FLAG_RELIABLE) != 0;
    if (!ptPktVerify(rec, header)) {
        if (reliable) ptPktSendAck(rec, header, false);
        return -1;
    }
    const PtRxRow* row = ptPktRoute(header.msgClass);
    if (!ptPktSenderAllowed(rec, header, row)) return -1;
    if (reliable && ptPktDupSeen(rec.srcIp, rec.srcPort, header.seqNo, header.checksum)) {
        ptPktSendAck(rec, header, true);  // its first copy was taken: the sender missed the ack
        return -1;
    }
    // A reliable packet is acknowledged only once the application's queue has taken it.
    const PtRxResult result = ptPktDispatch(rec, header, row);
    if (result == PtRxResult::NotTaken) return -1;
    if (reliable) {
        ptPktDupRemember(rec.srcIp, rec.srcPort, header.seqNo, header.checksum);
        ptPktSendAck(rec, header, true);
    }
    return result == PtRxResult::Handled ? 0 : -1;
}

bool ptPktRxOpen() {
    PtRxHandles& h = ptRxHandles();
    h.protrx = ptKTSProtOpenQueue(PT_QUEUE_PROTRX, PT_QMODE_READ_NB, 1);
    h.prottx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE_NB, 0);
    h.appmain = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_WRITE_NB, 0);
    h.appsub1 = ptKTSProtOpenQueue(PT_QUEUE_APPSUB1, PT_QMODE_WRITE_NB, 0);
    ptPktDupReset();
    return h.protrx >= 0 && h.prottx >= 0 && h.appmain >= 0 && h.appsub1 >= 0;
}

void ptPktRxClose() {
    PtRxHandles& h = ptRxHandles();
    for (int* handle : {&h.protrx, &h.prottx, &h.appmain, &h.appsub1}) {
        if (*handle >= 0) ptKTSProtCloseQueue(*handle);
        *handle = -1;
    }
}

int ptPktRxQueue() { return ptRxHandles().protrx; }

int ptPktRxWriteHandle(int index) {
    const PtRxHandles& h = ptRxHandles();
    return index == PT_QUEUE_APPMAIN ? h.appmain : index == PT_QUEUE_PROTTX ? h.prottx : -1;
}
