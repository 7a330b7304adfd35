#include "ipkts/stack/pt_tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/wire_constants.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_receive.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_timer.h"
#include "ipkts/stack/pt_transmit.h"

namespace {

constexpr int kMaxConnections = 32;        // accepted and opened together; the oldest idle makes room
constexpr int kConnectTimeoutMs = 3000;
constexpr int kSendRetries = 3;
constexpr long kSendRetryMs = 10;
constexpr int kListenBacklog = 5;

// Codes that never go over TCP: group messages, acknowledgements and discovery.
constexpr uint32_t kUdpOnlyCodes[] = {3, 7, 15, 16, 17, 18, 26, 27, 34, 35};
// Codes whose connection is marked as the application's own.
constexpr uint32_t kFlaggedCodes[] = {5, 7, 13, 14, 22, 23, 30, 31, 38, 39};

enum PtTcpEvent : uint8_t { kOpened = 0, kClosed = 1, kConnectFailed = 2 };
enum PtTcpMode : uint8_t { kUdp = 0, kConnect = 1, kExisting = 3 };

struct PtTcpConn {
    int sock = -1;
    uint32_t peerIp = 0;    // host order
    uint16_t peerPort = 0;  // host order
    uint8_t direction = 0;  // 1 opened by the stack, 0 accepted
    uint8_t flag = 0;
    uint64_t serial = 0;               // tells a record from a later one on the same socket
    std::atomic<uint64_t> activeUs{0};  // the last whole packet either way (or the opening)
    uint8_t kept[IPKTS_MAX_DATAGRAM];  // the start of a packet not yet complete (receive thread)
    size_t keptLen = 0;
};

// The table lock is shared while connections are looked up or read, and exclusive while they are
// added or removed: the transmit thread's look-up of a connection never waits for the receive
// thread's read of another packet. Only the receive thread touches a record's kept bytes.
struct PtTcp {
    std::shared_mutex tableLock;
    uint64_t nextSerial = 0;
    std::mutex sendLock;
    bool running = false;
    int listener = -1;
    uint64_t idleUs = 0;                  // connections idle this long are closed
    int32_t idleTimer = PT_TIMER_NONE;    // due when the longest idle connection reaches it
    std::vector<std::unique_ptr<PtTcpConn>> conns;
};

PtTcp& ptTcp() {
    return ptProcessWide<PtTcp>();
}

bool ptIn(uint32_t code, const uint32_t* first, const uint32_t* last) {
    return std::find(first, last, code) != last;
}

void ptTcpPostEvent(uint8_t event, const PtTcpConn& c) {
    if (!ptStack().tcpReport.load()) return;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(c.sock, reinterpret_cast<sockaddr*>(&local), &len);
    PtAttrPayload p(0, 0);  // the two head bytes are not part of the event
    *p.Add(0, 1) = event;
    const int32_t sock = c.sock;
    std::memcpy(p.Add(1, 4), &sock, 4);
    const uint32_t localIp = ntohl(local.sin_addr.s_addr);
    std::memcpy(p.Add(2, 4), &localIp, 4);
    const uint16_t localPort = ntohs(local.sin_port);
    std::memcpy(p.Add(3, 2), &localPort, 2);
    std::memcpy(p.Add(4, 4), &c.peerIp, 4);
    std::memcpy(p.Add(5, 2), &c.peerPort, 2);
    *p.Add(6, 1) = c.direction;
    *p.Add(7, 1) = c.flag;
    ptKTSProtPostMsg(ptPktRxWriteHandle(PT_QUEUE_APPMAIN), PT_SRC_TCP, 1, 9, nullptr, 0,
                     p.Data() + 2, static_cast<uint16_t>(p.Length() - 2));
}

// Under the table lock.
PtTcpConn* ptFindByPeer(PtTcp& t, uint32_t ip, uint16_t port) {
    for (auto& c : t.conns)
        if (c->peerIp == ip && c->peerPort == port) return c.get();
    return nullptr;
}

PtTcpConn* ptFindBySock(PtTcp& t, int sock) {
    for (auto& c : t.conns)
        if (c->sock == sock) return c.get();
    return nullptr;
}

void ptRemoveLocked(PtTcp& t, int sock) {
    auto it = std::find_if(t.conns.begin(), t.conns.end(),
                           [sock](const auto& c) { return c->sock == sock; });
    if (it == t.conns.end()) return;
    ptTcpPostEvent(kClosed, **it);
    // Shut down first: the receive thread's wait may still hold the socket, which a close alone
    // would leave open until that wait ends.
    shutdown((*it)->sock, SHUT_RDWR);
    close((*it)->sock);
    t.conns.erase(it);
}

void ptIdleCheck(int32_t id, uint32_t key, void* userData);

// Under the table lock: arms the idle check for the longest idle connection, unless it is armed.
void ptArmIdleLocked(PtTcp& t) {
    if (t.idleTimer != PT_TIMER_NONE || t.conns.empty()) return;
    uint64_t oldest = UINT64_MAX;
    for (const auto& c : t.conns) oldest = std::min(oldest, c->activeUs.load());
    const uint64_t now = ptNowUs(), due = oldest + t.idleUs;
    const uint64_t waitMs = due > now ? (due - now + 999) / 1000 : 0;
    t.idleTimer = ptTimerSet(static_cast<uint32_t>(std::min<uint64_t>(waitMs, UINT32_MAX)), 0,
                             nullptr, -1, ptIdleCheck, PT_TIMER_PLAIN);
}

// On the receive thread: closes the connections idle for the bound, then waits for the next.
void ptIdleCheck(int32_t, uint32_t, void*) {
    PtTcp& t = ptTcp();
    std::lock_guard<std::shared_mutex> guard(t.tableLock);
    t.idleTimer = PT_TIMER_NONE;
    if (!t.running) return;
    const uint64_t now = ptNowUs();
    std::vector<int> idle;
    for (const auto& c : t.conns)
        if (now - std::min(now, c->activeUs.load()) >= t.idleUs) idle.push_back(c->sock);
    for (int sock : idle) ptRemoveLocked(t, sock);
    ptArmIdleLocked(t);
}

// Under the table lock, with the table full: the connection idle the longest gives way, one of
// the call server's only when all are the server's, so that strangers cannot push it out.
void ptMakeRoomLocked(PtTcp& t) {
    const uint32_t server = ptStack().serverIp.load();
    const PtTcpConn* victim = nullptr;
    for (const auto& c : t.conns) {
        if (victim == nullptr) {
            victim = c.get();
            continue;
        }
        const bool cServer = c->peerIp == server, vServer = victim->peerIp == server;
        if (cServer != vServer ? vServer : c->activeUs.load() < victim->activeUs.load())
            victim = c.get();
    }
    if (victim != nullptr) ptRemoveLocked(t, victim->sock);
}

PtTcpConn* ptAddLocked(PtTcp& t, int sock, uint32_t ip, uint16_t port, uint8_t direction,
                       uint8_t flag) {
    while (static_cast<int>(t.conns.size()) >= kMaxConnections) ptMakeRoomLocked(t);
    const int on = 1;  // signalling packets are small and go out at once
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto conn = std::make_unique<PtTcpConn>();
    conn->sock = sock;
    conn->peerIp = ip;
    conn->peerPort = port;
    conn->direction = direction;
    conn->flag = flag;
    conn->serial = ++t.nextSerial;
    conn->activeUs.store(ptNowUs());
    t.conns.push_back(std::move(conn));
    ptTcpPostEvent(kOpened, *t.conns.back());
    ptArmIdleLocked(t);
    ptTimerWake();  // the receive thread waits on the new connection from now on
    return t.conns.back().get();
}

int ptOpenListener(uint32_t localIp) {
    for (uint32_t ip : {localIp, uint32_t{INADDR_ANY}}) {
        const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (sock < 0) return -1;
        const int on = 1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(ip);
        addr.sin_port = htons(IPKTS_PORT);
        if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(sock, kListenBacklog) == 0) {
            return sock;
        }
        close(sock);
    }
    return -1;
}

// A non-blocking connect that waits at most kConnectTimeoutMs for the answer.
int ptConnectSocket(uint32_t ip, uint16_t port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(port);
    int result = connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd pfd{sock, POLLOUT, 0};
        int error = ETIMEDOUT;
        socklen_t len = sizeof error;
        if (poll(&pfd, 1, kConnectTimeoutMs) == 1)
            getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len);
        result = error == 0 ? 0 : -1;
    }
    if (result != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// Whether the bytes start like a packet header.
bool ptPlausible(const uint8_t* p) {
    const uint8_t flags = p[PT_OFF_FLAGS];
    const uint8_t cls = p[PT_OFF_CLASS];
    const bool ack = flags & PT_FLAG_ACK, nak = flags & PT_FLAG_NAK;
    return (p[PT_OFF_VERSION] >> 4) == 1 && (p[PT_OFF_APPID] & 0x70) <= 0x40 && cls < 0x60 &&
           (cls & 0x0F) <= 4 && !(ack && nak) && !((flags & PT_FLAG_RELIABLE) && (ack || nak)) &&
           !((flags & PT_FLAG_MULTICAST) &&
             (flags & (PT_FLAG_ACK | PT_FLAG_NAK | PT_FLAG_RELIABLE | PT_FLAG_ECHO_REQ |
                       PT_FLAG_ECHO_REPLY))) &&
           ptGetBe16(p + PT_OFF_LENGTH) <= IPKTS_MAX_RX_PAYLOAD;
}

}  // namespace

size_t ptTcpCut(const uint8_t* bytes, size_t length, std::vector<PtTcpPacket>* packets) {
    size_t off = 0;
    while (length - off >= PT_HEADER_SIZE) {
        if (!ptPlausible(bytes + off)) return length;  // all bytes in hand are dropped
        const size_t size = PT_HEADER_SIZE + ptGetBe16(bytes + off + PT_OFF_LENGTH);
        if (length - off < size) break;
        packets->push_back({off, size});
        off += size;
    }
    return off;
}

bool ptTcpElement(const uint8_t* addr, size_t addrLen, uint8_t* mode) {
    *mode = kUdp;
    size_t off = 0;
    while (addr != nullptr && off < addrLen) {
        if (addr[off] & 0x80) {  // a one-byte element
            ++off;
            continue;
        }
        if (off + 2 > addrLen) return true;
        const size_t len = addr[off + 1];
        if (off + 2 + len > addrLen) return true;
        if (addr[off] == PT_ADDR_ELEM_ESCAPE && len == 3 && addr[off + 2] == PT_ADDR_ELEM_TCP) {
            if (addr[off + 3] != 1) return false;
            *mode = addr[off + 4];
            return true;
        }
        off += 2 + len;
    }
    return true;
}

size_t ptTcpAddrElement(uint8_t* out, uint8_t mode) {
    const uint8_t element[5] = {PT_ADDR_ELEM_ESCAPE, 3, PT_ADDR_ELEM_TCP, 1, mode};
    std::memcpy(out, element, sizeof element);
    return sizeof element;
}

int ptTcpStart() {
    PtTcp& t = ptTcp();
    std::lock_guard<std::shared_mutex> guard(t.tableLock);
    if (t.running) return 0;
    t.idleUs = static_cast<uint64_t>(IPKTS_TCP_IDLE_SECONDS.NumberValue()) * 1000000u;
    // Without a listener the stack still runs: it then only carries what it connects itself.
    t.listener = ptOpenListener(ptStack().localIp.load());
    t.running = true;
    ptTimerWake();  // the receive thread waits on the listener from now on
    return 0;
}

void ptTcpStop() {
    PtTcp& t = ptTcp();
    std::lock_guard<std::shared_mutex> guard(t.tableLock);
    if (!t.running) return;
    if (t.listener >= 0) {
        shutdown(t.listener, SHUT_RDWR);  // frees the port now, as for the connections
        close(t.listener);
    }
    t.listener = -1;
    while (!t.conns.empty()) ptRemoveLocked(t, t.conns.back()->sock);
    ptTimerKill(t.idleTimer);
    t.idleTimer = PT_TIMER_NONE;
    t.running = false;
    ptTimerWake();
}

void ptTcpPollFds(std::vector<pollfd>* fds) {
    PtTcp& t = ptTcp();
    std::shared_lock<std::shared_mutex> guard(t.tableLock);
    if (t.listener >= 0) fds->push_back({t.listener, POLLIN, 0});
    for (const auto& c : t.conns) fds->push_back({c->sock, POLLIN, 0});
}

namespace {

// Accepts on the listener (exclusive: a record is added).
void ptTcpAccept(PtTcp& t, int sock) {
    std::lock_guard<std::shared_mutex> guard(t.tableLock);
    if (sock != t.listener) return;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int conn =
        accept4(sock, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) return;
    ptAddLocked(t, conn, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), 0, 0);
}

}  // namespace

void ptTcpOnReadable(int sock) {
    PtTcp& t = ptTcp();
    uint8_t bytes[IPKTS_MAX_DATAGRAM];
    std::vector<PtTcpPacket> packets;
    uint32_t peerIp = 0;
    uint16_t peerPort = 0;
    uint64_t closedSerial = 0;
    {
        std::shared_lock<std::shared_mutex> guard(t.tableLock);
        if (sock == t.listener) {
            guard.unlock();
            ptTcpAccept(t, sock);
            return;
        }
        PtTcpConn* c = ptFindBySock(t, sock);
        if (c == nullptr) return;
        // At most one packet's worth in hand: the kept start of one and what follows it.
        std::memcpy(bytes, c->kept, c->keptLen);
        const ssize_t n = recv(sock, bytes + c->keptLen, sizeof bytes - c->keptLen, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closedSerial = c->serial;
        } else if (n < 0) {
            return;
        } else {
            const size_t total = c->keptLen + static_cast<size_t>(n);
            const size_t used = ptTcpCut(bytes, total, &packets);
            c->keptLen = total - used;
            std::memcpy(c->kept, bytes + used, c->keptLen);
            // Only whole packets count as use: a peer that trickles bytes stays idle.
            if (!packets.empty()) c->activeUs.store(ptNowUs());
            peerIp = c->peerIp;
            peerPort = c->peerPort;
        }
    }
    if (closedSerial != 0) {
        std::lock_guard<std::shared_mutex> guard(t.tableLock);
        const PtTcpConn* c = ptFindBySock(t, sock);
        if (c != nullptr && c->serial == closedSerial) ptRemoveLocked(t, sock);
        return;
    }
    // Handled without the table lock: replies may go back over this connection.
    for (const PtTcpPacket& p : packets) {
        PtRxRecord rec;
        rec.sock = sock;
        rec.tcp = true;
        rec.srcIp = peerIp;
        rec.srcPort = peerPort;
        rec.count = static_cast<int>(p.length);
        std::memcpy(rec.data, bytes + p.offset, p.length);
        ptPktReceive(rec);
    }
}

int ptTcpConnect(uint32_t ip, uint16_t port, uint8_t flag) {
    PtTcp& t = ptTcp();
    {
        std::shared_lock<std::shared_mutex> guard(t.tableLock);
        if (!t.running) return -1;
        if (PtTcpConn* c = ptFindByPeer(t, ip, port)) return c->sock;
    }
    const int sock = ptConnectSocket(ip, port);  // outside the lock: the receive thread goes on
    std::lock_guard<std::shared_mutex> guard(t.tableLock);
    if (sock < 0 || !t.running) {
        if (sock >= 0) close(sock);
        PtTcpConn record;
        record.peerIp = ip;
        record.peerPort = port;
        record.direction = 1;
        ptTcpPostEvent(kConnectFailed, record);
        return -1;
    }
    return ptAddLocked(t, sock, ip, port, 1, flag)->sock;
}

int ptTcpTransmit(const PtTaskView& msg, uint8_t flags, unsigned selector) {
    PtTcp& t = ptTcp();
    if (ptIn(msg.code, std::begin(kUdpOnlyCodes), std::end(kUdpOnlyCodes))) return 1;
    uint8_t mode = kUdp;
    if (!ptTcpElement(msg.addr, msg.addrLen, &mode)) return -1;
    if (mode == kUdp) return 1;
    uint32_t ip = 0;
    uint16_t port = 0;
    if (!ptTaskAddrGet(msg.addr, msg.addrLen, PT_ADDR_ELEM_IPV4, &ip, sizeof ip) ||
        !ptTaskAddrGet(msg.addr, msg.addrLen, PT_ADDR_ELEM_PORT, &port, sizeof port)) {
        return -1;
    }
    int sock = -1;
    {
        std::shared_lock<std::shared_mutex> guard(t.tableLock);
        if (!t.running) return 1;
        if (const PtTcpConn* c = ptFindByPeer(t, ip, port)) sock = c->sock;
        if (sock < 0 && mode != kConnect) return mode == kExisting ? -1 : 1;
    }
    if (sock < 0) {
        sock = ptTcpConnect(ip, port, ptIn(msg.code, std::begin(kFlaggedCodes), std::end(kFlaggedCodes)));
        if (sock < 0) return -1;
    }
    uint8_t packet[PT_HEADER_SIZE + PT_TASK_REST_MAX];
    const size_t length = ptPktFrameForTcp(msg, flags, selector, packet);
    if (length == 0) return -1;
    // Server signalling comes back from where it went: known before it is sent, so that an
    // answer that comes at once is not taken for a stranger's.
    if (ptPktClassOf(msg.type, msg.source, msg.code) == 0x22) ptStack().serverIp.store(ip);
    std::lock_guard<std::mutex> guard(t.sendLock);
    uint64_t serial = 0;
    {
        // The record is held while its socket is written: a connection closed meanwhile (idle,
        // making room, the peer gone) is not written, nor a later socket with its number.
        std::shared_lock<std::shared_mutex> table(t.tableLock);
        PtTcpConn* c = ptFindBySock(t, sock);
        if (c == nullptr || c->peerIp != ip || c->peerPort != port) return -1;
        for (int attempt = 0;; ++attempt) {
            const ssize_t n = send(sock, packet, length, MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(length)) {
                c->activeUs.store(ptNowUs());
                return static_cast<int>(n);
            }
            if (n < 0 && errno == EAGAIN && attempt < kSendRetries) {
                timespec ts{0, kSendRetryMs * 1000000L};
                nanosleep(&ts, nullptr);
                continue;
            }
            serial = c->serial;
            break;
        }
    }
    std::lock_guard<std::shared_mutex> table(t.tableLock);
    const PtTcpConn* c = ptFindBySock(t, sock);
    if (c != nullptr && c->serial == serial) ptRemoveLocked(t, sock);
    return -1;
}

int ptKTSProtTCPStart() { return ptTcpStart(); }

int ptKTSProtTCPStop() {
    ptTcpStop();
    return 0;
}

uint16_t ptKTSProtTCPGetLocalPort(uint32_t ip, uint16_t port) {
    PtTcp& t = ptTcp();
    std::shared_lock<std::shared_mutex> guard(t.tableLock);
    const PtTcpConn* c = ptFindByPeer(t, ip, port);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (c == nullptr || getsockname(c->sock, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return 0xFFFF;
    return ntohs(local.sin_port);
}

void ptKTSProtSetTCPReport(int on) { ptStack().tcpReport.store(on != 0); }
