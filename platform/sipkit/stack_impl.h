#pragma once
// Private to the SIP layer: the state of one stack and its thread. Everything below the queue
// lock is touched by the stack thread only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sipkit/sipkit.h"
#include "platform/sipkit/socket_guard.h"

struct su_root_s;
struct su_timer_s;
struct nua_s;
struct nua_handle_s;
struct nta_agent_s;

namespace sipkit {

// Aborts when a stack-thread method is reached from another thread (checked in every build).
#define SIPKIT_REQUIRE_STACK_THREAD(impl) (impl)->RequireStackThread(__func__)

// The methods the stack answers; anything else gets 405 with this list.
inline constexpr char kAllowedMethods[] = "INVITE, ACK, BYE, CANCEL, OPTIONS, PRACK, UPDATE, MESSAGE";

struct StackCore {
    Config m_config;
    Handler* m_pHandler = nullptr;

    std::thread m_thread;
    std::atomic<bool> m_bAlive{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<uint16_t> m_nLocalPort{0};
    std::thread::id m_idStack;

    // Start handshake: the stack thread reports ready or failed.
    std::mutex m_mtxStart;
    std::condition_variable m_cvStart;
    enum class StartState { Pending, Ready, Failed } m_eStart = StartState::Pending;

    // Requests from other threads, run on the stack thread after a wake-up.
    std::mutex m_mtxQueue;
    std::deque<std::function<void()>> m_queue;
    int m_fdWake = -1;

    // Stack-thread state.
    su_root_s* m_pRoot = nullptr;
    nua_s* m_pNua = nullptr;
    nta_agent_s* m_pAgent = nullptr;             // nua's own agent, for its count of transactions
    int m_nWakeIndex = -1;
    nua_handle_s* m_pRegister = nullptr;         // one register handle per stack
    std::string m_strRegisterFrom;               // the From it was made with
    Registration m_registration;                 // the last one asked for, sent again after a failure
    bool m_bRegistering = false;                 // a registration is to be kept
    unsigned m_nRegisterPauseMs = 0;             // before the next retry when no Retry-After says
    su_timer_s* m_pRegisterTimer = nullptr;      // due at the next retry
    unsigned long m_nRegisterExpires = 0;        // the Expires sent (a 423's Min-Expires), 0: none
    unsigned m_nLengthenings = 0;                // 423s followed since the last grant
    std::set<nua_handle_s*> m_setHandles;        // every handle this stack must destroy
    struct Call {
        CallId m_nId = 0;
        std::chrono::steady_clock::time_point m_ringEnd;  // ended then when still ringing
    };
    std::map<nua_handle_s*, Call> m_mapCalls;    // incoming calls still ringing
    su_timer_s* m_pRingTimer = nullptr;          // due at the earliest ring end
    CallId m_nNextCallId = 1;
    bool m_bShutdownDone = false;
    // When each transaction from the gateway stops lingering, oldest first: refused ones too (the
    // second bound counts them), and the ones taken alone (the cap counts those).
    std::deque<std::chrono::steady_clock::time_point> m_lingerEnds;
    std::deque<std::chrono::steady_clock::time_point> m_takenEnds;
    // The times refused requests were told to come again (their Retry-After), in order: each
    // refusal is given the next taken transaction's end that no earlier one was promised.
    std::deque<std::chrono::steady_clock::time_point> m_promisedSlots;
    // The gateway's requests are held back: over UDP the kernel drops them, over TCP its own
    // connections are read no more. Set only once that took effect.
    bool m_bShedding = false;
    bool m_bShedFailed = false;                  // holding them back failed (traced once)
    bool m_bReleaseFailed = false;               // taking them again failed (traced once)
    unsigned m_nReleaseRetryMs = 0;              // the last pause after a failure to take them again
    su_timer_s* m_pReleaseTimer = nullptr;       // ends shedding when enough have ended
    std::vector<SocketId> m_vecDatagramSockets;  // the agent's UDP sockets, found once
    bool m_bUnfiltered = false;                  // no filter on them yet: strangers reach the stack
    unsigned m_nGuardRetryMs = 0;                // the last pause before such a try
    su_timer_s* m_pGuardTimer = nullptr;         // due at the next try to put it on
    int m_fdGatewayStream = -1;                  // the library's connection to the gateway, bounded
    su_timer_s* m_pIdleTimer = nullptr;          // due when an accepted connection may be idle too long

    void RequireStackThread(const char* where) const;
    bool Post(std::function<void()> request);
    void DrainQueue();
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void ThreadMain();
    bool CreateAgent();
    void GuardListener();
    void WatchIdleStreams(unsigned dueMs);
    void OnIdleStreamsDue();
    void Close();
    void ReportStart(StartState state);

    // Event handling (stack_events.cc).
    // `sip` and `tags` are sofia's sip_t and tagi_t of the event.
    void OnEvent(int event, int status, const char* phrase, nua_handle_s* nh, const void* sip,
                 const void* tags);
    bool FromGateway() const;
    void RefuseStranger(nua_handle_s* nh, const char* method);
    bool OverTransactionCap(bool invite);
    std::string RetryAfter();
    size_t MaxLingering() const;
    size_t Lingering() const;
    bool LibraryCounts() const;
    void HoldAtBound();
    void StartShedding();
    void StopShedding();
    bool ShedGatewayRequests(bool shed);
    bool FilterDatagrams(bool responsesOnly);
    void GuardDatagrams();
    void LimitStreams();
    bool RefusedUpFront(nua_handle_s* nh, const char* method, bool invite);
    void OnIncomingMessage(nua_handle_s* nh, const void* sip);
    void OnIncomingInvite(nua_handle_s* nh, const void* sip);
    void OnIncomingOptions(nua_handle_s* nh);
    void OnRingTimeout();
    void ArmRingTimer();
    void EndCall(nua_handle_s* nh);
    void Forget(nua_handle_s* nh);
    void DoSendMessage(const OutgoingMessage& message);
    void DoRegister(const Registration& registration);
    void SendRegister();
    void OnRegisterAnswer(int status, const void* sip);
    void RetryRegister(int status, const void* sip);
    bool LengthenRegistration(const void* sip);
    void OnRegisterRetryDue();
};

}  // namespace sipkit
