/*
 * Frames the stack's outgoing task messages as packets and sends them over UDP, unless
 * ptTcpTransmit takes them first. ptPktTransmit finds the packet class in kClassOf, then, under
 * the send lock, frames header, payload and key with the next SeqNo. Unreliable packets go out at
 * once from one shared buffer. Reliable ones are copied into an arena buffer and given a
 * retransmission timer keyed by SeqNo. Each expiry runs ptPktRetransmit, which resends and re-arms
 * a fresh copy until the count runs out. ptPktOnAck ends the timer and frees the buffer. This file
 * always takes the send lock before calling into the timer service.
 */
#include "ipkts/stack/pt_transmit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "core/wire_constants.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_arena.h"
#include "ipkts/stack/pt_nat.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_tcp.h"
#include "ipkts/stack/pt_timer.h"

namespace {

// Every bit is set, so the row matches any source from 0 to 7.
constexpr uint8_t kAnySource = 0xFF;
// One bit per source task; for example, source 5 gives 0x20. Callers reject sources above
// PT_SRC_TCP before shifting.
constexpr uint8_t ptSrc(int source) { return static_cast<uint8_t>(1u << source); }
// Sources 0 to 3, which is 0x0F.
constexpr uint8_t kAppSources = ptSrc(0) | ptSrc(1) | ptSrc(2) | ptSrc(3);

// Packet class by task-message type, code and source.
struct PtClassRow {
    uint8_t type;
    uint32_t code;
    uint8_t sources;  // bit per source task
    uint8_t msgClass;
};
// Searched in order, and the first row matching type, code and source bit wins. A message with no
// row gets class 0, which callers refuse. For example, type 2 with code 26 from source 5 gives
// 0x53, while the same message from source 4 matches nothing.
constexpr PtClassRow kClassOf[] = {
    {5, 1, kAnySource, 0x22}, {5, 3, kAnySource, 0x22}, {6, 1, kAnySource, 0x23},
    {6, 3, kAnySource, 0x23}, {7, 1, kAnySource, 0x24}, {7, 3, kAnySource, 0x24},
    {0, 1, ptSrc(4) | ptSrc(5), 0x11}, {0, 3, ptSrc(4) | ptSrc(5), 0x11},
    {1, 1, ptSrc(4) | ptSrc(5), 0x12}, {1, 3, ptSrc(4) | ptSrc(5), 0x12},
    {2, 1, ptSrc(4) | ptSrc(5), 0x13}, {2, 3, ptSrc(4) | ptSrc(5), 0x13},
    {3, 1, ptSrc(4) | ptSrc(5), 0x14}, {3, 3, ptSrc(4) | ptSrc(5), 0x14},
    {0, 11, kAnySource, 0x31}, {0, 13, kAnySource, 0x31},
    {1, 15, kAnySource, 0x12}, {1, 16, kAnySource, 0x12}, {1, 17, kAnySource, 0x12},
    {1, 18, kAnySource, 0x12}, {1, 20, kAnySource, 0x32}, {1, 22, kAnySource, 0x32},
    {2, 24, ptSrc(0), 0x53}, {2, 25, ptSrc(0), 0x53},
    {2, 26, ptSrc(0) | ptSrc(5), 0x53}, {2, 27, ptSrc(0) | ptSrc(5), 0x53},
    {2, 28, kAnySource, 0x33}, {2, 30, kAnySource, 0x33},
    {3, 32, ptSrc(5), 0x54}, {3, 33, ptSrc(5), 0x54},
    {3, 34, ptSrc(0) | ptSrc(5), 0x54}, {3, 35, ptSrc(0) | ptSrc(5), 0x54},
    {3, 36, kAnySource, 0x34}, {3, 38, kAnySource, 0x34},
};

// What the transmit thread sends for a message read from its queue, and with which flags.
struct PtTxRow {
    uint8_t type;
    uint8_t sources;
    uint32_t code;
    uint8_t flags;
};
// Read by ptPktTxFlags in order, with the first match winning; the same type and code may carry
// different flags for different sources.
constexpr PtTxRow kTxVocabulary[] = {
    {0, kAppSources, 11, 0x04}, {0, kAppSources, 13, 0x04},
    {1, kAppSources, 20, 0x04}, {1, kAppSources, 22, 0x04},
    {1, ptSrc(5), 15, 0x01}, {1, ptSrc(5), 17, 0x01},
    {1, ptSrc(5), 16, 0x02}, {1, ptSrc(5), 18, 0x02},
    {2, ptSrc(0), 24, 0x10}, {2, ptSrc(0), 25, 0x44}, {2, ptSrc(0), 26, 0x44},
    {2, ptSrc(0), 27, 0x48}, {2, kAppSources, 28, 0x00}, {2, kAppSources, 30, 0x00},
    {3, ptSrc(0), 34, 0x44}, {3, ptSrc(0), 35, 0x48},
    {3, kAppSources, 36, 0x00}, {3, kAppSources, 38, 0x00},
    {3, ptSrc(5), 32, 0x20}, {3, ptSrc(5), 34, 0x44}, {3, ptSrc(5), 35, 0x48},
    {5, kAppSources, 1, 0x04}, {5, kAppSources, 3, 0x08},
    {6, kAppSources, 1, 0x00}, {6, kAppSources, 3, 0x08},
    {7, kAppSources, 1, 0x00}, {7, kAppSources, 3, 0x08},
};

// AppID of the sender by source task.
constexpr uint8_t kAppIdBySource[8] = {
    IPKTS_APPID_CLIENT, IPKTS_APPID_CLIENT2, 0, 0,
    IPKTS_APPID_CLIENT, IPKTS_APPID_CLIENT,  IPKTS_APPID_CLIENT, 0,
};

// Messages with these codes and a 2-byte payload carry the SeqNo being acknowledged, not data.
constexpr uint32_t kAckCodeFirst = 15;
constexpr uint32_t kAckCodeLast = 18;

// Answers to other parties' requests kept for retransmission at most, in flight and waiting.
constexpr int kMaxAnswers = 32;

// Everything below is guarded by the send lock, which serialises all framing and sending.
struct PtTxState {
    std::mutex sendLock;
    // Holds each reliable packet from framing until its acknowledgement, give-up or drop.
    PtArena arena;
    // Frame buffer reused by every unreliable send; its contents are valid only while the send
    // lock is held.
    uint8_t unreliable[PT_HEADER_SIZE + PT_TASK_MSG_MAX];
    uint16_t seqNo = 0;  // lives as long as the process
    uint64_t answersDropped = 0;  // answers that gave way to newer ones before they ended
};

PtTxState& ptTx() {
    return ptProcessWide<PtTxState>();
}

// Wraps from 0xFFFE to 0, so 0xFFFF is never handed out, and the first SeqNo is 1.
uint16_t ptNextSeqNo(PtTxState& tx) {
    tx.seqNo = (tx.seqNo == 0xFFFE) ? 0 : static_cast<uint16_t>(tx.seqNo + 1);
    return tx.seqNo;
}

// Address and port arrive in host order and are converted here; with no socket the packet is
// dropped without notice.
void ptPktSendTo(int sock, const uint8_t* packet, size_t length, uint32_t ipHost,
                 uint16_t portHost) {
    if (sock < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ipHost);
    to.sin_port = htons(portHost);
    // Errors are not retried here; reliable packets are covered by retransmission.
    sendto(sock, packet, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ptPktSendBuf(PtPktBuf& buf) {
    ptPktSendTo(buf.sock, buf.Packet(), buf.length, buf.dstIp, buf.dstPort);
}

// Flag 0x80 for every class-3 packet, and for class-2 messages whose header byte 5 is 2 once the
// server has announced a version above 17.
uint8_t ptPktShortAuthFlag(uint8_t msgClass, uint8_t flags, const uint8_t* payload,
                           size_t payloadLen) {
    if ((msgClass >> 4) == 3) flags |= PT_FLAG_SHORT_AUTH;
    // The payloadLen > 5 test keeps the read of payload[5] inside the payload.
    if ((msgClass >> 4) == 2 && ptStack().peerVersion.load() > 17 && payloadLen > 5 &&
        payload[5] == 2) {
        flags |= PT_FLAG_SHORT_AUTH;
    }
    return flags;
}

// Header, payload, checksum and code of one packet, with the next SeqNo; under the send lock.
IPKTSHeader ptPktFrameLocked(PtTxState& tx, uint8_t source, uint8_t msgClass, uint8_t flags,
                             const uint8_t* payload, uint16_t payloadLen, uint16_t ackNo,
                             unsigned selector, uint8_t* packet) {
    IPKTSHeader header;
    header.version = IPKTS_VERSION;
    header.appId = kAppIdBySource[source & 7];
    header.msgClass = msgClass;
    header.flags = flags;
    header.length = payloadLen;
    // Every framed packet takes a SeqNo, including TCP frames and reliable packets that later only
    // wait.
    header.seqNo = ptNextSeqNo(tx);
    header.ackNo = ackNo;
    ptPktPutHeader(packet, header);
    if (payloadLen) std::memcpy(packet + PT_HEADER_SIZE, payload, payloadLen);
    // The key depends on class, flags, payload, selector and the current auth parameters, so it is
    // computed after the payload is copied in; it goes to ptPktSeal in network byte order.
    const uint32_t key = ptPktSendKey(ptStackKeyContext(), msgClass, flags, payload, payloadLen,
                                      selector, ptPktAuthParams());
    ptPktSeal(packet, PT_HEADER_SIZE + payloadLen, htonl(key));
    return header;
}

}  // namespace

// Frames a packet for the TCP path into `out`, which must hold PT_HEADER_SIZE + payloadLen bytes.
// Returns that size, or 0 when the message has no class. The reliable and multicast flags are
// cleared, so no timer is armed.
size_t ptPktFrameForTcp(const PtTaskView& msg, uint8_t flags, unsigned selector, uint8_t* out) {
    const uint8_t msgClass = ptPktClassOf(msg.type, msg.source, msg.code);
    // Both nibbles of the class must be nonzero; a missing row gives 0 and fails here.
    if ((msgClass & 0xF0) == 0 || (msgClass & 0x0F) == 0) return 0;
    flags = ptPktShortAuthFlag(msgClass, flags & ~(PT_FLAG_RELIABLE | PT_FLAG_MULTICAST),
                               msg.payload, msg.payloadLen);
    PtTxState& tx = ptTx();
    std::lock_guard<std::mutex> guard(tx.sendLock);
    ptPktFrameLocked(tx, msg.source, msgClass, flags, msg.payload, msg.payloadLen, PT_NO_ACKNO,
                     selector, out);
    return PT_HEADER_SIZE + msg.payloadLen;
}

// The source check comes before ptSrc, so the shift stays below 8 bits.
uint8_t ptPktClassOf(uint8_t type, uint8_t source, uint32_t code) {
    if (source > PT_SRC_TCP) return 0;
    for (const PtClassRow& row : kClassOf)
        if (row.type == type && row.code == code && (row.sources & ptSrc(source))) return row.msgClass;
    return 0;
}

// Sets *flags from the first matching row; when it returns false, *flags is left untouched.
bool ptPktTxFlags(const PtTaskView& msg, uint8_t* flags) {
    if (msg.source > PT_SRC_TCP) return false;
    for (const PtTxRow& row : kTxVocabulary) {
        if (row.type == msg.type && row.code == msg.code && (row.sources & ptSrc(msg.source))) {
            *flags = row.flags;
            return true;
        }
    }
    return false;
}

int ptPktTransmit(const PtTaskView& msg, uint8_t flags, unsigned selector) {
    // Only a result of 1 goes on to the UDP path below; any other result of ptTcpTransmit is
    // returned as it is.
    const int tcp = ptTcpTransmit(msg, flags, selector);
    if (tcp != 1) return tcp;

    const uint8_t* payload = msg.payload;
    uint16_t payloadLen = msg.payloadLen;
    uint16_t ackNo = PT_NO_ACKNO;
    // For an acknowledgement such as code 15 from ptPktSendAck, the two payload bytes become ackNo
    // and the packet is sent with an empty payload.
    if (msg.code >= kAckCodeFirst && msg.code <= kAckCodeLast && payloadLen == 2) {
        std::memcpy(&ackNo, payload, sizeof ackNo);
        payload = nullptr;
        payloadLen = 0;
    }
    const uint8_t msgClass = ptPktClassOf(msg.type, msg.source, msg.code);
    uint32_t dstIp = 0;
    uint16_t dstPort = 0;
    // Returns -1 with no SeqNo used when the class is missing or the address lacks an IPv4 or port
    // element.
    if ((msgClass & 0xF0) == 0 || (msgClass & 0x0F) == 0 ||
        !ptTaskAddrGet(msg.addr, msg.addrLen, PT_ADDR_ELEM_IPV4, &dstIp, sizeof dstIp) ||
        !ptTaskAddrGet(msg.addr, msg.addrLen, PT_ADDR_ELEM_PORT, &dstPort, sizeof dstPort)) {
        return -1;
    }

    PtStackState& st = ptStack();
    flags = ptPktShortAuthFlag(msgClass, flags, payload, payloadLen);
    const bool reliable = (flags & PT_FLAG_RELIABLE) != 0;
    // What the receive thread sends reliably answers another party's request: such packets have
    // send windows of their own, and the oldest of them give way to a new one past the bound.
    const bool answer = reliable && msg.source == PT_SRC_RX;
    const size_t length = PT_HEADER_SIZE + payloadLen;

    PtTxState& tx = ptTx();
    std::lock_guard<std::mutex> guard(tx.sendLock);
    if (answer) {
        // Drops oldest answers until at most 31 remain, so the new one brings the total to 32 at
        // most. For example, with 32 held, one is dropped and its buffer released without a
        // further send.
        while (void* old = ptTimerDropOldestAnswer(kMaxAnswers - 1)) {
            tx.arena.Release(static_cast<PtPktBuf*>(old));
            ++tx.answersDropped;
        }
    }
    // If a reliable packet gets no arena buffer, the call fails before a SeqNo is used.
    PtPktBuf* buf = reliable ? tx.arena.Alloc(length) : nullptr;
    if (reliable && buf == nullptr) return -1;
    uint8_t* packet = buf ? buf->Packet() : tx.unreliable;
    const IPKTSHeader header = ptPktFrameLocked(tx, msg.source, msgClass, flags, payload,
                                                payloadLen, ackNo, selector, packet);

    // Bit 0 of the selector picks the multicast socket.
    const int sock = (selector & 0x01) ? st.mcastSock : st.mainSock;
    if (!reliable) {
        ptPktSendTo(sock, packet, length, dstIp, dstPort);
        return 0;
    }
    // Server signalling comes back only from where the application sends its own.
    if (msgClass == 0x22 && !(flags & PT_FLAG_MULTICAST)) st.serverIp.store(dstIp);

    // These fields are all ptPktRetransmit needs to resend the packet and to copy it into a fresh
    // buffer.
    buf->sock = sock;
    buf->dstIp = dstIp;
    buf->dstPort = dstPort;
    buf->length = static_cast<uint16_t>(length);
    buf->remaining = IPKTS_RETX_COUNT;
    buf->step = IPKTS_RETX_STEP_MS;
    bool waits = false;
    // The first expiry comes after IPKTS_RETX_FIRST_MS. No queue is given, so only the callback
    // runs. SeqNo in the key lets ptTimerAck and ptTimerNak find this timer.
    const int32_t id = ptTimerSet(IPKTS_RETX_FIRST_MS, PT_RETX_KEY | header.seqNo, buf, -1,
                                  ptPktRetransmit,
                                  answer ? PT_TIMER_RETX_ANSWER : PT_TIMER_RETX_NEW, dstIp, &waits);
    // ptTimerSet returns PT_TIMER_NONE when the timer service is not running.
    if (id == PT_TIMER_NONE) {  // sent once, without retransmission
        ptPktSendBuf(*buf);
        tx.arena.Release(buf);
        return 0;
    }
    // A waiting packet is not sent now; once it moves to the front it becomes due at once, and
    // that first expiry spends one resend. With IPKTS_RETX_COUNT of N, it starts with N+1, so it
    // still gets N resends after its first send.
    if (waits) {
        ++buf->remaining;  // its first expiry sends it for the first time
    } else {
        ptPktSendBuf(*buf);
    }
    tx.arena.MarkPending(buf, header.seqNo);
    return 0;
}

// ptTimerPoll calls this without the timer lock, so it may take the send lock and re-arm. The
// buffer it is given is always released at the end: a copy takes its place, or the packet ends.
void ptPktRetransmit(int32_t /*id*/, uint32_t key, void* buffer) {
    PtTxState& tx = ptTx();
    std::lock_guard<std::mutex> guard(tx.sendLock);
    PtPktBuf* buf = static_cast<PtPktBuf*>(buffer);
    if (buf->remaining > 0) {
        ptPktSendBuf(*buf);
        // The copy keeps the ring in allocation order: the old buffer goes back at once.
        if (PtPktBuf* next = tx.arena.Alloc(buf->length)) {
            next->sock = buf->sock;
            next->dstIp = buf->dstIp;
            next->dstPort = buf->dstPort;
            next->length = buf->length;
            // Each re-arm lengthens the interval by IPKTS_RETX_STEP_GROWTH_MS: after the first
            // send it is STEP + GROWTH, then STEP + 2·GROWTH, and so on.
            next->remaining = static_cast<uint16_t>(buf->remaining - 1);
            next->step = static_cast<uint16_t>(buf->step + IPKTS_RETX_STEP_GROWTH_MS);
            std::memcpy(next->Packet(), buf->Packet(), buf->length);
            // Counted from when this send was due, so that late polls do not add up.
            const int32_t id = ptTimerSet(next->step, key, next, -1, ptPktRetransmit,
                                          PT_TIMER_RETX_AGAIN, next->dstIp, nullptr,
                                          ptTimerFiringDueUs());
            if (id == PT_TIMER_NONE) {
                tx.arena.Release(next);
            } else {
                // The copy is marked pending with the old buffer's state.
                tx.arena.MarkPending(next, buf->state);
            }
        }
    } else {
        // No resends left: the packet is given up.
        const IPKTSHeader header = ptPktGetHeader(buf->Packet());
        const uint8_t* payload = buf->Packet() + PT_HEADER_SIZE;
        // header.length >= 2 keeps the reads of payload[0] and payload[1] inside the payload.
        if ((header.flags & PT_FLAG_NAT) && ptStack().natOn.load() && header.length >= 2 &&
            payload[0] == 1 && payload[1] == 1) {
            ptNatRequestGivenUp(*buf);
        } else if (header.msgClass == 0x22 && !(header.flags & PT_FLAG_NAT)) {
            // Application signalling is not lost silently: the application learns of it.
            ptKTSProtPostMsg(ptPktRxWriteHandle(PT_QUEUE_APPMAIN), PT_SRC_TX, PT_EVENT_TYPE,
                             PT_EVENT_GIVEN_UP, nullptr, 0, payload, header.length);
        }
    }
    // Release comes last because the give-up paths above still read the buffer.
    tx.arena.Release(buf);
}

// Sends an acknowledgement (code 15) or a negative one (code 16) back to the received packet's
// source, with its SeqNo as the 2-byte payload. ptPktTransmit moves that SeqNo into ackNo. Flags
// are passed directly and not looked up in kTxVocabulary.
void ptPktSendAck(const PtRxRecord& rec, const IPKTSHeader& header, bool valid) {
    PtStackState& st = ptStack();
    uint8_t addr[10];
    const uint16_t seqNo = header.seqNo;
    PtTaskView msg;
    msg.source = PT_SRC_RX;
    msg.type = 1;
    msg.code = valid ? 15 : 16;
    msg.addr = addr;
    msg.addrLen = static_cast<uint16_t>(ptTaskAddrMake(addr, rec.srcIp, rec.srcPort));
    msg.payload = reinterpret_cast<const uint8_t*>(&seqNo);
    msg.payloadLen = sizeof seqNo;

    uint8_t flags = valid ? PT_FLAG_ACK : PT_FLAG_NAK;
    if (header.flags & PT_FLAG_SHORT_AUTH) flags |= PT_FLAG_SHORT_AUTH;
    unsigned selector = rec.multicast ? 0x01 : 0x00;
    const uint8_t* payload = rec.data + PT_HEADER_SIZE;
    const size_t payloadLen = static_cast<size_t>(rec.count) - PT_HEADER_SIZE;
    // When the NAT answer's address attribute 2 differs from the local address, selector bit 0x08
    // is set for this acknowledgement.
    if (st.natOn.load() && (header.flags & PT_FLAG_NAT) && header.version > 17 &&
        payloadLen > 0 && payload[0] == 1) {
        const uint32_t changed = ptPktNatAttrAddr(payload, payloadLen, 2);
        st.changedIp.store(changed);
        if (changed != st.localIp.load()) selector |= 0x08;
    }
    ptPktTransmit(msg, flags, selector);
}

// The send lock is held while the timer is removed and its buffer released, so ptPktRetransmit
// cannot touch that buffer at the same time. A negative acknowledgement only makes the timer due
// now, and the next poll resends the packet.
void ptPktOnAck(const IPKTSHeader& header, uint32_t senderIp) {
    const uint32_t altIp = ptStack().altAuthIp.load();
    PtTxState& tx = ptTx();
    std::lock_guard<std::mutex> guard(tx.sendLock);
    if (header.flags & PT_FLAG_ACK) {
        if (void* buf = ptTimerAck(header.ackNo, senderIp, altIp))
            tx.arena.Release(static_cast<PtPktBuf*>(buf));
    } else if (header.flags & PT_FLAG_NAK) {
        ptTimerNak(header.ackNo, senderIp, altIp);
    }
}

void ptPktTxReset() {
    PtTxState& tx = ptTx();
    std::lock_guard<std::mutex> guard(tx.sendLock);
    tx.arena.Reset();
}

int ptPktPendingCount() {
    PtTxState& tx = ptTx();
    std::lock_guard<std::mutex> guard(tx.sendLock);
    return tx.arena.PendingCount();
}

uint64_t ptPktAnswersDropped() {
    PtTxState& tx = ptTx();
    std::lock_guard<std::mutex> guard(tx.sendLock);
    return tx.answersDropped;
}
