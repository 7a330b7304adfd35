#pragma once
// Readiness of a program a test started: whether a port of this network namespace is bound, read
// from the kernel's socket tables, so that a test waits for a receiver instead of sleeping.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/common/test_support.h"

namespace zor_test {

enum class Transport { Udp, Tcp };

// True when a UDP socket is bound to the port, or a TCP socket listens on it, over IPv4 or IPv6.
inline bool PortBound(Transport transport, uint16_t port) {
    constexpr unsigned kTcpListen = 0x0A;
    const char* const tables[2][2] = {{"/proc/net/udp", "/proc/net/udp6"}, {"/proc/net/tcp", "/proc/net/tcp6"}};
    for (const char* table : tables[transport == Transport::Tcp]) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column titles
        while (std::getline(in, line)) {
            // "  sl  local_address rem_address   st ...", addresses as HEXADDR:HEXPORT.
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state)) continue;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
            if (transport == Transport::Udp || std::stoul(state, nullptr, 16) == kTcpListen) return true;
        }
    }
    return false;
}

// Waits until the port is bound (see PortBound) or the time is up.
inline bool WaitPortBound(Transport transport, uint16_t port,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return WaitFor([&] { return PortBound(transport, port); }, limit);
}

}  // namespace zor_test
