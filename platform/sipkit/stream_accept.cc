// The guard on the connections the SIP library accepts. The library takes every connection its
// listening socket offers and retries a failing accept at once, so this layer stands in for the
// C library's accept (the library calls it through its import): on the guarded listener a
// stranger's connection is closed at once, the gateway's connections are capped (the longest idle
// makes room), and when no descriptor is left the connection waiting is taken on a spare one and
// closed, so the listener is not reported again for it and the stack does not spin. Should the
// spare be gone (another thread took the descriptor it freed), the listener's queue is emptied.
// It stands in for connect too: a connection to the gateway gets its bounded receive buffer
// before the handshake, as accepted ones do from the listener. Bounded later, the window would
// shrink below the segments the gateway already sized to the first one, and it would send only
// on its window probes (a fifth of a second each).
// Every other call goes to the C library's own function untouched and without a lock, so that
// the rest of the process (and any interceptor) sees the C library's behaviour: accept stays a
// cancellation point. While the listener is not known yet, a socket's port is looked at first,
// without the lock, so only a socket listening on the stack's port takes it. The lock is never held
// across an accept: a thread blocked in accept on a listener of its own holds up no other thread.
// It also sees the library register an admitted connection for reading (the library's root
// registration, passed on with the guard's wake-up in front of the library's), so that reading the
// gateway's connections can be held, and is held before a read once the stack's bound is reached.
#include "platform/sipkit/stream_accept.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/tport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/sipkit/socket_guard.h"
#include "platform/sipkit/stack_impl.h"

namespace sipkit {

namespace {

// An admitted connection as the library registered it for reading: its transport, and the
// root and index the registration ends with.
struct Registered {
    su_root_t* m_pRoot = nullptr;
    int m_nIndex = 0;
    SocketId m_socket;
    tport_t* m_pTport = nullptr;
    su_wakeup_f m_fnWakeup = nullptr;  // the library's own
    bool m_bHeld = false;     // not read
    bool m_bStalled = false;  // held through the library, which then keeps it held
};

struct Guard {
    // Read without the lock by every accept and connect of the process, to tell a call the guard
    // does not concern at once.
    std::atomic<int> m_fdListener{-1};
    std::atomic<uint16_t> m_nListenPort{0};  // while the listener is not known yet
    std::atomic<uint32_t> m_nGatewayAddress{0};  // network order; 0 while no policy is set
    std::atomic<uint16_t> m_nGatewayPort{0};
    std::atomic<int> m_nReceiveBytes{0};

    std::mutex m_mtx;  // the rest, taken only on the guarded listener
    AcceptPolicy m_policy;
    std::vector<SocketId> m_accepted;  // connections admitted, known by descriptor and inode
    int m_fdSpare = -1;  // kept open to take one connection when the descriptors run out
    std::vector<Registered> m_registered;
    std::atomic<size_t> m_nRegistered{0};  // read without the lock by every deregistration
    bool m_bHold = false;
    // The library's wake-up of the last admitted connection, for one whose record is gone.
    std::atomic<su_wakeup_f> m_fnWakeup{nullptr};
};

using AcceptFn = int (*)(int, sockaddr*, socklen_t*);
using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using RegisterFn = int (*)(su_root_t*, su_wait_t*, su_wakeup_f, su_wakeup_arg_t*, int);
using DeregisterFn = int (*)(su_root_t*, int);

// The C library's own functions (or the next interceptor's), looked up once.
AcceptFn LibraryAccept() {
    static const auto fn = reinterpret_cast<AcceptFn>(dlsym(RTLD_NEXT, "accept"));
    return fn;
}

ConnectFn LibraryConnect() {
    static const auto fn = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    return fn;
}

// The SIP library's own root registrations (the next definition after this one).
RegisterFn LibraryRegister() {
    static const auto fn = reinterpret_cast<RegisterFn>(dlsym(RTLD_NEXT, "su_root_register"));
    return fn;
}

DeregisterFn LibraryDeregister() {
    static const auto fn = reinterpret_cast<DeregisterFn>(dlsym(RTLD_NEXT, "su_root_deregister"));
    return fn;
}

Guard& TheGuard() {
    static Guard guard;
    return guard;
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
                              [](const SocketId& a) { return !SameSocket(a); }),
               live.end());
    if (live.size() >= policy.m_nMaxStreams && !live.empty()) {
        auto idlest = std::max_element(live.begin(), live.end(), [](const SocketId& a, const SocketId& b) {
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
    live.push_back(SocketIdOf(fd));
    if (policy.m_pStack != nullptr) policy.m_pStack->WatchIdleStreams(policy.m_nIdleMs);
    return fd;
}

void LogGuard(const Guard& guard, const char* line) {
    if (guard.m_policy.m_pStack != nullptr) guard.m_policy.m_pStack->Log("%s", line);
}

// Opens the spare again when it is missing; false when no descriptor is free for it.
bool HoldSpare(Guard& guard) {
    if (guard.m_fdSpare < 0) guard.m_fdSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return guard.m_fdSpare >= 0;
}

// No descriptor left: the waiting connection is taken on the spare one and closed. Without a
// spare (another thread took what it freed), every connection waiting is refused by emptying the
// listener's queue, so that the listener is not reported ready again until a new one comes.
// Called without the lock, which it takes around the spare.
void DropWaitingConnection(Guard& guard, int listener) {
    bool freed = false;
    {
        std::lock_guard<std::mutex> lock(guard.m_mtx);
        if (HoldSpare(guard)) {
            close(guard.m_fdSpare);
            guard.m_fdSpare = -1;
            freed = true;
        }
    }
    if (freed) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) close(fd);
    }
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    if (freed && HoldSpare(guard)) {
        LogGuard(guard, "no descriptor left: a connection was closed unread");
        return;
    }
    shutdown(listener, SHUT_RD);
    listen(listener, TPORT_QUEUESIZE);
    LogGuard(guard, "no descriptor left, not even a spare one: the connections waiting were refused");
}

// True when fd is a socket listening on the port: the guarded listener, should /proc not have
// shown it.
bool ListensOn(int fd, uint16_t port) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    int listening = 0;
    socklen_t size = sizeof listening;
    return port != 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
           local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
           getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

void TakeListener(Guard& guard, int listener) {
    guard.m_policy.m_fdListener = listener;
    BoundReceiveBuffer(listener, guard.m_policy.m_nReceiveBytes);
    if (!FilterStreamListener(listener, guard.m_policy.m_strAllowedAddress)) {
        LogGuard(guard, "no filter on the TCP listener: strangers' connections are closed as accepted");
    }
    guard.m_fdListener = listener;
    guard.m_nListenPort = 0;
}

// An accept on the guarded listener, or on a socket that may be it while it is not known yet.
// The lock is taken to decide and for the bookkeeping, not across the accept.
int GuardedAccept(Guard& guard, int listener, sockaddr* address, socklen_t* length) {
    bool guarded = false;
    {
        std::lock_guard<std::mutex> lock(guard.m_mtx);
        if (guard.m_policy.m_fdListener < 0 && ListensOn(listener, guard.m_policy.m_nListenPort)) {
            TakeListener(guard, listener);
        }
        guarded = listener == guard.m_policy.m_fdListener;
        if (guarded) HoldSpare(guard);
    }
    if (!guarded) return LibraryAccept()(listener, address, length);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, 0);
    if (fd < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE) DropWaitingConnection(guard, listener);
        errno = error;
        return -1;
    }
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    const int admitted = Admit(guard, fd, peer);
    if (admitted >= 0 && address != nullptr && length != nullptr) {
        const socklen_t copied = std::min(*length, peerLength);
        std::copy_n(reinterpret_cast<const char*>(&peer), copied, reinterpret_cast<char*>(address));
        *length = peerLength;
    }
    return admitted;
}

// Bounds the receive buffer of a stream socket about to connect to the gateway's port.
void BoundGatewayStream(const Guard& guard, int fd, const sockaddr* address, socklen_t length) {
    const uint32_t gateway = guard.m_nGatewayAddress.load(std::memory_order_relaxed);
    sockaddr_in to{};
    if (gateway == 0 || address == nullptr || length < sizeof to || address->sa_family != AF_INET) {
        return;
    }
    std::copy_n(reinterpret_cast<const char*>(address), sizeof to, reinterpret_cast<char*>(&to));
    const int bytes = guard.m_nReceiveBytes.load(std::memory_order_relaxed);
    int type = 0;
    socklen_t size = sizeof type;
    if (bytes > 0 && to.sin_addr.s_addr == gateway &&
        to.sin_port == guard.m_nGatewayPort.load(std::memory_order_relaxed) &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM) {
        BoundReceiveBuffer(fd, bytes);
    }
}

// An admitted connection is ready: the stack holds the gateway's connections first should its
// bound be reached, as the event handler learns of what a read brought only later; what one
// wake-up reads is then all it overshoots by. Then the library's own wake-up.
int GuardedWakeup(su_root_magic_t* magic, su_wait_t* wait, su_wakeup_arg_t* arg) {
    Guard& guard = TheGuard();
    su_wakeup_f wakeup = nullptr;
    StackCore* stack = nullptr;
    {
        std::lock_guard<std::mutex> lock(guard.m_mtx);
        const auto r = std::find_if(guard.m_registered.begin(), guard.m_registered.end(),
                                    [&](const Registered& c) { return c.m_pTport == arg; });
        wakeup = r != guard.m_registered.end() ? r->m_fnWakeup : guard.m_fnWakeup.load();
        stack = guard.m_policy.m_pStack;
    }
    if (stack != nullptr) stack->HoldAtBound();
    return wakeup != nullptr ? wakeup(magic, wait, arg) : 0;
}

// The library registers a connection for reading right after accepting it: a connection the
// guard admitted is recorded with its transport (the registration's argument) and woken through
// the guard, and registered without reading while the gateway's connections are held.
int GuardedRegister(Guard& guard, su_root_t* root, su_wait_t* wait, su_wakeup_f callback,
                    su_wakeup_arg_t* arg, int priority) {
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    const auto admitted = std::find_if(guard.m_accepted.begin(), guard.m_accepted.end(),
                                       [&](const SocketId& a) { return a.m_fd == wait->fd; });
    if (admitted == guard.m_accepted.end() || !SameSocket(*admitted)) {
        return LibraryRegister()(root, wait, callback, arg, priority);
    }
    if (guard.m_bHold) wait->events &= ~SU_WAIT_IN;
    guard.m_fnWakeup = callback;
    const int index = LibraryRegister()(root, wait, &GuardedWakeup, arg, priority);
    if (index > 0) {
        guard.m_registered.push_back({root, index, *admitted, static_cast<tport_t*>(arg), callback,
                                      guard.m_bHold, false});
        guard.m_nRegistered = guard.m_registered.size();
    }
    return index;
}

void ForgetRegistration(Guard& guard, su_root_t* root, int index) {
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    auto& all = guard.m_registered;
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const Registered& r) { return r.m_pRoot == root && r.m_nIndex == index; }),
              all.end());
    guard.m_nRegistered = all.size();
}

}  // namespace

void HoldGatewayStreams(bool hold) {
    Guard& guard = TheGuard();
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    guard.m_bHold = hold;
    for (Registered& r : guard.m_registered) {
        if (!SameSocket(r.m_socket)) continue;  // its deregistration comes
        // A connection registered while held reads nothing yet; stalling it through the library
        // keeps it so when the library changes its events.
        if (hold && !r.m_bStalled) {
            tport_stall(r.m_pTport);
            r.m_bStalled = r.m_bHeld = true;
        } else if (!hold && r.m_bHeld) {
            tport_continue(r.m_pTport);
            r.m_bStalled = r.m_bHeld = false;
        }
    }
}

void GuardAccept(const AcceptPolicy& policy) {
    Guard& guard = TheGuard();
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    guard.m_policy = policy;
    guard.m_accepted.clear();
    // Accepted connections take the listener's receive buffer before their handshake.
    if (policy.m_fdListener >= 0) BoundReceiveBuffer(policy.m_fdListener, policy.m_nReceiveBytes);
    HoldSpare(guard);
    guard.m_nReceiveBytes = policy.m_nReceiveBytes;
    guard.m_nGatewayPort = policy.m_nGatewayPort;
    guard.m_nGatewayAddress = policy.m_nAllowedAddress;
    guard.m_nListenPort = policy.m_fdListener < 0 ? policy.m_nListenPort : 0;
    guard.m_fdListener = policy.m_fdListener;
}

long EndIdleStreams() {
    Guard& guard = TheGuard();
    std::lock_guard<std::mutex> lock(guard.m_mtx);
    const unsigned bound = guard.m_policy.m_nIdleMs;
    long next = -1;
    auto& live = guard.m_accepted;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&](const SocketId& a) {
                                  if (!SameSocket(a)) return true;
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
    guard.m_fdListener = -1;
    guard.m_nListenPort = 0;
    guard.m_nGatewayAddress = 0;
    guard.m_policy = AcceptPolicy{};
    guard.m_accepted.clear();
    guard.m_registered.clear();
    guard.m_nRegistered = 0;
    guard.m_bHold = false;
    if (guard.m_fdSpare >= 0) close(guard.m_fdSpare);
    guard.m_fdSpare = -1;
}

}  // namespace sipkit

// The C library's accept and connect, as the SIP library reaches them.
extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
    sipkit::Guard& guard = sipkit::TheGuard();
    if (fd >= 0 && (fd == guard.m_fdListener.load(std::memory_order_acquire) ||
                    sipkit::ListensOn(fd, guard.m_nListenPort.load(std::memory_order_acquire)))) {
        return sipkit::GuardedAccept(guard, fd, address, length);
    }
    return sipkit::LibraryAccept()(fd, address, length);
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    sipkit::BoundGatewayStream(sipkit::TheGuard(), fd, address, length);
    return sipkit::LibraryConnect()(fd, address, length);
}

// The SIP library's registration of a socket for reading, as the library itself calls it.
extern "C" int su_root_register(su_root_t* root, su_wait_t* wait, su_wakeup_f callback,
                                su_wakeup_arg_t* arg, int priority) {
    sipkit::Guard& guard = sipkit::TheGuard();
    if (wait == nullptr || arg == nullptr || guard.m_fdListener.load(std::memory_order_acquire) < 0) {
        return sipkit::LibraryRegister()(root, wait, callback, arg, priority);
    }
    return sipkit::GuardedRegister(guard, root, wait, callback, arg, priority);
}

extern "C" int su_root_deregister(su_root_t* root, int index) {
    sipkit::Guard& guard = sipkit::TheGuard();
    if (guard.m_nRegistered.load(std::memory_order_acquire) != 0) {
        sipkit::ForgetRegistration(guard, root, index);
    }
    return sipkit::LibraryDeregister()(root, index);
}
