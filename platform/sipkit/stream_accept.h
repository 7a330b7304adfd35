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
    StackCore* m_pLog = nullptr;     // told when a connection is evicted or no descriptor is left
};

// Starts guarding the listener (one at a time); StopGuardingAccept ends it. Stack thread only, as
// the library accepts there.
void GuardAccept(const AcceptPolicy& policy);
void StopGuardingAccept();

}  // namespace sipkit
