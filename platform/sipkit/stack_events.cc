// What the stack does with sofia's events and with the requests queued to it. Runs on the stack
// thread only.
#define SU_ROOT_MAGIC_T sipkit::StackCore
#define SU_TIMER_ARG_T struct nua_handle_s
#include "platform/sipkit/stack_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_wait.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "platform/sipkit/agent_count.h"
#include "platform/sipkit/socket_guard.h"
#include "platform/sipkit/stream_accept.h"

namespace sipkit {

namespace {

constexpr int kTemporarilyUnavailable = 480;
// Pauses between the retries of a failed REGISTER: from a second, doubling, at most a minute; a
// Retry-After is taken up to an hour.
constexpr unsigned kFirstRegisterPauseMs = 1000;
constexpr unsigned kMaxRegisterPauseMs = 60000;
constexpr unsigned long kMaxRetryAfterSeconds = 3600;
// A 423 is followed while its Min-Expires lengthens what was sent, up to a day, and three times in
// a row at most: a gateway cannot keep the REGISTER going back and forth.
constexpr unsigned long kMaxRegisterExpires = 86400;
constexpr unsigned kMaxLengthenings = 3;
// A socket filter that could not be changed (no descriptor was free to find its socket, or the
// kernel refused it) is tried again after half a second, then after pauses that double up to a
// minute: a kernel that keeps refusing it costs one wake-up a minute.
constexpr unsigned kFirstFilterRetryMs = 500;
constexpr unsigned kMaxFilterRetryMs = 60000;
// While the gateway's connections are held on the library's count, how often it is looked at.
constexpr su_duration_t kHeldCountMs = 100;

// What a failed REGISTER's answer means for the registration.
enum class RegisterOutcome {
    Ends,        // a refusal (403, 404 and the rest): the registration is not wanted
    Retried,     // passing: sent again after a pause
    Lengthened,  // 423: sent again at once with the Min-Expires given
    Redirected,  // 3xx: ends, the redirect is not followed
};
struct RegisterFailure {
    int m_nFirst;
    int m_nLast;
    RegisterOutcome m_eOutcome;
};
// A time-out, a server failure or the library's own failure of the transport (sofia reports those
// as 408, 503 or 900 and above) is passing. A redirect is not followed: the stack takes requests
// from the configured gateway only, and the REGISTER carries the device key wherever it is sent.
constexpr RegisterFailure kRegisterFailures[] = {
    {300, 399, RegisterOutcome::Redirected},
    {408, 408, RegisterOutcome::Retried},
    {423, 423, RegisterOutcome::Lengthened},
    {500, 599, RegisterOutcome::Retried},
    {900, 999, RegisterOutcome::Retried},
};

RegisterOutcome RegisterOutcomeOf(int status) {
    for (const RegisterFailure& f : kRegisterFailures) {
        if (status >= f.m_nFirst && status <= f.m_nLast) return f.m_eOutcome;
    }
    return RegisterOutcome::Ends;
}

// The pause before the next try of a failed filter change; pauseMs holds the last one (0 before
// the first failure of an episode).
su_duration_t NextFilterRetry(unsigned& pauseMs) {
    pauseMs = pauseMs == 0 ? kFirstFilterRetryMs : std::min(2 * pauseMs, kMaxFilterRetryMs);
    return static_cast<su_duration_t>(pauseMs);
}

const sip_t* Sip(const void* sip) { return static_cast<const sip_t*>(sip); }

// Requests that reach the handler (ACK is none: it opens no transaction).
constexpr nua_event_t kRequestEvents[] = {
    nua_i_invite, nua_i_cancel, nua_i_bye,       nua_i_options, nua_i_refer,
    nua_i_publish, nua_i_prack, nua_i_info,      nua_i_update,  nua_i_message,
    nua_i_subscribe, nua_i_notify, nua_i_method, nua_i_register,
};

bool IsRequest(nua_event_t event) {
    for (nua_event_t e : kRequestEvents) {
        if (e == event) return true;
    }
    return false;
}

void RingTimedOut(StackCore* impl, su_timer_t* /*timer*/, nua_handle_t* /*unused*/) {
    impl->OnRingTimeout();
}

void RegisterRetryDue(StackCore* impl, su_timer_t* /*timer*/, nua_handle_t* /*unused*/) {
    impl->OnRegisterRetryDue();
}

void ReleaseTimedOut(StackCore* impl, su_timer_t* /*timer*/, nua_handle_t* /*unused*/) {
    impl->StopShedding();
}

void GuardRetryDue(StackCore* impl, su_timer_t* /*timer*/, nua_handle_t* /*unused*/) {
    impl->GuardDatagrams();
}

using TimePoint = std::chrono::steady_clock::time_point;

void DropEnded(std::deque<TimePoint>& ends, TimePoint now) {
    while (!ends.empty() && ends.front() <= now) ends.pop_front();
}

std::string UserOf(const sip_addr_t* address) {
    return address != nullptr && address->a_url->url_user != nullptr ? address->a_url->url_user : "";
}

}  // namespace

// True when the request being handled came from the configured gateway: its address, and over UDP
// also its source port.
bool StackCore::FromGateway() const {
    msg_t* request = nua_current_request(m_pNua);
    su_addrinfo_t* info = request != nullptr ? msg_addrinfo(request) : nullptr;
    if (info == nullptr || info->ai_addr == nullptr || info->ai_family != AF_INET) return false;
    const auto* from = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
    in_addr gateway{};
    if (inet_pton(AF_INET, m_config.m_strGatewayAddress.c_str(), &gateway) != 1) return false;
    if (from->sin_addr.s_addr != gateway.s_addr) return false;
    if (info->ai_protocol == IPPROTO_UDP && m_config.m_nGatewayPort != 0 &&
        ntohs(from->sin_port) != m_config.m_nGatewayPort) {
        return false;
    }
    return true;
}

// Counts a transaction the gateway opened while it lingers after its answer: over UDP every one,
// over TCP an INVITE (the library keeps it after its answer until its ACK or the linger time;
// other requests end with their answer). True when the cap of taken ones is reached: the request
// gets 503. Refused transactions linger too but count only toward the second bound, past which
// the gateway's requests are held back until enough have ended: a refused request sent again
// once its Retry-After has passed is taken.
bool StackCore::OverTransactionCap(bool invite) {
    msg_t* request = nua_current_request(m_pNua);
    su_addrinfo_t* info = request != nullptr ? msg_addrinfo(request) : nullptr;
    if (info == nullptr) return false;
    const bool udp = info->ai_protocol == IPPROTO_UDP;
    if (!udp && !invite) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto end = now + std::chrono::milliseconds(m_config.m_nLingerMs);
    DropEnded(m_lingerEnds, now);
    DropEnded(m_takenEnds, now);
    const bool over = m_takenEnds.size() >= m_config.m_nMaxTransactions;
    if (!over) m_takenEnds.push_back(end);
    m_lingerEnds.push_back(end);
    HoldAtBound();
    return over;
}

// The second bound reached: the gateway's requests are held back. Looked at as each request is
// handled, and over TCP before each read of the gateway's connections.
void StackCore::HoldAtBound() {
    if (!m_bShedding && Lingering() >= MaxLingering()) StartShedding();
}

// What the second bound is held to. Over TCP the library's own count of open server transactions:
// an INVITE refused ends at its ACK, which a held connection does not deliver, or else at the
// linger time; the times counted here would tell neither.
size_t StackCore::Lingering() const {
    return LibraryCounts() ? OpenServerTransactions(m_pAgent) : m_lingerEnds.size();
}

bool StackCore::LibraryCounts() const {
    return m_config.m_eTransport == Transport::Tcp && m_pAgent != nullptr;
}

// The second bound: over UDP about 10 KB a transaction, over TCP about 12-15 KB an INVITE sent
// back to back with others.
size_t StackCore::MaxLingering() const {
    const size_t bound = m_config.m_eTransport == Transport::Tcp ? m_config.m_nMaxStreamInvites
                                                                  : m_config.m_nMaxLingering;
    return std::max(bound, m_config.m_nMaxTransactions + 1);
}

// Holds the gateway's requests back; shedding only once that took effect, else the next
// request tries again.
void StackCore::StartShedding() {
    if (!ShedGatewayRequests(true)) {
        if (!m_bShedFailed) Log("the gateway's requests could not be held back: tried again");
        m_bShedFailed = true;
        return;
    }
    m_bShedFailed = false;
    m_bShedding = true;
    Log("%zu transactions from the gateway: its requests are held back until fewer linger",
        Lingering());
    StopShedding();
}

// Over UDP the kernel drops the gateway's requests (its answers still pass) or takes them all;
// over TCP its own connections are read or not. True when it took effect.
bool StackCore::ShedGatewayRequests(bool shed) {
    if (m_config.m_eTransport == Transport::Tcp) {
        HoldGatewayStreams(shed);
        return true;
    }
    return FilterDatagrams(shed);
}

// Puts the filter the state asks for on the agent's UDP sockets. They are found once by their
// port (reading /proc takes a descriptor) and known by descriptor and inode from then on, so a
// process out of descriptors can still change the filter; true when every one has it.
bool StackCore::FilterDatagrams(bool responsesOnly) {
    if (!SameSockets(m_vecDatagramSockets)) {
        auto found = DatagramSockets(m_nLocalPort);
        if (!found) return false;
        m_vecDatagramSockets = std::move(*found);
    }
    return FilterDatagramSenders(m_vecDatagramSockets, m_config.m_strGatewayAddress,
                                 m_config.m_nGatewayPort, responsesOnly);
}

// The gateway-only filter on the UDP sockets from the start. Until it is on, strangers reach the
// stack and are refused there (403), and it is tried again after growing pauses.
void StackCore::GuardDatagrams() {
    if (m_bShedding || FilterDatagrams(false)) {  // shedding's filter lets strangers through neither
        if (m_bUnfiltered) Log("filter on the UDP socket: strangers are dropped by the kernel");
        m_bUnfiltered = false;
        m_nGuardRetryMs = 0;
        return;
    }
    if (!m_bUnfiltered) {
        Log("no filter on the UDP socket: strangers reach the stack and are refused there; tried "
            "again after pauses growing to %u s", kMaxFilterRetryMs / 1000);
    }
    m_bUnfiltered = true;
    if (m_pGuardTimer == nullptr) m_pGuardTimer = su_timer_create(su_root_task(m_pRoot), 0);
    if (m_pGuardTimer != nullptr) {
        su_timer_set_interval(m_pGuardTimer, &GuardRetryDue, nullptr, NextFilterRetry(m_nGuardRetryMs));
    }
}

// Seconds until the request refused now is taken, as a Retry-After value (at least 1). Each
// refusal is promised the end of the next taken transaction not promised to an earlier one, or
// past those, of one taken in a promised turn; at most the second bound's count are kept.
std::string StackCore::RetryAfter() {
    const auto now = std::chrono::steady_clock::now();
    DropEnded(m_promisedSlots, now);
    const size_t cap = m_config.m_nMaxTransactions;
    const size_t taken = m_takenEnds.size();
    std::chrono::milliseconds wait(0);
    if (taken >= cap) {
        const size_t slot = taken - cap + m_promisedSlots.size();
        const TimePoint due = slot < taken ? m_takenEnds[slot]
                                           : m_promisedSlots[slot - taken] +
                                                 std::chrono::milliseconds(m_config.m_nLingerMs);
        if (m_promisedSlots.size() < MaxLingering()) m_promisedSlots.push_back(due);
        wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    }
    return std::to_string(std::max<int64_t>((wait.count() + 999) / 1000, 1));
}

// Takes the gateway's requests again once a quarter of the bound has ended, else waits until
// then. Should that fail, shedding goes on and it is tried again after growing pauses.
void StackCore::StopShedding() {
    if (!m_bShedding) return;
    const size_t resume = MaxLingering() - MaxLingering() / 4;
    const auto now = std::chrono::steady_clock::now();
    DropEnded(m_lingerEnds, now);
    su_duration_t waitMs = 0;
    const size_t lingering = Lingering();
    if (lingering < resume) {
        if (ShedGatewayRequests(false)) {
            m_bShedding = false;
            m_bReleaseFailed = false;
            m_nReleaseRetryMs = 0;
            Log("requests from the gateway taken again");
            return;
        }
        if (!m_bReleaseFailed) Log("requests from the gateway could not be taken again yet: tried again");
        m_bReleaseFailed = true;
        waitMs = NextFilterRetry(m_nReleaseRetryMs);
    } else if (LibraryCounts()) {
        waitMs = kHeldCountMs;  // the library's count tells no end time: looked at again then
    } else {
        waitMs = static_cast<su_duration_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                m_lingerEnds[m_lingerEnds.size() - resume] - now)
                                                .count()) + 1;
    }
    if (m_pReleaseTimer == nullptr) m_pReleaseTimer = su_timer_create(su_root_task(m_pRoot), 0);
    if (m_pReleaseTimer != nullptr) su_timer_set_interval(m_pReleaseTimer, &ReleaseTimedOut, nullptr, waitMs);
}

// Bounds the unread bytes of the stream connections to the gateway; a connection the library
// opened since the last call is found by its peer. Nothing is searched while the last one stays.
void StackCore::LimitStreams() {
    if (m_config.m_eTransport != Transport::Tcp ||
        StreamStillBounded(m_fdGatewayStream, m_config.m_strGatewayAddress, m_config.m_nGatewayPort,
                           m_config.m_nStreamReceiveBytes)) {
        return;
    }
    const int changed = LimitStreamReceiveBuffers(m_nLocalPort, m_config.m_strGatewayAddress,
                                                  m_config.m_nGatewayPort,
                                                  m_config.m_nStreamReceiveBytes, m_fdGatewayStream);
    if (changed > 0) Log("receive buffer of %d stream sockets bounded", changed);
}

// The refusals every handled request gets before its content is looked at: a stranger (403), a
// message over the size limit (413), a transaction past the cap (503). True when refused.
bool StackCore::RefusedUpFront(nua_handle_t* nh, const char* method, bool invite) {
    if (invite) m_setHandles.insert(nh);  // destroyed when the call ends
    if (!FromGateway()) {
        RefuseStranger(nh, method);
        return true;
    }
    const size_t size = msg_size(nua_current_request(m_pNua));
    if (size > m_config.m_nMaxMessageBytes) {
        Log("%s of %zu bytes refused", method, size);
        nua_respond(nh, SIP_413_REQUEST_TOO_LARGE, NUTAG_WITH_THIS(m_pNua), TAG_END());
        return true;
    }
    if (OverTransactionCap(invite)) {
        const std::string retry = RetryAfter();
        nua_respond(nh, SIP_503_SERVICE_UNAVAILABLE, SIPTAG_RETRY_AFTER_STR(retry.c_str()),
                    NUTAG_WITH_THIS(m_pNua), TAG_END());
        return true;
    }
    return false;
}

// The call stops ringing for the application: its slot is freed now, its handle when sofia ends it.
void StackCore::EndCall(nua_handle_t* nh) {
    auto call = m_mapCalls.find(nh);
    if (call == m_mapCalls.end()) return;
    const CallId id = call->second.m_nId;
    m_mapCalls.erase(call);
    m_pHandler->OnCallEnded(id);
}

// Ends every call that has rung its bound with 480, then waits for the next one's end.
void StackCore::OnRingTimeout() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<nua_handle_t*> due;
    for (const auto& [nh, call] : m_mapCalls) {
        if (call.m_ringEnd <= now) due.push_back(nh);
    }
    for (nua_handle_t* nh : due) {
        Log("call %u rang %u ms unanswered: ended", m_mapCalls.at(nh).m_nId, m_config.m_nRingTimeoutMs);
        nua_respond(nh, kTemporarilyUnavailable, sip_status_phrase(kTemporarilyUnavailable), TAG_END());
        EndCall(nh);
    }
    ArmRingTimer();
}

void StackCore::ArmRingTimer() {
    if (m_mapCalls.empty()) return;
    auto first = m_mapCalls.begin()->second.m_ringEnd;
    for (const auto& [nh, call] : m_mapCalls) first = std::min(first, call.m_ringEnd);
    if (m_pRingTimer == nullptr) m_pRingTimer = su_timer_create(su_root_task(m_pRoot), 0);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        first - std::chrono::steady_clock::now());
    if (m_pRingTimer != nullptr) {
        su_timer_set_interval(m_pRingTimer, &RingTimedOut, nullptr,
                              static_cast<su_duration_t>(std::max<int64_t>(wait.count(), 0)) + 1);
    }
}

// 403 for a request from anyone but the gateway. Only a request that passed no kernel filter
// gets here: over TCP a stranger never has a connection.
void StackCore::RefuseStranger(nua_handle_t* nh, const char* method) {
    Log("%s from an address other than the gateway refused", method);
    nua_respond(nh, SIP_403_FORBIDDEN, NUTAG_WITH_THIS(m_pNua), TAG_END());
}

void StackCore::Forget(nua_handle_t* nh) {
    if (m_setHandles.erase(nh) == 0) return;
    if (nh == m_pRegister) m_pRegister = nullptr;
    EndCall(nh);
    nua_handle_destroy(nh);
}

void StackCore::OnIncomingMessage(nua_handle_t* nh, const void* sipPtr) {
    const sip_t* sip = Sip(sipPtr);
    const size_t length = sip != nullptr && sip->sip_payload != nullptr ? sip->sip_payload->pl_len : 0;
    if (RefusedUpFront(nh, "MESSAGE", false)) {
        nua_handle_destroy(nh);
        return;
    }
    if (length > m_config.m_nMaxBodyBytes) {
        Log("MESSAGE body of %zu bytes refused", length);
        nua_respond(nh, SIP_413_REQUEST_TOO_LARGE, NUTAG_WITH_THIS(m_pNua), TAG_END());
    } else {
        IncomingMessage message;
        char contentType[256] = "";
        if (sip->sip_content_type != nullptr) {
            msg_header_field_e(contentType, sizeof contentType,
                               reinterpret_cast<const msg_header_t*>(sip->sip_content_type), 0);
        }
        message.m_strContentType = contentType;
        message.m_pBody = length != 0 ? reinterpret_cast<const uint8_t*>(sip->sip_payload->pl_data)
                                      : nullptr;
        message.m_nLength = length;
        if (m_pHandler->OnMessage(message)) {
            nua_respond(nh, SIP_200_OK, NUTAG_WITH_THIS(m_pNua), TAG_END());
        } else {
            Log("MESSAGE not taken: the receive queue is full");
            nua_respond(nh, SIP_503_SERVICE_UNAVAILABLE, SIPTAG_RETRY_AFTER_STR("1"),
                        NUTAG_WITH_THIS(m_pNua), TAG_END());
        }
    }
    nua_handle_destroy(nh);
}

void StackCore::OnIncomingOptions(nua_handle_t* nh) {
    if (!RefusedUpFront(nh, "OPTIONS", false)) {
        nua_respond(nh, SIP_200_OK, SIPTAG_ALLOW_STR(kAllowedMethods), NUTAG_WITH_THIS(m_pNua),
                    TAG_END());
    }
    nua_handle_destroy(nh);
}

void StackCore::OnIncomingInvite(nua_handle_t* nh, const void* sipPtr) {
    const sip_t* sip = Sip(sipPtr);
    const size_t length = sip != nullptr && sip->sip_payload != nullptr ? sip->sip_payload->pl_len : 0;
    if (RefusedUpFront(nh, "INVITE", true)) return;
    if (length > m_config.m_nMaxBodyBytes) {
        nua_respond(nh, SIP_413_REQUEST_TOO_LARGE, TAG_END());
        return;
    }
    IncomingInvite invite;
    invite.m_nCallId = m_nNextCallId++;
    if (m_nNextCallId == 0) m_nNextCallId = 1;
    invite.m_strFromUser = UserOf(sip->sip_from);
    invite.m_strToUser = UserOf(sip->sip_to);
    if (length != 0) invite.m_strSdp.assign(sip->sip_payload->pl_data, length);
    const InviteAnswer answer = m_pHandler->OnInvite(invite);
    if (answer.m_nStatus == 180) {
        m_mapCalls[nh] = {invite.m_nCallId, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(m_config.m_nRingTimeoutMs)};
        ArmRingTimer();
        sip_payload_t payload[1];
        sip_payload_init(payload);
        payload->pl_data = const_cast<char*>(answer.m_strSdp.data());  // copied by nua
        payload->pl_len = answer.m_strSdp.size();
        nua_respond(nh, SIP_180_RINGING, SIPTAG_REQUIRE_STR("100rel"),
                    SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD(payload), TAG_END());
    } else {
        const int status = answer.m_nStatus >= 300 && answer.m_nStatus < 700 ? answer.m_nStatus : 500;
        nua_respond(nh, status, sip_status_phrase(status), TAG_END());
    }
}

void StackCore::OnEvent(int eventCode, int status, const char* phrase, nua_handle_t* nh,
                          const void* sip, const void* tagsPtr) {
    SIPKIT_REQUIRE_STACK_THREAD(this);
    const auto event = static_cast<nua_event_t>(eventCode);
    auto call = m_mapCalls.find(nh);
    // Requests the stack does not answer itself still open a transaction that counts.
    const bool handled = event == nua_i_message || event == nua_i_invite || event == nua_i_options;
    if (IsRequest(event) && !handled && FromGateway()) OverTransactionCap(false);
    switch (event) {
    case nua_i_message:
        OnIncomingMessage(nh, sip);
        return;
    case nua_i_invite:
        OnIncomingInvite(nh, sip);
        return;
    case nua_i_options:
        OnIncomingOptions(nh);
        return;
    case nua_i_prack:
        if (call != m_mapCalls.end()) m_pHandler->OnPrack(call->second.m_nId);
        return;
    case nua_i_state: {
        int state = -1;
        tl_gets(static_cast<const tagi_t*>(tagsPtr), NUTAG_CALLSTATE_REF(state), TAG_END());
        if (state == nua_callstate_terminated) {
            Forget(nh);
        } else if (state == nua_callstate_ready) {
            nua_bye(nh, TAG_END());  // a call is never meant to connect: end it
        }
        return;
    }
    case nua_r_message:
        if (status >= 200) {
            LimitStreams();
            m_pHandler->OnMessageAnswered(status);
            Forget(nh);
        }
        return;
    case nua_r_register:
        Log("REGISTER answered %d %s", status, phrase != nullptr ? phrase : "");
        if (status >= 200) {
            LimitStreams();
            OnRegisterAnswer(status, sip);
            m_pHandler->OnRegisterAnswered(status);
        }
        return;
    case nua_r_shutdown:
        if (status >= 200) m_bShutdownDone = true;
        return;
    case nua_i_cancel:
    case nua_i_bye:
    case nua_i_update:
    case nua_i_ack:
    case nua_i_active:
    case nua_i_terminated:
    case nua_i_error:
    case nua_i_outbound:
    case nua_r_set_params:
    case nua_r_bye:
        return;
    case nua_i_refer:
    case nua_i_subscribe:
    case nua_i_notify:
    case nua_i_publish:
    case nua_i_info:
        // Handed over instead of answered by sofia: not handled here.
        if (FromGateway()) {
            nua_respond(nh, SIP_405_METHOD_NOT_ALLOWED, SIPTAG_ALLOW_STR(kAllowedMethods),
                        NUTAG_WITH_THIS(m_pNua), TAG_END());
        } else {
            RefuseStranger(nh, sip != nullptr && Sip(sip)->sip_request != nullptr
                                   ? Sip(sip)->sip_request->rq_method_name : "request");
        }
        if (m_setHandles.count(nh) == 0) nua_handle_destroy(nh);
        return;
    default: {
        // A request the stack answered by itself arrives on a handle of its own: let it go.
        if (nh != nullptr && IsRequest(event) && m_setHandles.count(nh) == 0) nua_handle_destroy(nh);
        return;
    }
    }
}

void StackCore::DoSendMessage(const OutgoingMessage& message) {
    SIPKIT_REQUIRE_STACK_THREAD(this);
    nua_handle_t* nh = nua_handle(m_pNua, nullptr, SIPTAG_TO_STR(message.m_strTo.c_str()),
                                  SIPTAG_FROM_STR(message.m_strFrom.c_str()), TAG_END());
    if (nh == nullptr) {
        Log("Failure in creating the MESSAGE handle");
        m_pHandler->OnMessageAnswered(500);
        return;
    }
    m_setHandles.insert(nh);
    sip_payload_t payload[1];
    sip_payload_init(payload);
    payload->pl_data = reinterpret_cast<char*>(const_cast<uint8_t*>(message.m_vecBody.data()));  // copied by nua
    payload->pl_len = message.m_vecBody.size();
    nua_message(nh, NUTAG_URL(message.m_strRequestUri.c_str()),
                SIPTAG_CONTENT_TYPE_STR(message.m_strContentType.c_str()), SIPTAG_PAYLOAD(payload),
                TAG_END());
}

// A new registration replaces the one kept, and ends any retry of it.
void StackCore::DoRegister(const Registration& registration) {
    SIPKIT_REQUIRE_STACK_THREAD(this);
    // The Min-Expires a 423 gave is the registrar's: kept while the registrar is the same.
    if (registration.m_strRegistrar != m_registration.m_strRegistrar) m_nRegisterExpires = 0;
    m_registration = registration;
    m_bRegistering = true;
    m_nRegisterPauseMs = kFirstRegisterPauseMs;
    m_nLengthenings = 0;
    if (m_pRegisterTimer != nullptr) su_timer_reset(m_pRegisterTimer);
    SendRegister();
}

void StackCore::SendRegister() {
    const Registration& registration = m_registration;
    // A handle keeps the From it was made with: a new From needs a new handle (the old binding
    // is removed when its handle goes).
    if (m_pRegister != nullptr && registration.m_strFrom != m_strRegisterFrom) Forget(m_pRegister);
    if (m_pRegister == nullptr) {
        // The library would send a REGISTER answered 503 with a short Retry-After again by
        // itself, past a stop or a new registration: every retry is this stack's own. The count
        // also ends the library's restarts on 3xx, 423 and a 401/407 challenge (which would wait
        // for credentials the client does not have).
        m_pRegister = nua_handle(m_pNua, nullptr, SIPTAG_TO_STR(registration.m_strTo.c_str()),
                                 SIPTAG_FROM_STR(registration.m_strFrom.c_str()),
                                 NUTAG_RETRY_COUNT(0), TAG_END());
        if (m_pRegister == nullptr) {
            Log("Failure in creating the REGISTER handle");
            return;
        }
        m_setHandles.insert(m_pRegister);
        m_strRegisterFrom = registration.m_strFrom;
    }
    // The library's refreshes send the Expires of the last REGISTER made here.
    sip_expires_t expires[1];
    sip_expires_init(expires);
    expires->ex_delta = static_cast<sip_time_t>(m_nRegisterExpires);
    nua_register(m_pRegister, NUTAG_REGISTRAR(registration.m_strRegistrar.c_str()),
                 SIPTAG_CONTACT_STR(registration.m_strContact.c_str()),
                 SIPTAG_CONTENT_TYPE_STR(registration.m_strContentType.c_str()),
                 TAG_IF(m_nRegisterExpires != 0, SIPTAG_EXPIRES(expires)), TAG_END());
}

// The library stops refreshing a registration whose REGISTER failed: a passing failure is retried
// with growing pauses (or after the Retry-After given) until the gateway grants it again.
void StackCore::OnRegisterAnswer(int status, const void* sipPtr) {
    if (!m_bRegistering) return;
    if (status < 300) {
        m_nRegisterPauseMs = kFirstRegisterPauseMs;
        m_nLengthenings = 0;
        return;
    }
    const sip_t* sip = Sip(sipPtr);
    switch (RegisterOutcomeOf(status)) {
    case RegisterOutcome::Retried:
        RetryRegister(status, sip);
        return;
    case RegisterOutcome::Lengthened:
        if (LengthenRegistration(sip)) return;
        break;
    case RegisterOutcome::Redirected:
        Log("REGISTER redirected %d: the registration ends", status);
        m_bRegistering = false;
        return;
    case RegisterOutcome::Ends:
        break;
    }
    Log("REGISTER refused %d: the registration is not retried", status);
    m_bRegistering = false;
}

void StackCore::RetryRegister(int status, const void* sipPtr) {
    const sip_t* sip = Sip(sipPtr);
    unsigned long pauseMs = m_nRegisterPauseMs;
    if (sip != nullptr && sip->sip_retry_after != nullptr) {
        pauseMs = std::min<unsigned long>(std::max<unsigned long>(sip->sip_retry_after->af_delta, 1),
                                          kMaxRetryAfterSeconds) * 1000;
    }
    m_nRegisterPauseMs = std::min(2 * m_nRegisterPauseMs, kMaxRegisterPauseMs);
    if (m_pRegisterTimer == nullptr) m_pRegisterTimer = su_timer_create(su_root_task(m_pRoot), 0);
    if (m_pRegisterTimer == nullptr) return;
    Log("REGISTER failed %d: sent again in %lu ms", status, pauseMs);
    su_timer_set_interval(m_pRegisterTimer, &RegisterRetryDue, nullptr, static_cast<su_duration_t>(pauseMs));
}

// A 423 on the first REGISTER or on a refresh: sent again at once with the Min-Expires, which
// later retries and refreshes keep. False when it cannot be followed.
bool StackCore::LengthenRegistration(const void* sipPtr) {
    const sip_t* sip = Sip(sipPtr);
    if (sip == nullptr || sip->sip_min_expires == nullptr) return false;
    const unsigned long wanted = sip->sip_min_expires->me_delta;
    if (wanted <= m_nRegisterExpires || wanted > kMaxRegisterExpires ||
        m_nLengthenings >= kMaxLengthenings) {
        return false;
    }
    ++m_nLengthenings;
    m_nRegisterExpires = wanted;
    Log("REGISTER refused 423: sent again at once with Expires %lu", wanted);
    SendRegister();
    return true;
}

void StackCore::OnRegisterRetryDue() {
    if (m_bRegistering) SendRegister();
}

}  // namespace sipkit
