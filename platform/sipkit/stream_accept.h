#pragma once
// Private to the SIP layer: the guard on the connections the library accepts (stream_accept.cc).
#include <cstddef>
#include <cstdint>

namespace sipkit {

struct StackCore;

// What the guard lets through on one listening socket.
struct AcceptPolicy {
    int m_fdListener = -1;
    uint32_t m_nAllowedAddress = 0;  // network order; anyone else's connection is closed at once
    uint16_t m_nGatewayPort = 0;     // network order: the port the library connects to the gateway on
    size_t m_nMaxStreams = 0;        // accepted connections alive at once
    unsigned m_nIdleMs = 0;          // an accepted connection that received nothing this long ends
    int m_nReceiveBytes = 0;         // receive buffer of every connection with the gateway
    StackCore* m_pStack = nullptr;   // logs evictions, watches the idle bound
};

// Starts guarding the listener (one at a time; none when m_fdListener is -1) and the library's
// connections to the gateway; StopGuardingAccept ends it. Stack thread only, as the library
// accepts and connects there.
void GuardAccept(const AcceptPolicy& policy);
void StopGuardingAccept();

// Shuts down the accepted connections that have received nothing for the idle bound (the library
// bounds idle time only from a connection's first message on). Returns the milliseconds until the
// next one is due, or -1 when no connection is left to watch. Stack thread only.
long EndIdleStreams();

}  // namespace sipkit
