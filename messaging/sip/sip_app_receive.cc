// Received MESSAGE bodies (stack thread): unscrambled unless a plain login, then handed on once.
#include <cstring>

#include "messaging/sip/body_scramble.h"
#include "messaging/sip/sip_app_state.h"
#include "messaging/sip/sip_callbacks.h"

namespace {

constexpr size_t kSvrBlkOffset = 5;

}  // namespace

void AppReceiveMessage(const sipkit::IncomingMessage& message) {
    const bool encrypted = message.m_strContentType.find("encryption=1") != std::string::npos;
    if (encrypted) AppPrintLog("[SIP] Content login encrypted TRUE\n");
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtxReceive);
    // The stack refuses larger bodies; this is the buffer's own bound.
    if (message.m_pBody == nullptr || message.m_nLength == 0 ||
        message.m_nLength > static_cast<size_t>(SIP_RECEIVE_BUFFER_SIZE)) {
        AppPrintLog("%s RvSipBodyGetBodyStr\n", __func__);
        return;
    }
    const bool login = message.m_nLength > kSvrBlkOffset && message.m_pBody[kSvrBlkOffset] == 1;
    std::vector<uint8_t> body;
    if (login && !encrypted) {
        AppPrintLog("Login Normal...\n");
        body.assign(message.m_pBody, message.m_pBody + message.m_nLength);
    } else {
        if (login) AppPrintLog("Login decryption...\n");
        body = AppUnscrambleBody(message.m_pBody, message.m_nLength);
    }
    AppPrintLog("--> cb to APP\n");
    callback_handler4message(static_cast<int>(body.size()), body.data());
}
