// The SIP layer's guards below its kernel filters: which sender is the gateway, and what the
// accept guard does with a connection the listener's filter did not stop (the filter taken off
// its socket, or refused from the start). The guard's stand-in for accept leaves every other
// listener to the C library: a thread blocked there still ends on pthread_cancel, and holds up
// neither the stack's accepts nor its stop. A UDP filter the kernel refused (the gateway-only one
// at start, or taking the gateway's requests again after shedding) is tried again after growing
// pauses until it is on.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/sip/stranger.h"
#include "tests/sipkit/sipkit_test_util.h"

namespace {

using namespace sipkit_test;

class CountingHandler : public NullHandler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override {
        ++m_nMessages;
        return true;
    }
    std::atomic<int> m_nMessages{0};
};

// The stack's socket of this type bound to the port (a listening one for TCP), or -1.
int StackSocket(int type, uint16_t port) {
    for (int fd = 0; fd < 4096; ++fd) {
        int actual = 0, listening = 0;
        socklen_t size = sizeof actual;
        sockaddr_in addr{};
        socklen_t length = sizeof addr;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &actual, &size) != 0 || actual != type) continue;
        size = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 &&
            ntohs(addr.sin_port) == port && (type != SOCK_STREAM || listening != 0)) {
            return fd;
        }
    }
    return -1;
}

bool DetachFilter(int fd) {
    const int unused = 0;
    return setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0;
}

// Over UDP the gateway is its address and its port: the gateway's own address from another port
// is refused with 403 and reaches nothing.
TEST(SipkitGuards, OverUdpTheGatewaysAddressFromAnotherPortIsNoGateway) {
    sip_test::StrangerSocket gateway("127.0.0.1", 0), other("127.0.0.1", 0);
    CountingHandler handler;
    sipkit::Config config = LoopbackConfig(sipkit::Transport::Udp);
    config.m_nGatewayPort = gateway.Port();
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(config, &handler));
    const int fd = StackSocket(SOCK_DGRAM, stack.LocalPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(DetachFilter(fd));

    other.Send("MESSAGE", 1, stack.LocalPort());
    EXPECT_EQ(other.NextStatus(), 403);
    gateway.Send("MESSAGE", 2, stack.LocalPort());
    EXPECT_EQ(gateway.NextStatus(), 200);
    stack.Stop();
    EXPECT_EQ(handler.m_nMessages.load(), 1);
}

// Over TCP a stranger's connection that reached the listener is closed as it is accepted; the
// gateway's is kept.
TEST(SipkitGuards, AStrangersConnectionIsClosedAsItIsAccepted) {
    NullHandler handler;
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(LoopbackConfig(sipkit::Transport::Tcp), &handler));
    const int fd = StackSocket(SOCK_STREAM, stack.LocalPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(DetachFilter(fd));

    const int stranger = sip_test::ConnectFrom("127.0.0.9", stack.LocalPort());
    const int gateway = sip_test::ConnectFrom("127.0.0.1", stack.LocalPort());
    ASSERT_GE(stranger, 0);
    ASSERT_GE(gateway, 0);
    EXPECT_TRUE(zor_test::WaitFor([&] { return sip_test::EndedByClient(stranger); }));
    EXPECT_TRUE(sip_test::Established(gateway));
    EXPECT_FALSE(sip_test::EndedByClient(gateway));
    close(stranger);
    close(gateway);
}

// Installs a seccomp filter of the given rules for x86-64 system calls (others are allowed), for
// this thread and the threads it starts. With SECCOMP_FILTER_FLAG_NEW_LISTENER it returns the
// descriptor its notifications come on, else 0; -1 on failure. Irreversible: run in a child process.
int FilterSystemCalls(std::vector<sock_filter> rules, unsigned flags = 0) {
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    code.insert(code.end(), rules.begin(), rules.end());
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}

// Rules giving every setsockopt(SO_ATTACH_FILTER) this action, and letting the rest pass.
std::vector<sock_filter> OnAttachingAFilter(uint32_t action) {
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setsockopt, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SO_ATTACH_FILTER, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
}

// Makes every later setsockopt(SO_ATTACH_FILTER) fail with EPERM, as on a system that refuses
// socket filters.
bool RefuseSocketFilters() { return FilterSystemCalls(OnAttachingAFilter(SECCOMP_RET_ERRNO | EPERM)) == 0; }

// Exit status of the children below: which check failed.
enum ChildResult {
    kGuarded = 0, kNoRefusal, kNoStart, kFiltered, kNoConnection, kStrangerKept, kGatewayEnded,
    kNotBlocked, kStopHung, kStrangerNotRefused, kFilterNotOn, kStrangerAnswered, kPausesNotGrowing,
    kReleaseNotRefused, kNotTakenAgain, kGatewayNotServed,
};

// A stranger and the gateway connect to the stack's port: the stranger's connection must be
// closed by the client, the gateway's kept.
ChildResult StrangerClosedGatewayKept(uint16_t port) {
    const int stranger = sip_test::ConnectFrom("127.0.0.9", port);
    const int gateway = sip_test::ConnectFrom("127.0.0.1", port);
    if (stranger < 0 || gateway < 0) return kNoConnection;
    if (!zor_test::WaitFor([&] { return sip_test::EndedByClient(stranger); })) return kStrangerKept;
    if (!sip_test::Established(gateway) || sip_test::EndedByClient(gateway)) return kGatewayEnded;
    return kGuarded;
}

ChildResult StrangerClosedWithTheFilterRefused() {
    if (!RefuseSocketFilters()) return kNoRefusal;
    NullHandler handler;
    sipkit::Stack stack;
    if (!stack.Start(LoopbackConfig(sipkit::Transport::Tcp), &handler)) return kNoStart;
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    const sock_fprog none{};
    const bool refused = setsockopt(probe, SOL_SOCKET, SO_ATTACH_FILTER, &none, sizeof none) != 0 &&
                         errno == EPERM;
    close(probe);
    if (!refused) return kFiltered;
    return StrangerClosedGatewayKept(stack.LocalPort());
}

// A listener whose kernel filter is refused still has its accept guard: a stranger's connection
// is closed as it is accepted, the gateway's kept.
TEST(SipkitGuards, WithTheListenersFilterRefusedAStrangersConnectionIsStillClosed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(StrangerClosedWithTheFilterRefused()), testing::ExitedWithCode(kGuarded), "");
}

// Makes every later open of a file by its path fail as when no descriptor is free, sockets still
// made: the stack cannot read /proc to find its own sockets. An open relative to a folder already
// open passes (the test's own look at its threads).
bool RefuseOpeningFiles() {
    return FilterSystemCalls({
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // its low half
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(AT_FDCWD), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }) == 0;
}

ChildResult StrangerClosedWithoutProc() {
    if (!RefuseOpeningFiles()) return kNoRefusal;
    NullHandler handler;
    sipkit::Stack stack;
    if (!stack.Start(LoopbackConfig(sipkit::Transport::Tcp), &handler)) return kNoStart;
    if (open("/proc/self/net/tcp", O_RDONLY | O_CLOEXEC) >= 0) return kFiltered;
    return StrangerClosedGatewayKept(stack.LocalPort());
}

// A listener /proc could not show (no descriptor was free to read it) is guarded all the same,
// from the first connection the library accepts on it: a stranger's is closed, the gateway's kept.
TEST(SipkitGuards, AListenerNotFoundAtStartIsGuardedFromItsFirstAccept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(StrangerClosedWithoutProc()), testing::ExitedWithCode(kGuarded), "");
}

// A listener of its own, blocking, on a loopback port.
int BlockingListener() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

// accept is a cancellation point of the C library: a thread blocked in it ends on pthread_cancel,
// in a program whose SIP layer guards its own listener (a stack runs beside it).
TEST(SipkitGuards, AThreadBlockedInAcceptEndsOnCancel) {
#if defined(__SANITIZE_ADDRESS__)
    // A cancelled thread's frames are unwound without AddressSanitizer clearing their marks, and it
    // then reports its own clean-up of that thread: the normal build runs this case.
    GTEST_SKIP() << "pthread_cancel is not supported under AddressSanitizer";
#endif
    NullHandler handler;
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(LoopbackConfig(sipkit::Transport::Tcp), &handler));
    const int listener = BlockingListener();
    ASSERT_GE(listener, 0);
    std::atomic<bool> entered{false};
    struct Blocked {
        int m_fd;
        std::atomic<bool>* m_pEntered;
    } blocked{listener, &entered};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, [](void* arg) -> void* {
        auto* b = static_cast<Blocked*>(arg);
        *b->m_pEntered = true;
        const int fd = accept(b->m_fd, nullptr, nullptr);
        if (fd >= 0) close(fd);
        return nullptr;
    }, &blocked), 0);
    ASSERT_TRUE(zor_test::WaitFor([&] { return entered.load(); }));
    // Cancelled whether it is already blocked in accept or about to enter it.
    ASSERT_EQ(pthread_cancel(thread), 0);
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    void* result = nullptr;
    const int joined = pthread_timedjoin_np(thread, &result, &deadline);
    if (joined != 0) {
        // Not cancelled: a connection lets it return so that it can be joined.
        const int unblock = sip_test::ConnectFrom("127.0.0.1", PortOf(listener));
        pthread_join(thread, &result);
        if (unblock >= 0) close(unblock);
    }
    close(listener);
    EXPECT_EQ(joined, 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
}

// A thread blocked in accept on a listener of its own (the C library's accept, as the process
// reaches it), until the destructor connects to let it return and joins it.
class BlockedAccept {
public:
    BlockedAccept() : m_fdListener(BlockingListener()) {
        if (m_fdListener < 0) return;
        m_thread = std::thread([this] {
            m_nTid = gettid();
            const int fd = accept(m_fdListener, nullptr, nullptr);
            if (fd >= 0) close(fd);
        });
    }
    ~BlockedAccept() {
        if (m_thread.joinable()) {
            const int unblock = sip_test::ConnectFrom("127.0.0.1", PortOf(m_fdListener));
            m_thread.join();
            if (unblock >= 0) close(unblock);
        }
        if (m_fdListener >= 0) close(m_fdListener);
    }
    BlockedAccept(const BlockedAccept&) = delete;
    BlockedAccept& operator=(const BlockedAccept&) = delete;

    // True once the thread waits in the accept system call, as its entry in the process's task
    // folder (open as tasks) shows.
    bool Waiting(int tasks) const {
        const pid_t tid = m_nTid;
        const std::string path = std::to_string(tid) + "/syscall";
        const int fd = tid != 0 ? openat(tasks, path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) return false;
        char text[32] = "";
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        const long call = n > 0 ? atol(text) : -1;
        return call == __NR_accept || call == __NR_accept4;
    }

private:
    int m_fdListener;
    std::atomic<pid_t> m_nTid{0};
    std::thread m_thread;
};

ChildResult AcceptedAndStoppedBesideABlockedAccept() {
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0 || !RefuseOpeningFiles()) return kNoRefusal;
    NullHandler handler;
    sipkit::Stack stack;
    if (!stack.Start(LoopbackConfig(sipkit::Transport::Tcp), &handler)) return kNoStart;
    if (open("/proc/self/net/tcp", O_RDONLY | O_CLOEXEC) >= 0) return kFiltered;
    BlockedAccept other;
    if (!zor_test::WaitFor([&] { return other.Waiting(tasks); })) return kNotBlocked;
    const ChildResult accepted = StrangerClosedGatewayKept(stack.LocalPort());
    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        stack.Stop();
        stopped = true;
    });
    if (!zor_test::WaitFor([&] { return stopped.load(); })) {
        fprintf(stderr, "Stop has not returned in 10 s\n");
        _exit(accepted != kGuarded ? accepted : kStopHung);
    }
    stopping.join();
    return accepted;
}

// With the listener not found at start, every accept of the process passes the stand-in: another
// thread blocked in accept on a listener of its own holds up neither the stack's accept on its
// listener (a stranger's connection closed, the gateway's kept) nor its stop.
TEST(SipkitGuards, AThreadBlockedInAcceptElsewhereHoldsUpNeitherTheStacksAcceptNorItsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(AcceptedAndStoppedBesideABlockedAccept()), testing::ExitedWithCode(kGuarded), "");
}

using Clock = std::chrono::steady_clock;

// Hands every setsockopt(SO_ATTACH_FILTER) of this thread and of the threads it starts later (the
// stack's) to a thread of its own, which refuses it with EPERM, as a kernel that refuses socket
// filters does, or lets it through; and notes when each came. Irreversible: run in a child process.
class FilterRefusals {
public:
    // The first `refused` tries are refused.
    explicit FilterRefusals(int refused) : m_nRefused(refused) {
        m_fdNotify = FilterSystemCalls(OnAttachingAFilter(SECCOMP_RET_USER_NOTIF),
                                       SECCOMP_FILTER_FLAG_NEW_LISTENER);
        m_fdStop = eventfd(0, EFD_CLOEXEC);
        if (m_fdNotify >= 0 && m_fdStop >= 0) m_thread = std::thread([this] { Serve(); });
    }
    ~FilterRefusals() {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            (void)!write(m_fdStop, &one, sizeof one);
            m_thread.join();
        }
        if (m_fdNotify >= 0) close(m_fdNotify);
        if (m_fdStop >= 0) close(m_fdStop);
    }
    FilterRefusals(const FilterRefusals&) = delete;
    FilterRefusals& operator=(const FilterRefusals&) = delete;

    bool Installed() const { return m_thread.joinable(); }

    // The next `count` tries are refused, the later ones let through.
    void RefuseNext(int count) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_nRefused = count;
    }

    // When each try came, refused or not, in order.
    std::vector<Clock::time_point> Tries() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_tries;
    }

private:
    void Serve() {
        for (;;) {
            pollfd ready[2] = {{m_fdNotify, POLLIN, 0}, {m_fdStop, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) continue;
            if (ready[1].revents != 0 || (ready[0].revents & (POLLHUP | POLLERR)) != 0) return;
            seccomp_notif request{};
            if (ioctl(m_fdNotify, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
            seccomp_notif_resp response{};
            response.id = request.id;
            {
                std::lock_guard<std::mutex> lock(m_mtx);
                m_tries.push_back(Clock::now());
                if (m_nRefused > 0) {
                    --m_nRefused;
                    response.error = -EPERM;
                } else {
                    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                }
            }
            ioctl(m_fdNotify, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
    }

    int m_fdNotify = -1;
    int m_fdStop = -1;
    std::mutex m_mtx;
    int m_nRefused;
    std::vector<Clock::time_point> m_tries;
    std::thread m_thread;
};

// True when the pauses between the tries from the first one on double from half a second, as the
// stack's retries do; a try is seen a little after it is made, so each may look a quarter short.
// Prints them.
bool PausesDouble(const std::vector<Clock::time_point>& tries, size_t first) {
    bool doubling = true;
    auto expected = std::chrono::milliseconds(500);
    printf("pauses between the tries of the filter:");
    for (size_t i = first + 1; i < tries.size(); ++i, expected *= 2) {
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(tries[i] - tries[i - 1]);
        printf(" %lld ms", static_cast<long long>(pause.count()));
        doubling = doubling && pause >= expected * 3 / 4;
    }
    printf("\n");
    fflush(stdout);
    return doubling;
}

// Calls back on each trace line, on the stack thread as the stack traces it.
class HookedHandler : public WatchingHandler {
public:
    explicit HookedHandler(std::function<void(const std::string&)> hook) : m_hook(std::move(hook)) {}
    void OnLog(const std::string& line) override {
        WatchingHandler::OnLog(line);
        m_hook(line);
    }

private:
    std::function<void(const std::string&)> m_hook;
};

sipkit::Config GatewayOverUdp(uint16_t gatewayPort) {
    sipkit::Config config = LoopbackConfig(sipkit::Transport::Udp);
    config.m_nGatewayPort = gatewayPort;
    return config;
}

ChildResult StrangerFilterPutOnAfterThreeRefusals() {
    FilterRefusals refusals(3);
    if (!refusals.Installed()) return kNoRefusal;
    sip_test::StrangerSocket gateway("127.0.0.1", 0), stranger("127.0.0.9", 0);
    WatchingHandler handler;
    sipkit::Stack stack;
    if (!stack.Start(GatewayOverUdp(gateway.Port()), &handler)) return kNoStart;
    const uint16_t port = stack.LocalPort();
    stranger.Send("MESSAGE", 1, port);
    if (stranger.NextStatus() != 403) return kStrangerNotRefused;
    if (!zor_test::WaitFor([&] { return handler.HasLine("filter on the UDP socket: strangers are dropped by the kernel"); },
                           std::chrono::seconds(30))) {
        return kFilterNotOn;
    }
    const std::vector<Clock::time_point> tries = refusals.Tries();
    if (tries.size() != 4 || !PausesDouble(tries, 0)) return kPausesNotGrowing;
    stranger.Send("MESSAGE", 2, port);
    gateway.Send("MESSAGE", 3, port);
    if (gateway.NextStatus() != 200) return kGatewayNotServed;
    // The stranger's request came first: an answer to it would have come before the gateway's.
    return stranger.Answers() == 1 ? kGuarded : kStrangerAnswered;
}

// The gateway-only UDP filter the kernel refuses at start is tried again, after pauses that double
// from half a second, until the kernel takes it; meanwhile the stack refuses strangers (403), and
// from then on the kernel drops what they send.
TEST(SipkitGuards, AStrangerFilterRefusedAtStartIsTriedAgainAfterGrowingPausesUntilItIsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(StrangerFilterPutOnAfterThreeRefusals()), testing::ExitedWithCode(kGuarded), "");
}

ChildResult RequestsTakenAgainAfterTwoRefusals() {
    FilterRefusals refusals(0);
    if (!refusals.Installed()) return kNoRefusal;
    // Shedding has begun, and its end is yet to come: the kernel refuses the next two tries.
    HookedHandler handler([&](const std::string& line) {
        if (line.find("held back until fewer linger") != std::string::npos) refusals.RefuseNext(2);
    });
    sip_test::StrangerSocket gateway("127.0.0.1", 0);
    sipkit::Config config = GatewayOverUdp(gateway.Port());
    config.m_nMaxTransactions = 2;
    config.m_nMaxLingering = 4;
    config.m_nLingerMs = 1000;
    sipkit::Stack stack;
    if (!stack.Start(config, &handler)) return kNoStart;
    const uint16_t port = stack.LocalPort();
    for (long n = 1; n <= 4; ++n) gateway.Send("MESSAGE", n, port);
    if (!zor_test::WaitFor([&] { return handler.HasLine("requests from the gateway could not be taken again yet: tried again"); })) {
        return kReleaseNotRefused;
    }
    if (!zor_test::WaitFor([&] { return handler.HasLine("requests from the gateway taken again"); })) {
        return kNotTakenAgain;
    }
    // The filter at start, shedding's, then the three tries to end it.
    const std::vector<Clock::time_point> tries = refusals.Tries();
    if (tries.size() != 5 || !PausesDouble(tries, 2)) return kPausesNotGrowing;
    const int delivered = handler.m_nMessages;
    gateway.Answers();
    gateway.Send("MESSAGE", 5, port);
    return gateway.NextStatus() == 200 && handler.m_nMessages == delivered + 1 ? kGuarded : kGatewayNotServed;
}

// Shedding ends even when the kernel refuses, twice, to take the gateway's requests again: the
// release is tried again after pauses that double from half a second, and the gateway is served.
TEST(SipkitGuards, ARefusedEndOfSheddingIsTriedAgainAfterGrowingPauses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(RequestsTakenAgainAfterTwoRefusals()), testing::ExitedWithCode(kGuarded), "");
}

}  // namespace
