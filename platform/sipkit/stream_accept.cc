// The guard on the connections the SIP library accepts. The library takes every connection its
// listening socket offers and retries a failing accept at once, so this layer stands in for the
// C library's accept (the library calls it through its import): on the guarded listener a
// stranger's connection is closed at once, the gateway's connections are capped (the longest idle
// makes room), and when no descriptor is left the connection waiting is taken on a spare one and
// closed, so the listener is not reported again for it and the stack does not spin.
// It stands in for connect too: a connection to the gateway gets its bounded receive buffer
// before the handshake, as accepted ones do from the listener. Bounded later, the window would
// shrink below the segments the gateway already sized to the first one, and it would send only
// on its window probes (a fifth of a second each).
#include "platform/sipkit/stream_accept.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/sipkit/stack_impl.h"

namespace sipkit {

namespace {

// An accepted connection, known by its descriptor and its socket's inode: a descriptor the
// library has closed (and maybe reused) no longer matches.
struct Accepted {
    int m_fd = -1;
    ino_t m_nInode = 0;
};

struct Guard {
    std::mutex m_mtx;
    AcceptPolicy m_policy;
    std::vector<Accepted> m_accepted;
    int m_fdSpare = -1;  // kept open to take one connection when the descriptors run out
};

Guard& TheGuard() {
    static Guard guard;
    return guard;
}

ino_t InodeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
}

int RawAccept(int fd, sockaddr* address, socklen_t* length, int flags) {
    return static_cast<int>(syscall(SYS_accept4, fd, address, length, flags));
}

void BoundReceiveBuffer(int fd, int bytes) {
    if (bytes > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Milliseconds since the connection last received data.
unsigned IdleMs(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_last_data_recv : 0;
}

// The guard's answer for a connection just accepted on the guarded listener: the descriptor, or
// -1 with EAGAIN when it was closed.
int Admit(Guard& guard, int fd, const sockaddr_in& peer) {
    const AcceptPolicy& policy = guard.m_policy;
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != policy.m_nAllowedAddress) {
        close(fd);
        errno = EAGAIN;
        return -1;
    }
    auto& live = guard.m_accepted;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [](const Accepted& a) { return InodeOf(a.m_fd) != a.m_nInode; }),
               live.end());
    if (live.size() >= policy.m_nMaxStreams && !live.empty()) {
        auto idlest = std::max_element(live.begin(), live.end(), [](const Accepted& a, const Accepted& b) {
            return IdleMs(a.m_fd) < IdleMs(b.m_fd);
        });
        // The library sees the end of the stream and closes it as ended by the peer.
        shutdown(idlest->m_fd, SHUT_RDWR);
        live.erase(idlest);
        if (policy.m_pStack != nullptr) {
            policy.m_pStack->Log("%zu connections from the gateway: the longest idle is closed",
                                 policy.m_nMaxStreams);
        }
    }
    live.push_back({fd, InodeOf(fd)});
    if (policy.m_pStack != nullptr) policy.m_pStack->WatchIdleStreams(policy.m_nIdleMs);
    return fd;
}

// No descriptor left: the waiting connection is taken on the spare one and closed.
void DropWaitingConnection(Guard& guard) {
    if (guard.m_fdSpare < 0) return;
    close(guard.m_fdSpare);
    const int fd = RawAccept(guard.m_policy.m_fdListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
    guard.m_fdSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (guard.m_policy.m_pStack != nullptr) {
        guard.m_policy.m_pStack->Log("no descriptor left: a connection was closed unread");
    }
}

int GuardedAccept(int listener, sockaddr* address, socklen_t* length, int flags) {
    Guard& guard = TheGuard();
    std::unique_lock<std::mutex> lock(guard.m_mtx);
    if (guard.m_policy.m_fdListener < 0 || listener != guard.m_policy.m_fdListener) {
        lock.unlock();
        return RawAccept(listener, address, length, flags);
    }
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = RawAccept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, flags);
    if (fd < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE) DropWaitingConnection(guard);
        errno = error;
        return -1;
    }
    const int admitted = Admit(guard, fd, peer);
    if (admitted >= 0 && address != nullptr && length != nullptr) {
        const socklen_t copied = std::min(*length, peerLength);
        std::copy_n(reinterpret_cast<const char*>(&peer), copied, reinterpret_cast<char*>(address));
        *length = peerLength;
    }
    return admitted;
}

int GuardedConnect(int fd, const sockaddr* address, socklen_t length) {
    Guard& guard = TheGuard();
    sockaddr_in to{};
    if (address != nullptr && length >= sizeof to && address->sa_family == AF_INET) {
        std::copy_n(reinterpret_cast<const char*>(address), sizeof to, reinterpret_cast<char*>(&to));
        std::lock_guard<std::mutex> lock(guard.m_mtx);
        const AcceptPolicy& policy = guard.m_policy;
        int type = 0;
        socklen_t size = sizeof type;
        if (policy.m_nReceiveBytes > 0 && to.sin_addr.s_addr == policy.m_nAllowedAddress &&
            to.sin_port == policy.m_nGatewayPort &&
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM) {
            BoundReceiveBuffer(fd, policy.m_nReceiveBytes);
        }
    }
    return static_cast<int>(syscall(SYS_connect, fd, address, length));
}

}  // namespace

void GuardAccept(const AcceptPolicy& policy) {
    Guard& guard = TheGuard();
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    guard.m_policy = policy;
    guard.m_accepted.clear();
    // Accepted connections take the listener's receive buffer before their handshake.
    if (policy.m_fdListener >= 0) BoundReceiveBuffer(policy.m_fdListener, policy.m_nReceiveBytes);
    if (guard.m_fdSpare < 0) guard.m_fdSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

long EndIdleStreams() {
    Guard& guard = TheGuard();
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    const unsigned bound = guard.m_policy.m_nIdleMs;
    long next = -1;
    auto& live = guard.m_accepted;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&](const Accepted& a) {
                                  if (InodeOf(a.m_fd) != a.m_nInode) return true;
                                  const unsigned idle = IdleMs(a.m_fd);
                                  if (idle >= bound) {
                                      shutdown(a.m_fd, SHUT_RDWR);
                                      return true;
                                  }
                                  const long due = static_cast<long>(bound - idle);
                                  next = next < 0 ? due : std::min(next, due);
                                  return false;
                              }),
               live.end());
    return next;
}

void StopGuardingAccept() {
    Guard& guard = TheGuard();
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    guard.m_policy = AcceptPolicy{};
    guard.m_accepted.clear();
    if (guard.m_fdSpare >= 0) close(guard.m_fdSpare);
    guard.m_fdSpare = -1;
}

}  // namespace sipkit

// The C library's accept and connect, as the SIP library reaches them.
extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
    return sipkit::GuardedAccept(fd, address, length, 0);
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    return sipkit::GuardedConnect(fd, address, length);
}
