// Received MESSAGE bodies (stack thread): unscrambled unless a plain login, then handed on once.
#include "messaging/sip/sip_app_state.h"
#include "messaging/sip/sip_callbacks.h"
#include "messaging/sip/body_scramble.h"

namespace {

constexpr size_t kSvrBlkOffset = 5;

}  // namespace

bool ReadReceivedBody(const std::string& contentType, const uint8_t* body, size_t length,
                      std::vector<uint8_t>& out) {
    out.clear();
    const bool encrypted = contentType.find("encryption=1") != std::string::npos;
    if (encrypted) AppPrintLog("[SIP] Content login encrypted TRUE\n");
    // The stack refuses larger bodies; this is the buffer's own bound.
    if (body == nullptr || length == 0 || length > static_cast<size_t>(SIP_RECEIVE_BUFFER_SIZE)) {
        AppPrintLog("%s RvSipBodyGetBodyStr\n", __func__);
        return false;
    }
    const bool login = length > kSvrBlkOffset && body[kSvrBlkOffset] == 1;
    if (login && !encrypted) {
        AppPrintLog("Login Normal...\n");
        out.assign(body, body + length);
    } else {
        if (login) AppPrintLog("Login decryption...\n");
        out = AppUnscrambleBody(body, length);
    }
    return true;
}

bool AppReceiveMessage(const sipkit::IncomingMessage& message) {
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtxReceive);
    std::vector<uint8_t> body;
    if (!ReadReceivedBody(message.m_strContentType, message.m_pBody, message.m_nLength, body)) return true;
    AppPrintLog("--> cb to APP\n");
    return callback_handler4message(static_cast<int>(body.size()), body.data()) != SIP_NO_ROOM;
}
