/*
 * Runs the client side of the NAT test, answers other parties' NAT requests and echoes, and routes
 * non-NAT payloads of these packet classes to discovery. ptKTSProtStartNATCheck plans the steps
 * and sends the step-0 request through ptNatSendRequest, which arms a timer keyed by plan and
 * step. ptNatDispatch passes answers from the test's server to ptNatOnResponse or ptNatOnError,
 * while a timer expiry or a given-up request ends the running step through ptNatNoAnswer. Step 0
 * learns the mapped address, and any nonzero plan then runs the change-port step; ptNatReset
 * clears all shared state at each start.
 */
#include "ipkts/stack/pt_nat.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_answer_rate.h"
#include "ipkts/stack/pt_arena.h"
#include "ipkts/stack/pt_discovery.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_taskmsg.h"
#include "ipkts/stack/pt_tcp.h"
#include "ipkts/stack/pt_timer.h"
#include "ipkts/stack/pt_transmit.h"

namespace {

// One bit per overall state; ptNatEnded treats Success and Failed as the ended ones.
constexpr int kNatOff = 1;
constexpr int kNatReady = 2;
constexpr int kNatRunning = 8;
constexpr int kNatSuccess = 16;
constexpr int kNatFailed = 32;

// Step states.
constexpr int kStepIdle = 1;
constexpr int kStepToDo = 2;
constexpr int kStepNotPlanned = 4;
constexpr int kStepRunning = 8;
constexpr int kStepAnswered = 16;
constexpr int kStepTimedOut = 32;
constexpr int kStepFailed = 64;
constexpr int kSteps = 5;
// kFinished equals kSteps, an index past every step, so `current < kSteps` tells whether a step is
// current.
constexpr int kFinished = 5;
constexpr int kSecondStep = 4;  // the change-port request of plans 1 and 2

// Payload bytes 0 and 1, and the attribute ids.
constexpr uint8_t kServiceNat = 1;
constexpr uint8_t kNatRequest = 1;
constexpr uint8_t kNatResponse = 2;
constexpr uint8_t kNatError = 3;
constexpr uint8_t kAttrSender = 1;
constexpr uint8_t kAttrDest = 2;
constexpr uint8_t kAttrResponseTo = 65;
constexpr uint8_t kAttrChange = 66;
constexpr uint8_t kAttrMapped = 129;
constexpr uint8_t kAttrAlternative = 130;
constexpr uint8_t kAttrReflected = 131;
constexpr uint8_t kAttrError = 132;
constexpr uint16_t kChangeAddress = 0x01;
constexpr uint16_t kChangePort = 0x02;
constexpr uint16_t kErrNoSender = 2;
constexpr uint16_t kErrBadRequest = 4;
constexpr uint16_t kErrNoChange = 8;

// The request timeout; the longer one applies when the request asks for a changed address.
constexpr uint32_t kTimerMs = 4000;
constexpr uint32_t kTimerChangeMs = 5000;

// Task-message codes of NAT packets (class 0x53 requests, 0x54 responses) and of the reports.
constexpr uint32_t kCodeRequest = 25;
constexpr uint32_t kCodeResponse = 33;
constexpr uint32_t kCodeEcho = 32;
constexpr uint32_t kReportAnswer = 28;
constexpr uint32_t kReportTimeOut = 33;
constexpr uint32_t kReportEchoReply = 27;
constexpr uint8_t kFlagsNatReliable = PT_FLAG_NAT | PT_FLAG_RELIABLE;

struct PtAddr {
    uint32_t ip = 0;    // host order
    uint16_t port = 0;  // host order
};

// The overall NAT state, the running test and the results of the last one (host order). The
// words that the interface thread polls are atomic; the test itself is guarded by `lock`, which
// is never held while a packet is sent (sending may end in ptNatRequestGivenUp).
struct PtNatState {
    std::atomic<int> state{kNatOff};
    std::atomic<uint16_t> mappedPort{0};
    std::atomic<uint32_t> attr1Ip{0};
    std::atomic<uint16_t> attr1Port{0};
    std::atomic<uint32_t> sourceIp{0};
    std::atomic<uint16_t> sourcePort{0};

    std::mutex lock;
    int plan = 0;
    int current = kFinished;
    int steps[kSteps] = {kStepIdle, kStepIdle, kStepIdle, kStepIdle, kStepIdle};
    int32_t timerId = PT_TIMER_NONE;
    PtAddr server;  // where the test's requests go: only its answers count
    PtAnswerRate answers;  // the responder's answers to other parties' requests
};

PtNatState& ptNat() {
    return ptProcessWide<PtNatState>();
}

bool ptNatEnded() {
    const int state = ptNat().state.load();
    return ptStack().natOn.load() && (state == kNatSuccess || state == kNatFailed);
}

// A NAT-test payload under construction, with the address attributes of the test.
class PtNatPayload : public PtAttrPayload {
public:
    explicit PtNatPayload(uint8_t message) : PtAttrPayload(kServiceNat, message) {}
    // The 8-byte address value is a zero byte, family 1, then the port and the IP in network
    // order; ptNatFind reads them back at the same offsets.
    void Address(uint8_t id, PtAddr addr) {
        uint8_t* p = Add(id, 8);
        p[0] = 0;
        p[1] = 1;
        ptPutBe16(p + 2, addr.port);
        ptPutBe32(p + 4, addr.ip);
    }
};

// An attribute of a received NAT-test payload; absent when missing or malformed.
struct PtNatAttr {
    bool present = false;
    PtAddr addr;
    uint16_t word = 0;
};

PtNatAttr ptNatFind(const uint8_t* payload, size_t length, uint8_t id) {
    PtNatAttr attr;
    size_t off = 2;
    while (off + 2 <= length) {
        const uint8_t attrId = payload[off];
        const size_t attrLen = payload[off + 1];
        if (off + 2 + attrLen > length) break;
        const uint8_t* value = payload + off + 2;
        // Only the first attribute with the id counts. A value that is neither 8 nor 2 bytes
        // leaves it absent without searching further, and a truncated attribute ends the search.
        if (attrId == id) {
            if (attrLen == 8) {
                attr.present = true;
                attr.addr.port = ptGetBe16(value + 2);
                attr.addr.ip = ptGetBe32(value + 4);
            } else if (attrLen == 2) {
                attr.present = true;
                attr.word = ptGetBe16(value);
            }
            return attr;
        }
        off += 2 + attrLen;
    }
    return attr;
}

PtAddr ptOwnAddress() {
    const PtStackState& st = ptStack();
    return {st.localIp.load(), ntohs(st.localPortNet.load())};
}

// Frames and sends a NAT packet to `to` (selector bit 0: through the discovery socket).
// Over TCP (an answer to a request that came over TCP) it is not acknowledged, so not reliable.
int ptNatSend(uint8_t source, uint8_t type, uint32_t code, const PtNatPayload& payload, PtAddr to,
              unsigned selector, bool tcp = false) {
    uint8_t addr[16];
    size_t addrLen = ptTaskAddrMake(addr, to.ip, to.port);
    // Over TCP a TCP element follows the address, and the packet goes out without the reliable
    // flag.
    if (tcp) addrLen += ptTcpAddrElement(addr + addrLen, 1);
    PtTaskView msg;
    msg.source = source;
    msg.type = type;
    msg.code = code;
    msg.addr = addr;
    msg.addrLen = static_cast<uint16_t>(addrLen);
    msg.payload = payload.Data();
    msg.payloadLen = payload.Length();
    return ptPktTransmit(msg, tcp ? PT_FLAG_NAT : kFlagsNatReliable, selector);
}

// Posts a NAT report (mapped address and port, host order) when reports are asked for.
void ptNatReport(uint8_t source, uint32_t code, PtAddr mapped) {
    if (!ptStack().natReport.load()) return;
    uint8_t payload[10];
    const size_t length = ptTaskAddrMake(payload, mapped.ip, mapped.port);
    ptKTSProtPostMsg(ptPktRxWriteHandle(PT_QUEUE_APPMAIN), source, 3, code, nullptr, 0, payload,
                     static_cast<uint16_t>(length));
}

PtAddr ptMapped() { return {ptStack().mappedIp.load(), ptNat().mappedPort.load()}; }

void ptSetMapped(PtAddr mapped) {
    ptStack().mappedIp.store(mapped.ip);
    ptNat().mappedPort.store(mapped.port);
}

// Ends the test as failed; under the lock.
void ptNatFailLocked(PtNatState& nat) {
    // A finished test has no current step, so only its state and mapped address change.
    if (nat.current < kSteps) nat.steps[nat.current] = kStepFailed;
    nat.current = kFinished;
    nat.state.store(kNatFailed);
    // Clearing the mapped address makes a failed test report 0:0.
    ptSetMapped({});
}

void ptNatKillTimerLocked(PtNatState& nat) {
    if (nat.timerId != PT_TIMER_NONE) ptTimerKill(nat.timerId);
    nat.timerId = PT_TIMER_NONE;
}

void ptNatTimerExpired(int32_t id, uint32_t key, void*);

// Sends the request of the current step and arms the NAT timer; false when it cannot be sent.
// Over TCP (after ptKTSProtSetNATOverTCP(1)) the connection to the server is made or reused
// first, and attribute 1 names its local port instead of the UDP socket's.
bool ptNatSendRequest(PtAddr to, uint16_t change) {
    const bool tcp = ptStack().natOverTcp.load();
    PtAddr own = ptOwnAddress();
    if (tcp) {
        if (ptTcpConnect(to.ip, to.port, 0) < 0) return false;
        own.port = ptKTSProtTCPGetLocalPort(to.ip, to.port);
    }
    PtNatPayload payload(kNatRequest);
    payload.Address(kAttrSender, own);
    payload.Address(kAttrDest, to);
    if (change != 0) payload.Word(kAttrChange, change);
    const int sent = ptNatSend(PT_SRC_APP, 2, kCodeRequest, payload, to, 0, tcp);
    // Success is more than 0 over TCP and exactly 0 over UDP.
    if (tcp ? sent <= 0 : sent != 0) return false;
    PtNatState& nat = ptNat();
    std::lock_guard<std::mutex> guard(nat.lock);
    // Any earlier timer is dropped first, so one at most is armed.
    ptNatKillTimerLocked(nat);
    // The key packs step and plan; for example step 4 of plan 1 is 0x00010004. ptNatTimerExpired
    // unpacks it so that a late timer can be matched against the test.
    const uint32_t key = static_cast<uint32_t>(nat.current) | (static_cast<uint32_t>(nat.plan) << 16);
    nat.timerId = ptTimerSet((change & kChangeAddress) ? kTimerChangeMs : kTimerMs, key, nullptr,
                             -1, ptNatTimerExpired, PT_TIMER_PLAIN);
    return true;
}

// The running step ended without an answer: step 0 fails the test; the change-port step of
// plans 1 and 2 leaves it successful with the mapped address already learnt.
void ptNatNoAnswer(int plan, int step, int stepState) {
    PtNatState& nat = ptNat();
    PtAddr report;
    {
        std::lock_guard<std::mutex> guard(nat.lock);
        // Stale calls are ignored: those from an earlier test and those for a step that was
        // already answered or left.
        if (plan != nat.plan || step != nat.current || nat.steps[step] != kStepRunning) return;
        nat.steps[step] = stepState;
        nat.current = kFinished;
        if (step == 0) {
            nat.state.store(kNatFailed);
            ptSetMapped({});
        } else {
            nat.state.store(kNatSuccess);
        }
        report = ptMapped();
    }
    // Reported outside the lock with the time-out code, whether the step timed out or failed.
    ptNatReport(PT_SRC_TX, kReportTimeOut, report);
}

void ptNatTimerExpired(int32_t id, uint32_t key, void*) {
    {
        PtNatState& nat = ptNat();
        std::lock_guard<std::mutex> guard(nat.lock);
        // A timer killed or replaced after it fired no longer matches timerId and is ignored.
        if (nat.timerId != id) return;
        nat.timerId = PT_TIMER_NONE;
    }
    ptNatNoAnswer(static_cast<int>(key >> 16), static_cast<int>(key & 0xFFFF), kStepTimedOut);
}

void ptNatOnResponse(const PtRxRecord& rec, const uint8_t* payload, size_t length) {
    PtNatState& nat = ptNat();
    const PtNatAttr sender = ptNatFind(payload, length, kAttrSender);
    const PtNatAttr dest = ptNatFind(payload, length, kAttrDest);
    const PtNatAttr mapped = ptNatFind(payload, length, kAttrMapped);
    const PtNatAttr alternative = ptNatFind(payload, length, kAttrAlternative);
    bool report = false;
    bool second = false;
    int plan = 0;
    // The change-port request goes back to the address the answer came from, not to nat.server;
    // ptNatDispatch has already checked that its IP is the server's.
    PtAddr secondTo{rec.srcIp, rec.srcPort};
    {
        std::lock_guard<std::mutex> guard(nat.lock);
        // The timer is killed and the addresses are recorded for every answer, even one that
        // arrives when no step is running.
        ptNatKillTimerLocked(nat);
        // attr1 is the address the server names as its sender, and source is where the packet came
        // from; ptKTSProtIsSymmetricNAT compares their IPs.
        nat.attr1Ip.store(sender.addr.ip);
        nat.attr1Port.store(sender.addr.port);
        nat.sourceIp.store(rec.srcIp);
        nat.sourcePort.store(rec.srcPort);
        if (dest.present) ptStack().changedIp.store(dest.addr.ip);
        plan = nat.plan;
        const bool running = nat.current < kSteps && nat.steps[nat.current] == kStepRunning &&
                             nat.state.load() == kNatRunning;
        // An answer without sender, mapped or alternative attributes fails the test even when no
        // step is running.
        if (!sender.present || !mapped.present || !alternative.present) {
            ptNatFailLocked(nat);
            report = true;
        } else if (running && nat.current == 0) {
            ptSetMapped(mapped.addr);
            nat.steps[0] = kStepAnswered;
            if (nat.plan == 0) {
                nat.current = kFinished;
                nat.state.store(kNatSuccess);
                report = true;
            } else {
                nat.current = kSecondStep;
                // The second step is marked running under the lock before its request is sent, so
                // its answer or its timer finds it running.
                nat.steps[kSecondStep] = kStepRunning;
                second = true;
            }
        } else if (running && nat.current == kSecondStep) {
            nat.steps[kSecondStep] = kStepAnswered;
            nat.current = kFinished;
            nat.state.store(kNatSuccess);
            report = true;
        } else if (running) {
            ptNatFailLocked(nat);
            report = true;
        }
    }
    // If that request cannot be sent, the second step fails. Through ptNatNoAnswer this still
    // leaves the test successful with the mapped address from step 0, reported with the time-out
    // code.
    if (second && !ptNatSendRequest(secondTo, kChangePort)) {
        ptNatNoAnswer(plan, kSecondStep, kStepFailed);
        return;
    }
    if (report) ptNatReport(PT_SRC_RX, kReportAnswer, ptMapped());
}

void ptNatOnError(const PtRxRecord& rec, const uint8_t* payload, size_t length) {
    PtNatState& nat = ptNat();
    const PtNatAttr sender = ptNatFind(payload, length, kAttrSender);
    {
        std::lock_guard<std::mutex> guard(nat.lock);
        ptNatKillTimerLocked(nat);
        nat.attr1Ip.store(sender.present ? sender.addr.ip : 0);
        nat.attr1Port.store(sender.present ? sender.addr.port : 0);
        nat.sourceIp.store(sender.present ? rec.srcIp : 0);
        nat.sourcePort.store(sender.present ? rec.srcPort : 0);
        // Without both the sender and the error attribute, the error only clears the timer and the
        // addresses; the test state is left as it is.
        if (!sender.present || !ptNatFind(payload, length, kAttrError).present) return;
        ptNatFailLocked(nat);
    }
    // A failed test is reported with a zero mapped address.
    ptNatReport(PT_SRC_RX, kReportAnswer, {});
}

// The responder. The answer always goes to the request's source: an address named inside the
// request (response-to) is reported back in attribute 131 but never sent to, so that nobody can
// aim the client's answers at a third party. Requests past the cap on answers get none.
void ptNatOnRequest(const PtRxRecord& rec, const uint8_t* payload, size_t length) {
    {
        PtNatState& nat = ptNat();
        std::lock_guard<std::mutex> guard(nat.lock);
        // Over the cap the request gets no answer at all, not even an error.
        if (!nat.answers.Allows(rec.srcIp, ptNowUs())) return;
    }
    const uint32_t local = ptStack().localIp.load();
    const PtAddr requester{rec.srcIp, rec.srcPort};
    const PtNatAttr responseTo = ptNatFind(payload, length, kAttrResponseTo);
    const PtNatAttr change = ptNatFind(payload, length, kAttrChange);
    uint16_t error = 0;
    if (!ptNatFind(payload, length, kAttrSender).present) error |= kErrNoSender;
    // A response-to address that is this client, or a request from the client's own IP, makes the
    // request bad.
    if (responseTo.present && responseTo.addr.ip != 0 &&
        (responseTo.addr.ip == local || rec.srcIp == local)) {
        error |= kErrBadRequest;
    }
    // Change bits beyond address and port make it bad, and a changed address yields error 8. For
    // example, change word 0x03 gives error 8 alone, while 0x05 gives 4 | 8 = 12.
    if (change.word & ~(kChangeAddress | kChangePort)) error |= kErrBadRequest;
    if (change.word & kChangeAddress) error |= kErrNoChange;

    PtNatPayload answer(error ? kNatError : kNatResponse);
    answer.Address(kAttrSender, ptOwnAddress());
    answer.Address(kAttrDest, requester);
    if (error) {
        answer.Word(kAttrError, error);
        ptNatSend(PT_SRC_RX, 3, kCodeResponse, answer, requester, 0, rec.tcp);
        return;
    }
    // The mapped attribute is the requester's address as seen here, which is what the requester's
    // test learns.
    answer.Address(kAttrMapped, requester);
    // The alternative is given as the discovery port with IP 0.
    answer.Address(kAttrAlternative, {0, IPKTS_DISCOVERY_PORT});
    if (responseTo.present && responseTo.addr.ip != 0) answer.Address(kAttrReflected, responseTo.addr);
    // A changed port is served by answering through the discovery socket (selector bit 0), so the
    // answer leaves from another port.
    ptNatSend(PT_SRC_RX, 3, kCodeResponse, answer, requester, (change.word & kChangePort) ? 0x01 : 0,
              rec.tcp);
}

// The reply goes back the way the request came (over TCP when it came over TCP).
void ptNatEcho(const PtRxRecord& rec, const uint8_t* payload, size_t length) {
    uint8_t addr[16];
    size_t addrLen = ptTaskAddrMake(addr, rec.srcIp, rec.srcPort);
    // Element value 1 sends the echo reply over TCP, 0 over UDP.
    addrLen += ptTcpAddrElement(addr + addrLen, rec.tcp ? 1 : 0);
    ptKTSProtPostMsg(ptPktRxWriteHandle(PT_QUEUE_PROTTX), PT_SRC_RX, 3, kCodeEcho, addr,
                     static_cast<uint16_t>(addrLen), payload, static_cast<uint16_t>(length));
}

}  // namespace

void ptNatReset(bool on) {
    PtStackState& st = ptStack();
    PtNatState& nat = ptNat();
    std::lock_guard<std::mutex> guard(nat.lock);
    st.natOn.store(on);
    st.mappedIp.store(0);
    st.changedIp.store(0);
    nat.mappedPort.store(0);
    nat.attr1Ip.store(0);
    nat.attr1Port.store(0);
    nat.sourceIp.store(0);
    nat.sourcePort.store(0);
    for (int& step : nat.steps) step = kStepIdle;
    nat.current = kFinished;
    nat.timerId = PT_TIMER_NONE;  // the timer service starts afresh with the stack
    nat.server = {};
    nat.answers.Reset();
    nat.state.store(on ? kNatReady : kNatOff);
}

int ptNatDispatch(const PtRxRecord& rec, const IPKTSHeader& header) {
    const uint8_t* payload = rec.data + PT_HEADER_SIZE;
    const size_t length = header.length;
    // Echo requests and replies are recognised by class and flag before the NAT flag and service
    // checks, so they are handled whether NAT is on or not.
    if (header.msgClass == 0x53 && (header.flags & PT_FLAG_ECHO_REQ)) {
        ptNatEcho(rec, payload, length);
        return 0;
    }
    if (header.msgClass == 0x54 && (header.flags & PT_FLAG_ECHO_REPLY)) {
        ptKTSProtPostMsg(ptPktRxWriteHandle(PT_QUEUE_APPMAIN), PT_SRC_RX, 3, kReportEchoReply,
                         nullptr, 0, payload, static_cast<uint16_t>(length));
        return 0;
    }
    if (!(header.flags & PT_FLAG_NAT) || length < 2) return -1;
    // Payloads of other services go to discovery, which returns -1 for anything that is not its
    // own.
    if (payload[0] != kServiceNat) return ptDiscoveryDispatch(rec, header);
    if (!ptStack().natOn.load()) return -1;
    // Requests are answered whatever the class; only answers are checked against the test's server
    // below.
    if (payload[1] == kNatRequest) {
        ptNatOnRequest(rec, payload, length);
        return 0;
    }
    // Answers count only from the server the test was sent to.
    {
        PtNatState& nat = ptNat();
        std::lock_guard<std::mutex> guard(nat.lock);
        // A zero server IP means no test has started since the last reset.
        if (nat.server.ip == 0 || rec.srcIp != nat.server.ip || header.msgClass != 0x54) return -1;
    }
    if (payload[1] == kNatResponse) ptNatOnResponse(rec, payload, length);
    else if (payload[1] == kNatError) ptNatOnError(rec, payload, length);
    else return -1;
    return 0;
}

void ptNatRequestGivenUp(const PtPktBuf&) {
    PtNatState& nat = ptNat();
    int plan, step;
    {
        std::lock_guard<std::mutex> guard(nat.lock);
        // The given-up packet is not inspected: the current step is taken as the one lost, and
        // ptNatNoAnswer ignores the call when that step is not running.
        ptNatKillTimerLocked(nat);
        plan = nat.plan;
        step = nat.current;
    }
    // Step 0 counts as timed out, any later step as failed.
    ptNatNoAnswer(plan, step, step == 0 ? kStepTimedOut : kStepFailed);
}

int ptKTSProtStartNATCheck(uint8_t plan, uint32_t serverIp, uint16_t port) {
    PtNatState& nat = ptNat();
    {
        std::lock_guard<std::mutex> guard(nat.lock);
        const int state = nat.state.load();
        // A new test needs NAT on, a plan from 0 to 2, and no test running; it may follow a
        // finished one.
        if (!ptStack().natOn.load() || plan > 2 ||
            (state != kNatReady && state != kNatSuccess && state != kNatFailed)) {
            return -1;
        }
        nat.plan = plan;
        for (int i = 0; i < kSteps; ++i) {
            // Plan 0 plans only step 0, plan 1 steps 0 and 4, and plan 2 every step; step 0 starts
            // running at once.
            const bool planned = i == 0 || (plan == 1 && i == kSecondStep) || plan == 2;
            nat.steps[i] = planned ? kStepToDo : kStepNotPlanned;
        }
        nat.current = 0;
        nat.steps[0] = kStepRunning;
        nat.server = {serverIp, port};
        nat.state.store(kNatRunning);
    }
    // Sent after the lock is released; when it cannot be sent, the test ends as failed at once.
    if (ptNatSendRequest({serverIp, port}, 0)) return 0;
    std::lock_guard<std::mutex> guard(nat.lock);
    ptNatFailLocked(nat);
    return -1;
}

int ptKTSProtGetNATState() { return ptNat().state.load(); }

int ptKTSProtIsNATEnabled() { return ptStack().natOn.load() ? 1 : 0; }

void ptKTSProtSetNATMode(int on) {
    PtStackState& st = ptStack();
    const bool want = on != 0;
    // Only a change of the flag resets the state word; steps, timer and results are left as they
    // are.
    if (st.natOn.exchange(want) != want) ptNat().state.store(want ? kNatReady : kNatOff);
}

void ptKTSProtSetNATReport(int on) { ptStack().natReport.store(on != 0); }

int ptKTSProtGetMappedAddr(uint32_t* ip, uint16_t* port) {
    // Results are readable only while NAT is on and the last test has ended; a null pointer skips
    // its value.
    if (!ptNatEnded()) return -1;
    if (ip) *ip = ptStack().mappedIp.load();
    if (port) *port = ptNat().mappedPort.load();
    return 0;
}

int ptKTSProtGetNATAddrs(uint32_t* ip1, uint16_t* port1, uint32_t* ip2, uint16_t* port2) {
    if (!ptNatEnded()) return -1;
    const PtNatState& nat = ptNat();
    if (ip1) *ip1 = nat.attr1Ip.load();
    if (port1) *port1 = nat.attr1Port.load();
    if (ip2) *ip2 = nat.sourceIp.load();
    if (port2) *port2 = nat.sourcePort.load();
    return 0;
}

int ptKTSProtIsSymmetricNAT() {
    const PtNatState& nat = ptNat();
    // There is no ended-test check here: before any answer both IPs are 0, so the result is 0.
    return nat.attr1Ip.load() != nat.sourceIp.load() ? 1 : 0;
}

int ptKTSProtSetNATOverTCP(int on) {
    // Values other than 0 and 1 are refused and leave the setting unchanged.
    if (on != 0 && on != 1) return -1;
    ptStack().natOverTcp.store(on == 1);
    return 0;
}
