#pragma once
// The TCP transport: a listener on the stack's port, connections opened on demand for messages
// whose address block asks for TCP, and the cutting of the byte stream into packets, which the
// receive thread hands to the receive path like datagrams. At most 32 connections, of which the
// one idle the longest makes room for a new one; a connection without a whole packet either way
// for the idle bound is closed; at most one incomplete packet (1020 bytes) is kept per
// connection; connects wait at most 3 s.
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/settings.h"
#include "ipkts/stack/pt_taskmsg.h"

// Seconds a connection may stay idle, read at each start of the TCP layer.
inline constexpr CSetting IPKTS_TCP_IDLE_SECONDS{"ZOR_IPKTS_TCP_IDLE", "300"};

// Address-block element of the transport: escape id 0x7F, length 3, id 0x68, length 1, mode
// (0 UDP, 1 TCP connecting when needed, 3 TCP over an existing connection only, others TCP when
// a connection exists).
inline constexpr uint8_t PT_ADDR_ELEM_ESCAPE = 0x7F;
inline constexpr uint8_t PT_ADDR_ELEM_TCP = 0x68;

int ptTcpStart();
void ptTcpStop();
// Offers a message to the TCP layer: 1 when it is not for TCP (the caller sends it by UDP),
// else the bytes sent or -1.
int ptTcpTransmit(const PtTaskView& msg, uint8_t flags, unsigned selector);

// The connection to that peer, opened (waiting at most 3 s) when there is none: its socket or -1.
int ptTcpConnect(uint32_t ip, uint16_t port, uint8_t flag);

// The listener and connections for the receive thread's wait, and the handling of one of them
// when it is readable.
void ptTcpPollFds(std::vector<pollfd>* fds);
void ptTcpOnReadable(int sock);

// Cuts complete packets from the front of a stream buffer (offsets into it); returns how many
// bytes they used, the rest being the start of the next packet. Bytes that do not start like a
// packet header are all used up (dropped).
struct PtTcpPacket {
    size_t offset;
    size_t length;
};
size_t ptTcpCut(const uint8_t* bytes, size_t length, std::vector<PtTcpPacket>* packets);

// The transport element of an address block: false when it is malformed; *mode 0 when absent.
bool ptTcpElement(const uint8_t* addr, size_t addrLen, uint8_t* mode);
// Writes the transport element with that mode (5 bytes); returns its length.
size_t ptTcpAddrElement(uint8_t* out, uint8_t mode);
