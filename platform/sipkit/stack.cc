// The stack thread, its start and stop, and the request queue.
#define SU_ROOT_MAGIC_T sipkit::StackCore
#define SU_WAKEUP_ARG_T sipkit::StackCore
#define NUA_MAGIC_T sipkit::StackCore
#define SU_TIMER_ARG_T struct nua_handle_s
#include "platform/sipkit/stack_impl.h"
#include "platform/sipkit/agent_count.h"
#include "platform/sipkit/socket_guard.h"
#include "platform/sipkit/stream_accept.h"

#include <arpa/inet.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/su.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_uniqueid.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/tport_tag.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" {
extern su_log_t nua_log[];
extern su_log_t nta_log[];
extern su_log_t tport_log[];
}

namespace sipkit {

namespace {

// At exit sofia deletes its random generator's thread key even when it never made one, and then
// deletes key 0: GLib's slice key, after which any GLib thread that ends aborts. One random number
// drawn at start makes that key sofia's own.
[[maybe_unused]] const bool g_bSofiaKeyMade = (su_random64(), true);

constexpr uint16_t kFirstDynamicPort = 49152;
constexpr uint16_t kDynamicPortCount = 16384;
constexpr int kDrainLimit = 1024;  // requests run per wake-up before the stack looks at the network
// The kernel keeps up to twice the receive buffer asked for; twice that again leaves room for the
// part of a message read before.
constexpr size_t kStreamReadsPerMessage = 4;
bool IsIPv4Literal(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// sofia's log lines go to the handler of the running stack (there is one log per library).
std::atomic<StackCore*> g_pLogTarget{nullptr};

void RedirectedLog(void* /*stream*/, const char* format, va_list args) {
    StackCore* impl = g_pLogTarget.load();
    if (impl == nullptr || impl->m_pHandler == nullptr) return;
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    impl->m_pHandler->OnLog(line);
}

void RedirectLogs(bool on) {
    for (su_log_t* log : {su_log_default, nua_log, nta_log, tport_log}) {
        su_log_redirect(log, on ? &RedirectedLog : nullptr, nullptr);
        if (on) su_log_set_level(log, 0);
    }
}

void IdleStreamsDue(StackCore* impl, su_timer_t* /*timer*/, nua_handle_t* /*unused*/) {
    impl->OnIdleStreamsDue();
}

int OnWake(StackCore* impl, su_wait_t* /*wait*/, StackCore* /*arg*/) {
    uint64_t count = 0;
    (void)!read(impl->m_fdWake, &count, sizeof count);
    impl->DrainQueue();
    return 0;
}

}  // namespace

void NuaCallback(nua_event_t event, int status, const char* phrase, nua_t* /*nua*/,
                 StackCore* impl, nua_handle_t* nh, nua_hmagic_t* /*hmagic*/, const sip_t* sip,
                 tagi_t* tags) {
    impl->OnEvent(event, status, phrase, nh, sip, tags);
}

void StackCore::RequireStackThread(const char* where) const {
    if (std::this_thread::get_id() != m_idStack) {
        fprintf(stderr, "sipkit: %s called off the stack thread\n", where);
        abort();
    }
}

void StackCore::Log(const char* format, ...) {
    if (m_pHandler == nullptr) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_pHandler->OnLog(line);
}

bool StackCore::Post(std::function<void()> request) {
    if (!m_bAlive.load()) return false;
    {
        std::lock_guard<std::mutex> lock(m_mtxQueue);
        if (m_fdWake < 0 || m_queue.size() >= m_config.m_nMaxQueuedRequests) return false;
        m_queue.push_back(std::move(request));
        const uint64_t one = 1;
        if (write(m_fdWake, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
            m_queue.pop_back();
            return false;
        }
    }
    return true;
}

void StackCore::DrainQueue() {
    SIPKIT_REQUIRE_STACK_THREAD(this);
    for (int n = 0; n < kDrainLimit; ++n) {
        std::function<void()> request;
        {
            std::lock_guard<std::mutex> lock(m_mtxQueue);
            if (m_queue.empty()) return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        request();
    }
    // More left: wake again so the network gets its turn first.
    const uint64_t one = 1;
    (void)!write(m_fdWake, &one, sizeof one);
}

// Binds the agent to a candidate port; the bind itself is the test, so no other program can take
// the port between a probe and the bind.
bool StackCore::CreateAgent() {
    std::vector<uint16_t> candidates = m_config.m_vecPorts;
    if (candidates.empty()) {
        std::mt19937 random(static_cast<unsigned>(
            std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int i = 0; i < m_config.m_nPortTries; ++i) {
            candidates.push_back(static_cast<uint16_t>(kFirstDynamicPort + random() % kDynamicPortCount));
        }
    }
    const bool tcp = m_config.m_eTransport == Transport::Tcp;
    for (uint16_t port : candidates) {
        const std::string url = "sip:" + m_config.m_strLocalAddress + ":" + std::to_string(port) +
                                (tcp ? ";transport=tcp" : ";transport=udp");
        m_pNua = nua_create(m_pRoot, &NuaCallback, this,
                            NUTAG_URL(url.c_str()),
                            NUTAG_MEDIA_ENABLE(0),
                            // Requests that reach the event handler instead of sofia's own answer:
                            // MESSAGE for the application, the others to be refused (sofia would
                            // accept a REFER). One method per tag: a list crashes a second agent.
                            NUTAG_APPL_METHOD("MESSAGE"), NUTAG_APPL_METHOD("OPTIONS"),
                            NUTAG_APPL_METHOD("REFER"),
                            NUTAG_APPL_METHOD("SUBSCRIBE"), NUTAG_APPL_METHOD("NOTIFY"),
                            NUTAG_APPL_METHOD("PUBLISH"), NUTAG_APPL_METHOD("INFO"),
                            NUTAG_ALLOW(kAllowedMethods),
                            NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0),
                            SIPTAG_SUPPORTED_STR("100rel"),
                            NUTAG_OUTBOUND("no-options-keepalive no-validate no-natify"),
                            NUTAG_KEEPALIVE(0),
                            NTATAG_RPORT(1),
                            NTATAG_SIP_T1(m_config.m_nT1Ms), NTATAG_SIP_T2(m_config.m_nT2Ms),
                            NTATAG_SIP_T1X64(m_config.m_nLingerMs),
                            NTATAG_UDP_MTU(m_config.m_nUdpMtu),
                            TPTAG_IDLE(m_config.m_nStreamIdleMs),
                            TPTAG_TIMEOUT(m_config.m_nStreamMessageMs),
                            // Judged against all unread bytes of a connection, which
                            // its receive buffer bounds: one message over the limit is
                            // refused by the event handler.
                            NTATAG_MAXSIZE(m_config.m_nMaxMessageBytes +
                                           kStreamReadsPerMessage * static_cast<size_t>(m_config.m_nStreamReceiveBytes)),
                            TAG_END());
        nta_agent_s* agent = TakeCreatedAgent();
        if (m_pNua != nullptr) {
            m_pAgent = agent;
            m_nLocalPort = port;
            Log("[%s] sofia-sip localPort:%u", tcp ? "TCP" : "UDP", port);
            if (tcp) {
                GuardListener();
            } else {
                GuardDatagrams();
            }
            LimitStreams();
            return true;
        }
        Log("This MY_SIP_%sPort(%u) is already preoccupied", tcp ? "TCP" : "UDP", port);
    }
    Log("Failed to choose ZOR Client SIP Port");
    return false;
}

// Only the gateway may connect: the kernel drops anyone else's SYN on the listening socket, and
// the accept guard caps the gateway's connections (and closes a stranger's, should one pass).
// Every connection with the gateway has its receive buffer bounded from its handshake on.
// Should the listener not be found (reading /proc takes a descriptor), the guard takes it as the
// library first accepts on it.
void StackCore::GuardListener() {
    in_addr gateway{};
    const int listener = FindStreamListener(m_nLocalPort);
    if (listener >= 0 && !FilterStreamListener(listener, m_config.m_strGatewayAddress)) {
        Log("no filter on the TCP listener: strangers' connections are closed as accepted");
    }
    if (inet_pton(AF_INET, m_config.m_strGatewayAddress.c_str(), &gateway) != 1) return;
    GuardAccept({listener, m_nLocalPort, gateway.s_addr, htons(m_config.m_nGatewayPort),
                 m_config.m_nMaxStreams, m_config.m_nStreamIdleMs, m_config.m_nStreamReceiveBytes,
                 m_config.m_strGatewayAddress, this});
}

// Arms the idle check unless it is due already; it runs only while accepted connections remain.
void StackCore::WatchIdleStreams(unsigned dueMs) {
    if (m_pIdleTimer == nullptr) m_pIdleTimer = su_timer_create(su_root_task(m_pRoot), 0);
    if (m_pIdleTimer != nullptr && !su_timer_is_set(m_pIdleTimer)) {
        su_timer_set_interval(m_pIdleTimer, &IdleStreamsDue, nullptr, static_cast<su_duration_t>(dueMs) + 1);
    }
}

void StackCore::OnIdleStreamsDue() {
    const long next = EndIdleStreams();
    if (next >= 0) WatchIdleStreams(static_cast<unsigned>(next));
}

void StackCore::ReportStart(StartState state) {
    std::lock_guard<std::mutex> lock(m_mtxStart);
    m_eStart = state;
    m_cvStart.notify_all();
}

constexpr su_duration_t kMaxDeferMs = 500;

void StackCore::ThreadMain() {
    m_idStack = std::this_thread::get_id();
    su_init();
    RedirectLogs(true);
    m_pRoot = su_root_create(this);
    bool ok = m_pRoot != nullptr && su_root_threading(m_pRoot, 0) == 0;
    if (ok) {
        {
            std::lock_guard<std::mutex> lock(m_mtxQueue);
            m_fdWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        su_wait_t wait[1];
        ok = m_fdWake >= 0 && su_wait_create(wait, m_fdWake, SU_WAIT_IN) == 0 &&
             (m_nWakeIndex = su_root_register(m_pRoot, wait, &OnWake, this, 0)) >= 0;
    }
    ok = ok && CreateAgent();
    if (ok) {
        m_bAlive = true;
        ReportStart(StartState::Ready);
        // Sleeps until a socket, the wake descriptor or the next timer; timers the agent marks
        // deferrable wait no longer than the half second the loop used to poll at.
        su_root_set_max_defer(m_pRoot, kMaxDeferMs);
        while (!m_bStop.load()) su_root_step(m_pRoot, SU_DURATION_MAX);
    }
    m_bAlive = false;
    Close();
    RedirectLogs(false);
    su_deinit();
    if (!ok) ReportStart(StartState::Failed);
}

// Shuts the agent down (un-registers, ends calls) within a bounded wait, then frees everything in
// the reverse order of creation. Queued requests that never ran are dropped.
void StackCore::Close() {
    if (m_pNua != nullptr) {
        m_bShutdownDone = false;
        m_bRegistering = false;  // un-registering: no retry
        // Un-registering must end within the wait: a registrar that does not answer would hold
        // the shutdown for 64 T1, and an agent destroyed before its shutdown ends leaks.
        nua_set_params(m_pNua, NTATAG_SIP_T1X64(m_config.m_nShutdownWaitMs), TAG_END());
        nua_shutdown(m_pNua);
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(2 * m_config.m_nShutdownWaitMs);
        while (!m_bShutdownDone && std::chrono::steady_clock::now() < end) {
            su_root_step(m_pRoot, 100);
        }
        m_mapCalls.clear();
        if (m_pRingTimer != nullptr) su_timer_destroy(m_pRingTimer);
        m_pRingTimer = nullptr;
        if (m_pReleaseTimer != nullptr) su_timer_destroy(m_pReleaseTimer);
        m_pReleaseTimer = nullptr;
        if (m_pGuardTimer != nullptr) su_timer_destroy(m_pGuardTimer);
        m_pGuardTimer = nullptr;
        if (m_pRegisterTimer != nullptr) su_timer_destroy(m_pRegisterTimer);
        m_pRegisterTimer = nullptr;
        if (m_pIdleTimer != nullptr) su_timer_destroy(m_pIdleTimer);
        m_pIdleTimer = nullptr;
        for (nua_handle_t* nh : m_setHandles) nua_handle_destroy(nh);
        m_setHandles.clear();
        m_pRegister = nullptr;
        StopGuardingAccept();
        m_pAgent = nullptr;
        nua_destroy(m_pNua);
        m_pNua = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxQueue);
        m_queue.clear();
        if (m_pRoot != nullptr && m_nWakeIndex >= 0) su_root_deregister(m_pRoot, m_nWakeIndex);
        m_nWakeIndex = -1;
        if (m_fdWake >= 0) close(m_fdWake);
        m_fdWake = -1;
    }
    if (m_pRoot != nullptr) su_root_destroy(m_pRoot);
    m_pRoot = nullptr;
}

Stack::Stack() = default;

Stack::~Stack() { Stop(); }

bool Stack::Start(const Config& config, Handler* handler) {
    if (m_pImpl) return false;
    if (handler == nullptr || !IsIPv4Literal(config.m_strLocalAddress)) return false;
    auto impl = std::make_unique<StackCore>();
    impl->m_config = config;
    impl->m_pHandler = handler;
    StackCore* raw = impl.get();
    StackCore* expected = nullptr;
    if (!g_pLogTarget.compare_exchange_strong(expected, raw)) return false;  // one stack at a time
    raw->m_thread = std::thread([raw] { raw->ThreadMain(); });
    bool ready;
    {
        std::unique_lock<std::mutex> lock(raw->m_mtxStart);
        raw->m_cvStart.wait_for(lock, std::chrono::milliseconds(config.m_nStartTimeoutMs),
                                [raw] { return raw->m_eStart != StackCore::StartState::Pending; });
        ready = raw->m_eStart == StackCore::StartState::Ready;
    }
    m_pImpl = std::move(impl);
    if (!ready) Stop();
    return ready;
}

void Stack::Stop() {
    if (!m_pImpl) return;
    m_pImpl->m_bStop = true;
    {
        std::lock_guard<std::mutex> lock(m_pImpl->m_mtxQueue);
        const uint64_t one = 1;
        if (m_pImpl->m_fdWake >= 0) (void)!write(m_pImpl->m_fdWake, &one, sizeof one);
    }
    if (m_pImpl->m_thread.joinable()) m_pImpl->m_thread.join();
    StackCore* expected = m_pImpl.get();
    g_pLogTarget.compare_exchange_strong(expected, nullptr);
    m_pImpl.reset();
}

bool Stack::IsAlive() const { return m_pImpl && m_pImpl->m_bAlive.load(); }

uint16_t Stack::LocalPort() const { return m_pImpl ? m_pImpl->m_nLocalPort.load() : 0; }

bool Stack::SendMessage(OutgoingMessage message) {
    if (!m_pImpl) return false;
    StackCore* impl = m_pImpl.get();
    return impl->Post([impl, m = std::move(message)] { impl->DoSendMessage(m); });
}

bool Stack::Register(Registration registration) {
    if (!m_pImpl) return false;
    StackCore* impl = m_pImpl.get();
    return impl->Post([impl, r = std::move(registration)] { impl->DoRegister(r); });
}

}  // namespace sipkit
