#pragma once
// Process-wide values of the stack that several of its files share. Words that any thread may
// set or read at any time are atomic; the sockets are set before the stack's threads start and
// closed only after both have been joined.
#include <atomic>
#include <cstdint>

#include "ipkts/stack/pt_packet.h"

// The one instance of a piece of the stack's process-wide state. It is never destroyed, so that a
// stack thread still running when the process exits never meets a destroyed object.
template <typename T>
T& ptProcessWide() {
    static T* const object = new T();
    return *object;
}

struct PtStackState {
    std::atomic<uint32_t> startLocalIpNet{0};  // start-up local address, network order
    std::atomic<uint32_t> localIp{0};          // running local address, host order
    std::atomic<uint32_t> altAuthIp{0};        // alternative key address, host order (0 none)
    std::atomic<uint32_t> serverIp{0};         // where the application sends its signalling
    std::atomic<uint64_t> mac{0};              // the 6 MAC bytes, first byte lowest
    std::atomic<uint8_t> peerVersion{0};

    std::atomic<bool> natOn{false};
    std::atomic<bool> natReport{false};
    std::atomic<bool> natOverTcp{false};
    std::atomic<bool> tcpReport{false};
    std::atomic<uint32_t> mappedIp{0};   // learnt by the NAT test, host order
    std::atomic<uint32_t> changedIp{0};

    int mainSock = -1;
    int mcastSock = -1;
    std::atomic<uint16_t> localPortNet{0xFFFF};  // bound port of the main socket, network order
};

PtStackState& ptStack();

// The key-address inputs as they stand now.
PtKeyContext ptStackKeyContext();
