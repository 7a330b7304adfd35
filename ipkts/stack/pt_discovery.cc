/*
 * Answers discovery requests that reach the client and passes discovery replies that name it to
 * the application. ptDiscoveryDispatch parses the attribute list with ptDiscRead, tells replies
 * from requests, and filters requests by whether they address this client. Each request then
 * passes a per-source answer rate under the process-wide lock, updates the single assignment, and
 * gets at most one reply from ptDiscSend once the lock is released. ptDiscoveryReset clears the
 * assignment and the rate at each start of the stack.
 */
#include "ipkts/stack/pt_discovery.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/wire_constants.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_answer_rate.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_taskmsg.h"
#include "ipkts/stack/pt_timer.h"
#include "ipkts/stack/pt_transmit.h"

namespace {

constexpr uint8_t kServiceDiscovery = 2;
constexpr uint16_t kOwnDeviceType = 1302;
constexpr uint8_t kElemUnicast = 0x11;
constexpr uint8_t kElemResult = 0x21;
constexpr uint8_t kResultOk = 0;
constexpr uint8_t kResultRefused = 1;

enum : uint8_t {
    kQuery = 17,
    kAssign = 33,
    kRelease = 34,
    kReset = 65,
    kAsk = 66,
};

// Replies to the client: reported to the application when they name it.
constexpr uint8_t kReplies[] = {20, 36, 40, 68, 72, 136};
// Reply code of each request.
struct PtDiscReply {
    uint8_t request;
    uint8_t reply;
};
// Five requests map to five of the six reply codes; 136 has no request here, so it can only arrive
// as a reply.
constexpr PtDiscReply kReplyOf[] = {
    {kQuery, 20}, {kAssign, 36}, {kRelease, 40}, {kReset, 68}, {kAsk, 72},
};

// The attributes '1' to '7'.
struct PtDiscAttrs {
    uint16_t index = 0;        // '1'
    uint16_t type = 0;         // '2'
    uint8_t mac[6] = {};       // '3'
    uint32_t ip = 0;           // '4'
    uint16_t senderType = 0;   // '5'
    uint8_t senderMac[6] = {}; // '6'
    uint32_t senderIp = 0;     // '7'
    bool unicast = false;      // element 17 asks for a unicast reply
};

struct PtAssignment {
    uint16_t index = 0;
    uint16_t type = 0;
    uint8_t mac[6] = {};
    uint32_t ip = 0;
};

// Touched by the receive thread only, apart from the reset at the start of the stack.
struct PtDiscovery {
    std::mutex lock;
    PtAssignment assignment;
    PtAnswerRate rate;
};

PtDiscovery& ptDisc() {
    return ptProcessWide<PtDiscovery>();
}

// Reads up to seven attributes with ids '1' to '7' in any order, up to the first other id; then
// element 17 when it follows.
PtDiscAttrs ptDiscRead(const uint8_t* payload, size_t length) {
    PtDiscAttrs a;
    // Bytes 0 and 1 are the service and the message code, so attributes start at offset 2. A value
    // of the wrong size for its id is skipped but still stepped over, and an id seen twice keeps
    // its last value.
    size_t off = 2;
    for (int n = 0; n < 7 && off + 2 <= length; ++n) {
        const uint8_t id = payload[off];
        const size_t len = payload[off + 1];
        if (id < '1' || id > '7' || off + 2 + len > length) break;
        const uint8_t* v = payload + off + 2;
        const bool word = len == 2, mac = len == 6, addr = len == 4;
        switch (id) {
            case '1': if (word) a.index = ptGetBe16(v); break;
            case '2': if (word) a.type = ptGetBe16(v); break;
            case '3': if (mac) std::memcpy(a.mac, v, 6); break;
            case '4': if (addr) a.ip = ptGetBe32(v); break;
            case '5': if (word) a.senderType = ptGetBe16(v); break;
            case '6': if (mac) std::memcpy(a.senderMac, v, 6); break;
            case '7': if (addr) a.senderIp = ptGetBe32(v); break;
        }
        off += 2 + len;
    }
    // After the loop `off` points at the element that stopped it, or at the eighth element, so
    // element 17 is only seen directly after the attributes. It must have length 1.
    if (off + 3 <= length && payload[off] == kElemUnicast && payload[off + 1] == 1)
        a.unicast = payload[off + 2] != 0;
    return a;
}

void ptOwnMac(uint8_t out[6]) {
    const uint64_t packed = ptStack().mac.load();
    // Byte i of the MAC sits in bits 8*i to 8*i+7, the order in which ptKTSProtInitialize packs
    // it.
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(packed >> (8 * i));
}

bool ptIsOwnMac(const uint8_t mac[6]) {
    uint8_t own[6];
    ptOwnMac(own);
    return std::memcmp(mac, own, 6) == 0;
}

bool ptAllZero(const uint8_t mac[6]) {
    return std::all_of(mac, mac + 6, [](uint8_t b) { return b == 0; });
}

// Whether a query for device type t concerns this client.
bool ptTypeMatches(uint16_t t) {
    // Type 0 is a wildcard. Otherwise the low byte must be 0 or 22, bits 10 to 12 must be clear or
    // include bit 10, and bits 8 and 9 must be clear or include bit 8. For example 0x0116 passes,
    // while 0x0216 fails because bit 9 is set without bit 8.
    if (t == 0 || t == kOwnDeviceType) return true;
    const uint8_t low = t & 0xFF;
    const uint16_t b10to12 = t & 0x1C00, b8and9 = t & 0x0300;
    return (low == 0 || low == 22) && (b10to12 == 0 || (b10to12 & 0x0400)) &&
           (b8and9 == 0 || (b8and9 & 0x0100));
}

// The reply: '1' to '4' name the party addressed (or the assignment), '5' to '7' this client.
// It goes to the request's source when the request asked for a unicast reply (never to an
// address named inside it), else to the group; group replies carry flag 0x08 as every packet
// addressed to the group does, so that receivers report them as group traffic.
void ptDiscSend(const PtRxRecord& rec, const PtDiscAttrs& req, uint8_t code, const PtAssignment& to,
                uint8_t result) {
    // Attributes '1' to '4' describe `to` and '5' to '7' this client, the ids ptDiscRead parses;
    // element 0x21 carries the result byte.
    PtAttrPayload p(kServiceDiscovery, code);
    p.Word('1', to.index);
    p.Word('2', to.type);
    std::memcpy(p.Add('3', 6), to.mac, 6);
    p.Ip('4', to.ip);
    p.Word('5', kOwnDeviceType);
    ptOwnMac(p.Add('6', 6));
    p.Ip('7', ptStack().localIp.load());
    *p.Add(kElemResult, 1) = result;

    uint8_t addr[10];
    PtTaskView msg;
    msg.source = PT_SRC_RX;
    msg.type = 3;
    // Unicast replies use code 34 and go out reliable to the request's source; group replies use
    // code 35 and the multicast flag.
    msg.code = req.unicast ? 34 : 35;
    msg.addr = addr;
    msg.addrLen = static_cast<uint16_t>(
        req.unicast ? ptTaskAddrMake(addr, rec.srcIp, rec.srcPort)
                    : ptTaskAddrMake(addr, IPKTS_DISCOVERY_GROUP, IPKTS_DISCOVERY_PORT));
    msg.payload = p.Data();
    msg.payloadLen = p.Length();
    ptPktTransmit(msg, req.unicast ? (PT_FLAG_NAT | PT_FLAG_RELIABLE) : (PT_FLAG_NAT | PT_FLAG_MULTICAST),
                  0);
}

PtAssignment ptSenderOf(const PtDiscAttrs& req) {
    PtAssignment a;
    // The index is the one the request names, while type, MAC and IP come from the sender
    // attributes '5' to '7'. This is what an assign stores as the assignment.
    a.index = req.index;
    a.type = req.senderType;
    std::memcpy(a.mac, req.senderMac, 6);
    a.ip = req.senderIp;
    return a;
}

uint8_t ptReplyCode(uint8_t request) {
    for (const PtDiscReply& r : kReplyOf)
        if (r.request == request) return r.reply;
    // 0 means the code is not a request, which the dispatcher turns into a drop.
    return 0;
}

}  // namespace

void ptDiscoveryReset() {
    PtDiscovery& d = ptDisc();
    std::lock_guard<std::mutex> guard(d.lock);
    d.assignment = {};
    d.rate.Reset();
}

int ptDiscoveryDispatch(const PtRxRecord& rec, const IPKTSHeader& header) {
    const uint8_t* payload = rec.data + PT_HEADER_SIZE;
    const size_t length = header.length;
    if (length < 2 || payload[0] != kServiceDiscovery) return -1;
    const uint8_t code = payload[1];
    const PtDiscAttrs req = ptDiscRead(payload, length);
    const uint32_t local = ptStack().localIp.load();
    // A packet names the client only when IP, MAC and type all equal its own. A query uses a
    // looser filter below, where a zero IP, a zero MAC and wildcard types also match.
    const bool namesClient = req.ip == local && ptIsOwnMac(req.mac) && req.type == kOwnDeviceType;

    if (std::find(std::begin(kReplies), std::end(kReplies), code) != std::end(kReplies)) {
        if (!namesClient) return -1;
        // Code 30 marks a reply that came to the group and 29 one sent to the client alone; the
        // whole payload goes to the application's main queue.
        const uint32_t reportCode = (header.flags & PT_FLAG_MULTICAST) ? 30 : 29;
        ptKTSProtPostMsg(ptPktRxWriteHandle(PT_QUEUE_APPMAIN), PT_SRC_RX, 3, reportCode, nullptr, 0,
                         payload, static_cast<uint16_t>(length));
        return 0;
    }
    const uint8_t replyCode = ptReplyCode(code);
    if (replyCode == 0) return -1;
    if (code == kQuery) {
        if ((req.ip != 0 && req.ip != local) || (!ptAllZero(req.mac) && !ptIsOwnMac(req.mac)) ||
            !ptTypeMatches(req.type)) {
            return -1;
        }
    } else if (!namesClient) {
        return -1;
    }

    PtDiscovery& d = ptDisc();
    PtAssignment to;
    uint8_t result = kResultOk;
    bool reply = true;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        // The rate is checked before the switch, so a source over its cap neither changes the
        // assignment nor gets a reply.
        if (!d.rate.Allows(rec.srcIp, ptNowUs())) return -1;
        PtAssignment& as = d.assignment;
        // `same` means the request comes from the holder: the same index, and a sender IP equal to
        // the stored IP. With no assignment both are 0, so a request with index 0 and sender IP 0
        // also counts as same.
        const bool same = req.index == as.index && req.senderIp == as.ip;
        switch (code) {
            case kQuery:
                to = {0, req.senderType, {}, req.senderIp};
                std::memcpy(to.mac, req.senderMac, 6);
                // The indexes are equal here, so Ok means either nothing is assigned (index 0) or
                // the sender IP is the holder's. Any other index or sender gets Refused, and the
                // reply names the querying party with index 0.
                result = (req.index == as.index && (as.index == 0 || same)) ? kResultOk
                                                                             : kResultRefused;
                break;
            case kAssign:
                // A held assignment can be renewed only by its holder; anyone may take a free one.
                if (as.index != 0 && !same) {
                    to = ptSenderOf(req);
                    result = kResultRefused;
                } else {
                    as = ptSenderOf(req);
                    to = as;
                }
                break;
            case kRelease:
                if (same) {
                    to = as;
                    as = {};
                } else {
                    to = ptSenderOf(req);
                    result = kResultRefused;
                }
                break;
            case kReset:
                // A reset is answered only for the holder, always with Refused as the result, and
                // then clears the assignment.
                reply = same;
                to = as;
                result = kResultRefused;
                if (same) as = {};
                break;
            case kAsk:
                // An ask is answered only when the asker is not the holder; the reply names the
                // current assignment with result Ok.
                reply = !same;
                to = as;
                break;
        }
    }
    // Sent after the lock is released, with `to` and `result` already copied out of the guarded
    // state.
    if (reply) ptDiscSend(rec, req, replyCode, to, result);
    return 0;
}
