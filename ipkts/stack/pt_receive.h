#pragma once
// The receive path: verification of every received packet, acknowledgement, the duplicate filter
// and dispatch by class to the application queue. Runs on the receive thread only.
#include <cstdint>

#include "core/wire_constants.h"

// One received datagram (or one packet cut from a stream).
struct PtRxRecord {
    int sock = -1;
    bool multicast = false;  // came in on the discovery socket
    bool toGroup = false;    // ... addressed to the discovery group
    bool tcp = false;        // cut from a TCP connection (sock is the connection)
    uint32_t srcIp = 0;      // host order
    uint16_t srcPort = 0;    // host order
    int count = 0;
    uint8_t data[IPKTS_MAX_DATAGRAM] = {};
};

// Verifies and dispatches one packet: 0 when dispatched, -1 when dropped.
int ptPktReceive(const PtRxRecord& rec);

// The receive side's handles and filters: opened or reset at start, closed at stop.
bool ptPktRxOpen();
void ptPktRxClose();
// The receive thread's own queue handle (stop requests).
int ptPktRxQueue();
// The receive side's write handle on "/msg/appmain" or "/msg/prottx" (-1 when not open).
int ptPktRxWriteHandle(int index);

// Duplicate filter: for each sender only its last reliable packet taken is remembered, for
// 3000 ms. Seen tells whether this packet is that one; Remember makes it the sender's last one;
// Filter does both (1 for a duplicate).
bool ptPktDupSeen(uint32_t srcIp, uint16_t srcPort, uint16_t seqNo, uint16_t checksum);
void ptPktDupRemember(uint32_t srcIp, uint16_t srcPort, uint16_t seqNo, uint16_t checksum);
int ptPktDupFilter(uint32_t srcIp, uint16_t srcPort, uint16_t seqNo, uint16_t checksum);
void ptPktDupReset();
