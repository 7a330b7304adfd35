// Sending fragments (MESSAGE) and registering (REGISTER).
#include "messaging/msg_packet.h"
#include "messaging/sip/body_scramble.h"
#include "messaging/sip/sip_app_state.h"

namespace {

constexpr int kSvrBlkOffset = 5;  // byte 5 of a fragment: 1 marks a login or logout

}  // namespace

int dllPtcToZORSendMsgBin(const char* body, unsigned length) {
    if (body == nullptr || length == 0 || length > SIP_FRAME_MAX_SIZE) {
        AppPrintLog("%s fragment of %u bytes refused\n", "AppSendMessage", length);
        return -1;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(body);
    sipkit::OutgoingMessage message;
    const bool login = length > kSvrBlkOffset && bytes[kSvrBlkOffset] == 1;
    if (login) {
        message.m_vecBody.assign(bytes, bytes + length);
    } else {
        message.m_vecBody = AppScrambleBody(bytes, length);
    }
    message.m_vecBody.push_back(0);  // the fragment is followed by one zero byte
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtx);
    if (!state.m_pStack || !state.m_pStack->IsAlive()) {
        AppPrintLog("%s SIP Stack is not alive\n", "AppSendMessage");
        return -1;
    }
    message.m_strContentType = BuildContentType(state, &state.m_strDeviceKey, true);
    if (login) {
        AppPrintLog("%s >>>>> MESSAGE(LOGIN/LOGOUT):%s\n", "AppSendMessage",
                    MaskDeviceKey(message.m_strContentType).c_str());
    }
    message.m_strRequestUri = state.m_strRequestUri;
    message.m_strTo = HeaderValue(state.m_strTo);
    message.m_strFrom = HeaderValue(state.m_strFrom);
    if (!state.m_pStack->SendMessage(std::move(message))) {
        AppPrintLog("%s RvSipTransactionMake Failure:%d\n", "AppSendMessage", -1);
        return -1;
    }
    return 1;
}

int dllPtcToZORRegister(int bDeviceKey, const char* deviceKey) {
    AppPrintLog("%s >>>>> REGISTERING .... \n", "AppSimpleRegister");
    const std::string key = deviceKey != nullptr ? deviceKey : "";
    if (bDeviceKey > 0 && !key.empty() && !IsHexKey(key)) {
        AppPrintLog("%s >>>>> REGISTER ERROR : %d\n", "AppSimpleRegister", -1);
        return -1;
    }
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtx);
    if (!state.m_pStack || !state.m_pStack->IsAlive()) {
        AppPrintLog("%s SIP Stack is not alive\n", "AppSimpleRegister");
        return -1;
    }
    sipkit::Registration registration;
    if (bDeviceKey <= 0) {
        registration.m_strContentType = BuildContentType(state, &state.m_strDeviceKey, false);
    } else if (!key.empty()) {
        state.m_strDeviceKey = key;
        registration.m_strContentType = BuildContentType(state, &state.m_strDeviceKey, false);
    } else {
        registration.m_strContentType = BuildContentType(state, nullptr, false);
    }
    AppPrintLog("%s %d ", MaskDeviceKey(registration.m_strContentType).c_str(),
                state.m_bRelayRequst ? 1 : 0);
    registration.m_strRegistrar = state.m_strRequestUri;
    registration.m_strTo = HeaderValue(state.m_strTo);
    registration.m_strFrom = HeaderValue(state.m_strFrom);
    registration.m_strContact = HeaderValue(state.m_strContact);
    if (!state.m_pStack->Register(std::move(registration))) {
        AppPrintLog("%s >>>>> REGISTER ERROR : %d\n", "AppSimpleRegister", -1);
        return -1;
    }
    AppPrintLog("%s >>>>> REGISTER SUCCESS\n", "AppSimpleRegister");
    return 1;
}
