#pragma once
// Private to the SIP application layer: its one process-wide state.
#include <memory>
#include <mutex>
#include <string>

#include "messaging/sip/call_table.h"
#include "messaging/sip/sip_app.h"
#include "platform/sipkit/sipkit.h"

struct SipAppState {
    // Guards everything below but the receive buffer and the call table.
    std::mutex m_mtx;
    // Declared before the stack so that they outlive its thread.
    CallTable m_calls;  // stack thread only (and destruct, after the thread has ended)
    std::unique_ptr<sipkit::Handler> m_pHandler;
    std::unique_ptr<sipkit::Stack> m_pStack;
    SipAppTuning m_tuning;

    // start record
    std::string m_strLocalAddr;
    std::string m_strServerAddr;
    std::string m_strLogFile;
    int m_nLogLevel = 0;
    bool m_bTCP = false;

    uint16_t m_nLocalPort = 0;
    std::string m_strLocalPort;
    std::string m_strRequestUri;  // header texts, with their names ("To:", "From:", "Contact:")
    std::string m_strTo;
    std::string m_strFrom;
    std::string m_strContact;
    std::string m_strUserKey = "00000000";
    std::string m_strDeviceKey = "00000000";
    bool m_bRelayRequst = false;

    // Receive path (stack thread), under its own mutex as the interface's callback runs inside.
    std::mutex m_mtxReceive;
};

SipAppState& SipApp();

// Content-Type for a MESSAGE (with ";encryption=1") or a REGISTER, with the given device key
// (null: none). Caller holds m_mtx.
std::string BuildContentType(const SipAppState& state, const std::string* deviceKey, bool forMessage);
// A key of 1 to 8 hexadecimal digits (user and device keys go into header texts).
bool IsHexKey(const std::string& text);
// The header value without its name ("To:<sip:...>" gives "<sip:...>").
std::string HeaderValue(const std::string& text);

// Stack-thread handlers (sip_app_receive.cc, sip_app_invite.cc).
// False when the interface's queue has no room for it now.
bool AppReceiveMessage(const sipkit::IncomingMessage& message);
sipkit::InviteAnswer AppHandleInvite(const sipkit::IncomingInvite& invite);
void AppHandlePrack(sipkit::CallId call);
void AppHandleCallEnded(sipkit::CallId call);
