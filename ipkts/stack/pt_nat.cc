#include "ipkts/stack/pt_nat.h"

#include <atomic>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_state.h"

namespace {

constexpr int kNatOff = 1;
constexpr int kNatReady = 2;
constexpr int kNatSuccess = 16;
constexpr int kNatFailed = 32;

// The overall NAT state and the results of the last test (host order).
struct PtNatState {
    std::atomic<int> state{kNatOff};
    std::atomic<uint16_t> mappedPort{0};
    std::atomic<uint32_t> attr1Ip{0};
    std::atomic<uint16_t> attr1Port{0};
    std::atomic<uint32_t> sourceIp{0};
    std::atomic<uint16_t> sourcePort{0};
};

PtNatState& ptNat() {
    return ptProcessWide<PtNatState>();
}

bool ptNatEnded() {
    const int state = ptNat().state.load();
    return ptStack().natOn.load() && (state == kNatSuccess || state == kNatFailed);
}

}  // namespace

void ptNatReset(bool on) {
    PtStackState& st = ptStack();
    PtNatState& nat = ptNat();
    st.natOn.store(on);
    st.mappedIp.store(0);
    st.changedIp.store(0);
    nat.mappedPort.store(0);
    nat.attr1Ip.store(0);
    nat.attr1Port.store(0);
    nat.sourceIp.store(0);
    nat.sourcePort.store(0);
    nat.state.store(on ? kNatReady : kNatOff);
}

int ptNatDispatch(const PtRxRecord&, const IPKTSHeader&) { return -1; }

void ptNatRequestGivenUp(const PtPktBuf&) {}

int ptKTSProtStartNATCheck(uint8_t, uint32_t, uint16_t) { return -1; }

int ptKTSProtGetNATState() { return ptNat().state.load(); }

int ptKTSProtIsNATEnabled() { return ptStack().natOn.load() ? 1 : 0; }

void ptKTSProtSetNATMode(int on) {
    PtStackState& st = ptStack();
    const bool want = on != 0;
    if (st.natOn.exchange(want) != want) ptNat().state.store(want ? kNatReady : kNatOff);
}

void ptKTSProtSetNATReport(int on) { ptStack().natReport.store(on != 0); }

int ptKTSProtGetMappedAddr(uint32_t* ip, uint16_t* port) {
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
    return nat.attr1Ip.load() != nat.sourceIp.load() ? 1 : 0;
}

int ptKTSProtSetNATOverTCP(int on) {
    if (on != 0 && on != 1) return -1;
    ptStack().natOverTcp.store(on == 1);
    return 0;
}
