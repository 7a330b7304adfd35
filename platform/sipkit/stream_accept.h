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
    size_t m_nMaxStreams = 0;        // accepted connections alive at once
    unsigned m_nIdleMs = 0;          // an accepted connection that received nothing this long ends
    StackCore* m_pStack = nullptr;   // logs evictions, watches the idle bound
};

// Starts guarding the listener (one at a time); StopGuardingAccept ends it. Stack thread only, as
// the library accepts there.
void GuardAccept(const AcceptPolicy& policy);
void StopGuardingAccept();

// Shuts down the accepted connections that have received nothing for the idle bound (the library
// bounds idle time only from a connection's first message on). Returns the milliseconds until the
// next one is due, or -1 when no connection is left to watch. Stack thread only.
long EndIdleStreams();

}  // namespace sipkit
