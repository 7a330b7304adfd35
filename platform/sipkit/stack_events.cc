// What the stack does with sofia's events and with the requests queued to it. Runs on the stack
// thread only.
#include "platform/sipkit/stack_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>

namespace sipkit {

namespace {

const sip_t* Sip(const void* sip) { return static_cast<const sip_t*>(sip); }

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

void StackCore::Forget(nua_handle_t* nh) {
    if (m_setHandles.erase(nh) == 0) return;
    if (nh == m_pRegister) m_pRegister = nullptr;
    m_mapCalls.erase(nh);
    nua_handle_destroy(nh);
}

void StackCore::OnIncomingMessage(nua_handle_t* nh, const void* sipPtr) {
    const sip_t* sip = Sip(sipPtr);
    const size_t length = sip != nullptr && sip->sip_payload != nullptr ? sip->sip_payload->pl_len : 0;
    if (!FromGateway()) {
        Log("MESSAGE from an address other than the gateway refused");
        nua_respond(nh, SIP_403_FORBIDDEN, NUTAG_WITH_THIS(m_pNua), TAG_END());
    } else if (length > m_config.m_nMaxBodyBytes) {
        Log("MESSAGE body of %zu bytes refused", length);
        nua_respond(nh, SIP_413_REQUEST_TOO_LARGE, NUTAG_WITH_THIS(m_pNua), TAG_END());
    } else {
        nua_respond(nh, SIP_200_OK, NUTAG_WITH_THIS(m_pNua), TAG_END());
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
        m_pHandler->OnMessage(message);
    }
    nua_handle_destroy(nh);
}

void StackCore::OnIncomingInvite(nua_handle_t* nh, const void* sipPtr) {
    const sip_t* sip = Sip(sipPtr);
    m_setHandles.insert(nh);  // destroyed when the call ends
    const size_t length = sip != nullptr && sip->sip_payload != nullptr ? sip->sip_payload->pl_len : 0;
    if (!FromGateway()) {
        Log("INVITE from an address other than the gateway refused");
        nua_respond(nh, SIP_403_FORBIDDEN, TAG_END());
        return;
    }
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
        m_mapCalls[nh] = invite.m_nCallId;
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
    switch (event) {
    case nua_i_message:
        OnIncomingMessage(nh, sip);
        return;
    case nua_i_invite:
        OnIncomingInvite(nh, sip);
        return;
    case nua_i_prack:
        if (call != m_mapCalls.end()) m_pHandler->OnPrack(call->second);
        return;
    case nua_i_state: {
        int state = -1;
        tl_gets(static_cast<const tagi_t*>(tagsPtr), NUTAG_CALLSTATE_REF(state), TAG_END());
        if (state == nua_callstate_terminated) {
            if (call != m_mapCalls.end()) m_pHandler->OnCallEnded(call->second);
            Forget(nh);
        } else if (state == nua_callstate_ready) {
            nua_bye(nh, TAG_END());  // a call is never meant to connect: end it
        }
        return;
    }
    case nua_r_message:
        if (status >= 200) {
            m_pHandler->OnMessageAnswered(status);
            Forget(nh);
        }
        return;
    case nua_r_register:
        Log("REGISTER answered %d %s", status, phrase != nullptr ? phrase : "");
        if (status >= 200) m_pHandler->OnRegisterAnswered(status);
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
        nua_respond(nh, SIP_405_METHOD_NOT_ALLOWED, SIPTAG_ALLOW_STR(kAllowedMethods),
                    NUTAG_WITH_THIS(m_pNua), TAG_END());
        if (m_setHandles.count(nh) == 0) nua_handle_destroy(nh);
        return;
    default: {
        // A request the stack answered by itself arrives on a handle of its own: let it go.
        const bool request =
            (event >= nua_i_options && event <= nua_i_method) || event == nua_i_register;
        if (nh != nullptr && request && m_setHandles.count(nh) == 0) nua_handle_destroy(nh);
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

void StackCore::DoRegister(const Registration& registration) {
    SIPKIT_REQUIRE_STACK_THREAD(this);
    // A handle keeps the From it was made with: a new From needs a new handle (the old binding
    // is removed when its handle goes).
    if (m_pRegister != nullptr && registration.m_strFrom != m_strRegisterFrom) Forget(m_pRegister);
    if (m_pRegister == nullptr) {
        m_pRegister = nua_handle(m_pNua, nullptr, SIPTAG_TO_STR(registration.m_strTo.c_str()),
                                 SIPTAG_FROM_STR(registration.m_strFrom.c_str()), TAG_END());
        if (m_pRegister == nullptr) {
            Log("Failure in creating the REGISTER handle");
            return;
        }
        m_setHandles.insert(m_pRegister);
        m_strRegisterFrom = registration.m_strFrom;
    }
    nua_register(m_pRegister, NUTAG_REGISTRAR(registration.m_strRegistrar.c_str()),
                 SIPTAG_CONTACT_STR(registration.m_strContact.c_str()),
                 SIPTAG_CONTENT_TYPE_STR(registration.m_strContentType.c_str()), TAG_END());
}

}  // namespace sipkit
