/*
 * Starts and stops the stack's two threads, which share one process-wide PtTasks record. The
 * receive thread waits in poll on the main and discovery sockets, its own queue, the timer wake
 * descriptor and the TCP descriptors, passes datagrams to ptPktReceive and runs due timers. The
 * transmit thread reads task messages from the PROTTX queue, parses them and passes them to
 * ptPktTransmit. Start brings up the receive side before the transmit side and stops everything
 * again when either fails. Stop ends the transmit thread first, then the receive thread, and only
 * then closes the queues, TCP and sockets.
 */
#include "ipkts/stack/pt_tasks.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "core/wire_constants.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_socket.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_tcp.h"
#include "ipkts/stack/pt_timer.h"
#include "ipkts/stack/pt_transmit.h"

namespace {

// Stack size in bytes given to each thread by PtThread::Start.
constexpr size_t kThreadStack = 262144;

// One of the stack's threads; joined by Join() (and at the latest by the destructor).
class PtThread {
public:
    PtThread() = default;
    ~PtThread() { Join(); }
    PtThread(const PtThread&) = delete;
    PtThread& operator=(const PtThread&) = delete;

    // Records whether creation succeeded, so that Join joins only a created thread. The body gets
    // a null argument and reaches shared state through ptTasks().
    bool Start(void* (*body)(void*)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kThreadStack);
        m_bStarted = pthread_create(&m_thread, &attr, body, nullptr) == 0;
        pthread_attr_destroy(&attr);
        return m_bStarted;
    }
    void Join() {
        if (m_bStarted) pthread_join(m_thread, nullptr);
        m_bStarted = false;
    }
    bool Started() const { return m_bStarted; }

private:
    pthread_t m_thread{};
    bool m_bStarted = false;
};

// Queue handles of the transmit side, -1 while not open. ptCloseTxHandles sets them back to -1, so
// that a second stop closes nothing twice.
struct PtTxHandles {
    int prottx = -1;
    int protrx = -1;
    int appmain = -1;
    int appsub1 = -1;
};

struct PtTasks {
    PtThread rxThread;
    PtThread txThread;
    std::atomic<bool> rxExit{false};
    PtTxHandles tx;
};

PtTasks& ptTasks() {
    return ptProcessWide<PtTasks>();
}

// One datagram from a socket. On the discovery socket the destination address tells group
// traffic from datagrams sent to this host's port directly.
void ptReceiveOne(int sock, bool multicast, PtRxRecord& rec) {
    sockaddr_in from{};
    iovec iov{rec.data, sizeof rec.data};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = multicast ? control : nullptr;
    mh.msg_controllen = multicast ? sizeof control : 0;
    // MSG_TRUNC reports the datagram's real size, so that longer ones are dropped, not cut.
    const ssize_t n = recvmsg(sock, &mh, MSG_TRUNC);
    // Because of MSG_TRUNC, n is the datagram's real length. Errors, datagrams shorter than a
    // header and those too long for the buffer all end here.
    if (n < static_cast<ssize_t>(PT_HEADER_SIZE) || n > static_cast<ssize_t>(sizeof rec.data))
        return;
    rec.sock = sock;
    rec.multicast = multicast;
    rec.toGroup = false;
    // Only the discovery socket is given a control buffer. toGroup is set from the IP_PKTINFO
    // destination and is true only for the discovery group.
    for (cmsghdr* c = multicast ? CMSG_FIRSTHDR(&mh) : nullptr; c != nullptr;
         c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        rec.toGroup = ntohl(info.ipi_addr.s_addr) == IPKTS_DISCOVERY_GROUP;
    }
    rec.count = static_cast<int>(n);
    rec.srcIp = ntohl(from.sin_addr.s_addr);
    rec.srcPort = ntohs(from.sin_port);
    ptPktReceive(rec);
}

// Sleeps until a datagram, a message on its own queue or the next due timer; no fixed period,
// so that an idle stack costs nothing.
void* ptPktRxThread(void*) {
    PtTasks& tasks = ptTasks();
    const PtStackState& st = ptStack();
    PtRxRecord rec;
    uint8_t msg[PT_TASK_MSG_MAX];
    const int ownQueue = ptPktRxQueue();
    // The loop reads revents by these positions 0 to 3, so TCP descriptors are appended only from
    // index 4.
    const pollfd fixed[4] = {{st.mainSock, POLLIN, 0},
                             {st.mcastSock, POLLIN, 0},
                             {ptQueueDescriptor(ownQueue), POLLIN, 0},
                             {ptTimerWakeFd(), POLLIN, 0}};
    std::vector<pollfd> fds;
    while (!tasks.rxExit.load()) {
        // Rebuilt every round, since TCP connections come and go between waits.
        fds.assign(std::begin(fixed), std::end(fixed));
        ptTcpPollFds(&fds);  // the listener and the connections of the moment
        const int ready = poll(fds.data(), fds.size(), ptTimerSleepMs());
        // Tells the timer layer whether its wake descriptor fired, before due timers run in
        // ptTimerPoll.
        ptTimerAwake(ready > 0 && (fds[3].revents & POLLIN));
        if (ready > 0) {
            if (fds[0].revents & POLLIN) ptReceiveOne(st.mainSock, false, rec);
            if (fds[1].revents & POLLIN) ptReceiveOne(st.mcastSock, true, rec);
            if (fds[2].revents & POLLIN) {
                const int n = ptKTSProtReceive(ownQueue, msg, sizeof msg);
                // A stop request ends the loop at once, skipping this round's TCP handling and
                // timers.
                if (n > 0 && ptIsStopRequest(msg, n, PT_SRC_RX)) break;
            }
            for (size_t i = 4; i < fds.size(); ++i)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ptTcpOnReadable(fds[i].fd);
        }
        ptTimerPoll();
    }
    return nullptr;
}

void* ptPktTxThread(void*) {
    pthread_setname_np(pthread_self(), "ptPktTxThread");
    PtTasks& tasks = ptTasks();
    uint8_t msg[PT_TASK_MSG_MAX];
    for (;;) {
        const int n = ptKTSProtReceive(tasks.tx.prottx, msg, sizeof msg);
        // Any other failure, or an empty read, just tries again.
        if (n < 0 && (errno == EBADF || errno == EINVAL)) break;  // its queue was closed
        if (n <= 0) continue;
        // Type-0 messages from PT_SRC_TX are control messages. Only a stop request ends the
        // thread; the others are dropped.
        if (msg[1] == 0 && msg[0] == PT_SRC_TX) {
            if (ptIsStopRequest(msg, n, PT_SRC_TX)) break;
            continue;
        }
        PtTaskView view;
        uint8_t flags = 0;
        // A message that does not parse, or for which ptPktTxFlags fails, is dropped.
        if (ptTaskMsgParse(msg, static_cast<size_t>(n), &view) && ptPktTxFlags(view, &flags))
            ptPktTransmit(view, flags, 0);
    }
    return nullptr;
}

// Posts a stop request until it is queued (the queue may be full for a moment).
void ptPostStop(int handle, uint8_t source, const PtThread& thread) {
    // A thread that never started has nothing to stop. Otherwise the post is retried every 1 ms
    // while the queue reports EAGAIN; any other error gives up.
    if (!thread.Started()) return;
    while (ptQueuePostShort(handle, source, 0, 0, PT_STOP_VALUE2, PT_STOP_VALUE3) < 0 &&
           errno == EAGAIN) {
        timespec ts{0, 1000000L};
        nanosleep(&ts, nullptr);
    }
}

void ptCloseTxHandles(PtTxHandles& h) {
    for (int* handle : {&h.prottx, &h.protrx, &h.appmain, &h.appsub1}) {
        if (*handle >= 0) ptKTSProtCloseQueue(*handle);
        *handle = -1;
    }
}

bool ptRxSideStart(PtTasks& tasks) {
    if (!ptSockOpen()) return false;
    // On failure, whatever was opened is closed again in reverse order.
    if (ptTcpStart() != 0 || !ptPktRxOpen()) {
        ptPktRxClose();
        ptTcpStop();
        ptSockClose();
        return false;
    }
    // Cleared so that a start after an earlier stop runs the loop again.
    tasks.rxExit.store(false);
    return tasks.rxThread.Start(ptPktRxThread);
}

bool ptTxSideStart(PtTasks& tasks) {
    PtTxHandles& h = tasks.tx;
    h.prottx = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_READ, 1);
    h.protrx = ptKTSProtOpenQueue(PT_QUEUE_PROTRX, PT_QMODE_WRITE_NB, 0);
    h.appmain = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_WRITE_NB, 0);
    h.appsub1 = ptKTSProtOpenQueue(PT_QUEUE_APPSUB1, PT_QMODE_WRITE_NB, 0);
    // Reset even when a handle failed to open; the open ones are closed by ptTasksStop.
    ptPktTxReset();
    if (h.prottx < 0 || h.protrx < 0 || h.appmain < 0 || h.appsub1 < 0) return false;
    return tasks.txThread.Start(ptPktTxThread);
}

}  // namespace

bool ptTasksStart() {
    PtTasks& tasks = ptTasks();
    if (ptRxSideStart(tasks) && ptTxSideStart(tasks)) return true;
    // Safe after a partial start: unstarted threads are neither signalled nor joined, and handles
    // of -1 are skipped.
    ptTasksStop();
    return false;
}

void ptTasksStop() {
    PtTasks& tasks = ptTasks();
    // Both threads end before anything they use is closed or freed.
    ptPostStop(ptQueueHandle(PT_QUEUE_PROTTX, PT_QMODE_WRITE_NB), PT_SRC_TX, tasks.txThread);
    tasks.txThread.Join();
    ptPostStop(tasks.tx.protrx, PT_SRC_RX, tasks.rxThread);
    // The flag and the wake end the receive loop even if the stop request could not be queued.
    tasks.rxExit.store(true);
    ptTimerWake();
    tasks.rxThread.Join();

    // Only after both joins, so that no thread still uses what is closed here.
    ptCloseTxHandles(tasks.tx);
    ptPktRxClose();
    ptTcpStop();
    ptSockClose();
}
