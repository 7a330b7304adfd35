/*
 * Starts and stops the stack under one lifecycle lock and holds the process-wide stack state.
 * ptKTSProtInitialize records addresses and text on every call but starts the stack only when it
 * is not running. ptKTSProtStart brings up the queues, timer, NAT and discovery before the tasks
 * and undoes the started parts if the tasks fail; ptKTSProtRelease stops the tasks first.
 */
#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_discovery.h"
#include "ipkts/stack/pt_nat.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_tasks.h"
#include "ipkts/stack/pt_timer.h"
#include "ipkts/stack/pt_transmit.h"

namespace {

constexpr size_t kMaxBaseDir = 255;
constexpr size_t kMaxText = 1023;
constexpr int kStartNatOn = 0x01;

// Start and release run one at a time; the values kept here take effect at the next start.
struct PtLifecycle {
    std::mutex lock;
    bool running = false;
    std::string baseDir;
    std::string text;
};

PtLifecycle& ptLifecycle() {
    return ptProcessWide<PtLifecycle>();
}

int ptKTSProtStart(PtLifecycle& life, int options) {
    if (life.running) return 0;
    PtStackState& st = ptStack();
    // The start address is kept in network order and becomes the host-order localIp only here, so
    // ptKTSProtSetLocalIP takes effect at the next start.
    st.localIp.store(ntohl(st.startLocalIpNet.load()));
    st.peerVersion.store(0);
    st.serverIp.store(0);
    ptQueueSetBaseDir(life.baseDir);
    ptQueueCloseAll();
    ptTimerStart();
    // The timer service is started before ptNatReset, which drops any old NAT timer id.
    ptNatReset((options & kStartNatOn) != 0);
    ptDiscoveryReset();
    if (!ptTasksStart()) {
        ptTimerStop();
        ptPktTxReset();
        ptQueueCloseAll();
        return -1;
    }
    life.running = true;
    return 0;
}

}  // namespace

PtStackState& ptStack() {
    return ptProcessWide<PtStackState>();
}

PtKeyContext ptStackKeyContext() {
    const PtStackState& st = ptStack();
    PtKeyContext ctx;
    ctx.localIp = st.localIp.load();
    ctx.natOn = st.natOn.load();
    ctx.mappedIp = st.mappedIp.load();
    ctx.changedIp = st.changedIp.load();
    return ctx;
}

int ptKTSProtInitialize(uint32_t localIp, const uint8_t* mac, const char* text,
                        const char* baseDir) {
    PtLifecycle& life = ptLifecycle();
    std::lock_guard<std::mutex> guard(life.lock);
    // A base folder that does not fit is refused rather than cut to another folder.
    if (baseDir != nullptr && std::strlen(baseDir) > kMaxBaseDir) return -2;
    PtStackState& st = ptStack();
    st.startLocalIpNet.store(localIp);
    if (mac != nullptr) {
        uint64_t packed = 0;
        // mac[0] goes to the low byte, the order ptOwnMac unpacks.
        for (int i = 0; i < 6; ++i) packed |= uint64_t{mac[i]} << (8 * i);
        st.mac.store(packed);
    }
    // Text longer than 1023 characters is cut to that length, and a null text becomes empty.
    life.text = text ? std::string(text).substr(0, kMaxText) : std::string();
    // While running, only the IP, MAC and text are updated; the base folder stays as it was.
    if (life.running) return 0;
    life.baseDir = baseDir ? baseDir : "";
    ptQueueSetBaseDir(life.baseDir);
    if (!ptQueueMakeFolder()) return -2;
    return ptKTSProtStart(life, kStartNatOn) == 0 ? 0 : -2;
}

int ptKTSProtRelease() {
    PtLifecycle& life = ptLifecycle();
    std::lock_guard<std::mutex> guard(life.lock);
    if (!life.running) return 0;
    ptTasksStop();
    ptTimerStop();
    ptPktTxReset();
    ptQueueCloseAll();
    life.running = false;
    return 0;
}

void ptKTSProtSetLocalIP(uint32_t localIpNet) { ptStack().startLocalIpNet.store(localIpNet); }

// Unlike ptKTSProtSetLocalIP, this takes a host-order address and changes localIp at once.
void ptKTSProtSetAuthAddr(uint32_t localIpHost) { ptStack().localIp.store(localIpHost); }

void ptKTSProtSetAltAuthAddr(uint32_t altIpHost) { ptStack().altAuthIp.store(altIpHost); }

uint16_t ptKTSProtGetLocalPort() { return ptStack().localPortNet.load(); }
