#pragma once
// The SIP application layer: the client's SIP user agent towards the unified-communications
// gateway, plain functions over one process-wide state, on the SIP layer (platform/sipkit). It
// runs the stack on a thread of its own, sends each ZOR fragment as the body of one MESSAGE
// (scrambled unless it is a login or logout), registers, hands received bodies to
// callback_handler4message and answers INVITE with a reliable 180 carrying its own SDP.
// Functions return 1 on success and -1 on failure. Received requests and log lines reach the
// SIP interface (sip_interface.h) through its plain callbacks, on the stack thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"

inline constexpr int SIP_STACK_DESTRUCT = 1;
inline constexpr int SIP_STACK_CONSTRUCT = 2;
inline constexpr int SIP_CALL_SLOTS = 50;
inline constexpr int SIP_RECEIVE_BUFFER_SIZE = 1500;
// Over TCP: connections the gateway may open to the client at once, and the seconds a connection
// may carry nothing or hold a message not received whole before it is closed.
inline constexpr CSetting SIP_MAX_STREAMS{"ZOR_SIP_MAX_STREAMS", "32"};
inline constexpr CSetting SIP_STREAM_IDLE_SECONDS{"ZOR_SIP_STREAM_IDLE_SECONDS", "120"};
inline constexpr CSetting SIP_STREAM_MESSAGE_SECONDS{"ZOR_SIP_STREAM_MESSAGE_SECONDS", "10"};

// cmd 2 starts the stack and waits (bounded) until it runs or has failed; cmd 1 closes it and
// joins its thread. The log file name and level are only shown in the log.
int dllPtcStackManipulate(int cmd, const char* localAddr, const char* serverAddr,
                          const char* logFile, int logLevel, int bTCP);
// Request URI and To from the gateway's IPv4 address.
int dllSetServerIP(const char* serverIp, int length);
// From and Contact from the user key and the local IPv4 address; relay adds "+relay".
int dllSetFromURI(const char* userKey, const char* localIp, int unused, int relayRequest);
// One fragment as a MESSAGE body (queued to the stack thread); -1 when the stack is down.
int dllPtcToZORSendMsgBin(const char* body, unsigned length);
// A REGISTER; with bDeviceKey > 0 a non-empty key (hexadecimal, at most 8 digits) replaces the
// kept device key.
int dllPtcToZORRegister(int bDeviceKey, const char* deviceKey);

// Tuning for tests and benchmarks, taken by the next construct.
struct SipAppTuning {
    std::vector<uint16_t> m_vecPorts;  // candidate local ports; empty: random in 49152-65535
    unsigned m_nT1Ms = 3000;
    unsigned m_nT2Ms = 15000;
    unsigned m_nRingTimeoutMs = 32000;  // a ringing call neither answered nor ended then ends
};
void dllSetTuning(const SipAppTuning& tuning);

// The header texts as they stand ("To:<sip:...>"), for tests and the log.
struct SipHeaderTexts {
    std::string m_strRequestUri;
    std::string m_strTo;
    std::string m_strFrom;
    std::string m_strContact;
    uint16_t m_nLocalPort = 0;
};
SipHeaderTexts dllGetHeaderTexts();
bool dllIsStackAlive();
// The Content-Type of a MESSAGE as it would be sent now.
std::string dllMessageContentType();
// A Content-Type with the device key's digits hidden, for the log.
std::string MaskDeviceKey(const std::string& contentType);

// What an answered INVITE told about the session (see callback_handler4session).
struct SipSessionInfo {
    std::string m_strConnection;
    std::string m_strSessionName;
    uint64_t m_nSessionId = 0;
    std::string m_strUserName;
    std::vector<unsigned long> m_vecPorts;
    bool m_bInvitorNAT = false;
    bool m_bInviteeNAT = false;
    bool m_bReconnect = false;  // the relay value holds "RECONNECT"
    bool m_bWebPush = false;    // the relay value holds "WEB-PUSH"
};

// A received MESSAGE body as the interface takes it: unscrambled unless it is a login (byte 5 is
// 1) sent without ";encryption=1". False for an empty body or one over the receive buffer.
bool ReadReceivedBody(const std::string& contentType, const uint8_t* body, size_t length,
                      std::vector<uint8_t>& out);

// printf-style log line through callback_print.
void AppPrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The forwarders through which the SIP interface calls the layer.
inline int PtcSetServerIP(const char* serverIp, int length) { return dllSetServerIP(serverIp, length); }
inline int PtcSetFromURI(const char* userKey, const char* localIp, int unused, int relay) {
    return dllSetFromURI(userKey, localIp, unused, relay);
}
inline int PtcSendMsgBin(const char* body, unsigned length) { return dllPtcToZORSendMsgBin(body, length); }
inline int PtcRegister(int bDeviceKey, const char* deviceKey) {
    return dllPtcToZORRegister(bDeviceKey, deviceKey);
}
