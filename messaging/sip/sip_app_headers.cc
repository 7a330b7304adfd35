// Header texts and Content-Type of the requests to the gateway.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "core/wire_constants.h"
#include "messaging/sip/sip_app_state.h"

namespace {

constexpr char kTcpParam[] = ";transport=TCP";
constexpr char kDeviceKeyParam[] = ";devicekey=";

// Only an IPv4 literal goes into a header text: anything else could change the request.
bool IsIPv4(const std::string& text) {
    in_addr addr{};
    return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

}  // namespace

// Accepts 1 to 8 hexadecimal digits of either case, so "" and "123456789" are refused.
bool IsHexKey(const std::string& text) {
    if (text.empty() || text.size() > 8) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string HeaderValue(const std::string& text) {
    const size_t colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(colon + 1);
}

std::string BuildContentType(const SipAppState& state, const std::string* deviceKey,
                             bool forMessage) {
    std::string type = "application/zor";
    if (state.m_bRelayRequst) type += "+relay";
    // The parts are appended in a fixed order. For example, relay with key "1A2B" for a message
    // gives "application/zor+relay;devicekey=1A2B;encryption=1".
    if (deviceKey != nullptr) type += kDeviceKeyParam + *deviceKey;
    if (forMessage) type += ";encryption=1";
    return type;
}

std::string dllMessageContentType() {
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtx);
    return BuildContentType(state, &state.m_strDeviceKey, true);
}

std::string MaskDeviceKey(const std::string& contentType) {
    std::string masked = contentType;
    size_t pos = masked.find(kDeviceKeyParam);
    if (pos == std::string::npos) return masked;
    // The sizeof minus 1 skips the parameter name without its NUL. Digits are masked up to the
    // next ';' or the end, so ";devicekey=1A2B;encryption=1" becomes
    // ";devicekey=****;encryption=1".
    for (pos += sizeof kDeviceKeyParam - 1; pos < masked.size() && masked[pos] != ';'; ++pos) {
        masked[pos] = '*';
    }
    return masked;
}

int dllSetServerIP(const char* serverIp, int length) {
    if (serverIp == nullptr || length <= 0 || serverIp[0] == '\0') {
        AppPrintLog("%s : %s", __func__, "Server IP is NULL");
        return -1;
    }
    // strnlen stops at a NUL or after `length` bytes, so the address never reads past the caller's
    // buffer.
    const std::string server(serverIp, strnlen(serverIp, static_cast<size_t>(length)));
    if (!IsIPv4(server)) {
        AppPrintLog("%s : %s", __func__, "Server IP is not an IPv4 address");
        return -1;
    }
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtx);
    const std::string port = std::to_string(SIP_GATEWAY_PORT);
    // The transport is taken from m_bTCP as it stands now. A later change of m_bTCP is only
    // reflected after this is called again.
    const char* transport = state.m_bTCP ? kTcpParam : "";
    state.m_strRequestUri = "sip:" + server + ":" + port + transport;
    state.m_strTo = "To:<sip:gateway@" + server + ":" + port + transport + ">";
    return 1;
}

int dllSetFromURI(const char* userKey, const char* localIp, int /*unused*/, int relayRequest) {
    if (localIp == nullptr || localIp[0] == '\0') {
        AppPrintLog("%s : %s", __func__, "FromIP is NULL");
        return -1;
    }
    const std::string key = userKey != nullptr ? userKey : "";
    if (!IsIPv4(localIp) || !IsHexKey(key)) {
        AppPrintLog("%s : %s", __func__, "FromIP or UserKey is malformed");
        return -1;
    }
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtx);
    state.m_strUserKey = key;
    state.m_strLocalAddr = localIp;
    // m_strLocalPort is used as it stands now, so From and Contact only follow a port change when
    // this is called again.
    const std::string address = "sip:" + key + "@" + localIp + ":" + state.m_strLocalPort;
    state.m_strFrom = "From:<" + address + ">";
    state.m_strContact = "Contact:<" + address + (state.m_bTCP ? kTcpParam : "") + ">";
    // The flag is stored for BuildContentType, which adds "+relay" to every later Content-Type.
    state.m_bRelayRequst = relayRequest != 0;
    AppPrintLog("UserKey: %s LocalIP: %s SessionRelayRequest %d : g_bRelayRequst %d ", key.c_str(),
                localIp, relayRequest, state.m_bRelayRequst ? 1 : 0);
    return 1;
}
