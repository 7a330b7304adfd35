#pragma once
// Private to the SIP layer: the guard on the connections the library accepts (stream_accept.cc).
#include <cstddef>
#include <cstdint>
#include <string>

namespace sipkit {

struct StackCore;

// What the guard lets through on one listening socket.
struct AcceptPolicy {
    int m_fdListener = -1;           // -1: the first listener the library accepts on at this port
    uint16_t m_nListenPort = 0;      // host order
    uint32_t m_nAllowedAddress = 0;  // network order; anyone else's connection is closed at once
    uint16_t m_nGatewayPort = 0;     // network order: the port the library connects to the gateway on
    size_t m_nMaxStreams = 0;        // accepted connections alive at once
    unsigned m_nIdleMs = 0;          // an accepted connection that received nothing this long ends
    int m_nReceiveBytes = 0;         // receive buffer of every connection with the gateway
    std::string m_strAllowedAddress; // the allowed address as text, for the listener's filter
    StackCore* m_pStack = nullptr;   // logs evictions, watches the idle bound
};

// Starts guarding the listener (one at a time) and the library's connections to the gateway;
// StopGuardingAccept ends it. A listener not known yet is taken, and its filter attached, as the
// library first accepts on a socket listening on the port. Stack thread only, as the library
// accepts and connects there.
void GuardAccept(const AcceptPolicy& policy);
void StopGuardingAccept();

// Stops (hold) or resumes reading the connections the guard admitted: while held the library
// reads none of them, so their unread bytes fill the kernel's buffer and TCP holds the gateway
// back; connections admitted meanwhile are held from the start. The library's own connections to
// the gateway are never held. Stack thread only.
void HoldGatewayStreams(bool hold);

// Shuts down the accepted connections that have received nothing for the idle bound (the library
// bounds idle time only from a connection's first message on). Returns the milliseconds until the
// next one is due, or -1 when no connection is left to watch. Stack thread only.
long EndIdleStreams();

}  // namespace sipkit
