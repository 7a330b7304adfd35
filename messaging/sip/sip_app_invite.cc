// Incoming INVITE (stack thread): a call slot, the offer's session, and a reliable 180 with the
// layer's own SDP. Nothing of a call reaches the page.
#include "messaging/sip/sip_app_state.h"
#include "messaging/sip/sip_callbacks.h"

namespace {

constexpr char kOwnSessionId[] = "2890844527";
constexpr int kBusyHere = 486;
constexpr int kNotAcceptableHere = 488;
constexpr int kServerError = 500;

// Reads what the layer keeps of an offer; false when the SDP does not parse.
bool AppGetNATRoleFromSdp(const std::string& text, const std::string& userName,
                          SipSessionInfo& out) {
    sipkit::SdpSession sdp;
    if (!sipkit::ParseSdp(text, sdp)) return false;
    out.m_strConnection = sdp.m_strConnection;
    out.m_strSessionName = sdp.m_strSubject;
    out.m_nSessionId = sdp.m_nOriginId;
    out.m_strUserName = userName;
    for (const sipkit::SdpMedia& media : sdp.m_vecMedia) {
        out.m_vecPorts.push_back(media.m_nPort);
        auto relay = media.m_mapAttributes.find("relay");
        if (relay != media.m_mapAttributes.end()) {
            out.m_bReconnect = relay->second.find("RECONNECT") != std::string::npos;
            out.m_bWebPush = relay->second.find("WEB-PUSH") != std::string::npos;
        }
        auto invitor = media.m_mapAttributes.find("invitor");
        if (invitor != media.m_mapAttributes.end()) out.m_bInvitorNAT = invitor->second != "NO_NAT";
        auto invitee = media.m_mapAttributes.find("invitee");
        if (invitee != media.m_mapAttributes.end()) out.m_bInviteeNAT = invitee->second != "NO_NAT";
    }
    return true;
}

std::string AppBuildOwnSdpMessageNegitiation(const std::string& userKey,
                                             const std::string& localAddr, uint64_t offerSessionId,
                                             uint16_t mediaPort) {
    std::string sdp = "v=0\r\n";
    sdp += "o=" + userKey + " " + kOwnSessionId + " " + kOwnSessionId + " IN IP4 " + localAddr + "\r\n";
    sdp += "s=180 ring wait..\r\n";
    sdp += "c=IN IP4 " + localAddr + "\r\n";
    sdp += "t=0 0\r\n";
    // The offer's session number travels back as a session attribute.
    sdp += "a=x-session:" + std::to_string(offerSessionId) + "\r\n";
    sdp += "m=application " + std::to_string(mediaPort) + " TCP 0\r\n";
    sdp += "m=application 0 TCP 0\r\n";
    return sdp;
}

void sendINVITEInfoToAPP(const SipSessionInfo& info) {
    AppPrintLog("%s : callback_handler4session() called\n", __func__);
    callback_handler4session(info);
}

}  // namespace

sipkit::InviteAnswer AppHandleInvite(const sipkit::IncomingInvite& invite) {
    SipAppState& state = SipApp();
    CallSlot* slot = state.m_calls.Open(invite.m_nCallId);
    if (slot == nullptr) {
        AppPrintLog("%s CallId is out of range\n", __func__);
        return {kBusyHere, {}};
    }
    if (!AppGetNATRoleFromSdp(invite.m_strSdp, invite.m_strFromUser, slot->m_session)) {
        AppPrintLog("%s offer SDP does not parse\n", __func__);
        state.m_calls.Close(invite.m_nCallId);
        return {kNotAcceptableHere, {}};
    }
    AppPrintLog("InviteeNATStatus: %d InvitorNATStatus:%d", slot->m_session.m_bInviteeNAT ? 1 : 0,
                slot->m_session.m_bInvitorNAT ? 1 : 0);
    std::string userKey, localAddr;
    {
        std::lock_guard<std::mutex> lock(state.m_mtx);
        userKey = state.m_strUserKey;
        localAddr = state.m_strLocalAddr;
    }
    if (localAddr.empty()) {
        state.m_calls.Close(invite.m_nCallId);
        AppPrintLog("%s [ERROR] rvSdpMsgSetOrigin\n", __func__);
        return {kServerError, {}};
    }
    return {180, AppBuildOwnSdpMessageNegitiation(userKey, localAddr, slot->m_session.m_nSessionId,
                                                  slot->m_nMediaPort)};
}

void AppHandlePrack(sipkit::CallId call) {
    AppPrintLog("%s RVSIP_CALL_LEG_PRACK_STATE_PRACK_RCVD\n", __func__);
    if (CallSlot* slot = SipApp().m_calls.Find(call)) sendINVITEInfoToAPP(slot->m_session);
}

void AppHandleCallEnded(sipkit::CallId call) { SipApp().m_calls.Close(call); }
