#pragma once
// The transmit path: which task message becomes which packet class with which flags, framing and
// sending under the stack's one send lock, and the reliable side of it (retransmission with a
// send window of one packet per destination, acknowledgements in both directions). The stack's
// reliable answers to other parties' requests have windows of their own and a bound on how many
// are kept.
#include <cstddef>
#include <cstdint>

#include "ipkts/stack/pt_packet.h"
#include "ipkts/stack/pt_taskmsg.h"

struct PtRxRecord;

// Class byte of a packet for (type, source, code); 0 when the message has no class.
uint8_t ptPktClassOf(uint8_t type, uint8_t source, uint32_t code);

// Flags with which the transmit thread sends a message read from its queue; false when the
// message is not sent.
bool ptPktTxFlags(const PtTaskView& msg, uint8_t* flags);

// Frames and sends one packet for a task message. Selector bit 0 sends on the multicast socket,
// bit 3 keys the authentication code with the changed address. 0 on success (a reliable packet
// may wait behind an earlier one to the same destination), -1 when it cannot be framed.
int ptPktTransmit(const PtTaskView& msg, uint8_t flags, unsigned selector);

// Frames the packet of a message that goes over TCP into `out` (room for 14 + 1020 bytes): flags
// 0x04 and 0x08 removed (nothing on TCP is acknowledged), AckNo 0xFFFF, the next SeqNo. Returns
// its length, 0 when the message has no class.
size_t ptPktFrameForTcp(const PtTaskView& msg, uint8_t flags, unsigned selector, uint8_t* out);

// Answers a received packet that asked for an acknowledgement.
void ptPktSendAck(const PtRxRecord& rec, const IPKTSHeader& header, bool valid);

// A received class-0x12 packet from senderIp (host order): ends or hurries a retransmission.
void ptPktOnAck(const IPKTSHeader& header, uint32_t senderIp);

// The retransmission timer's callback.
void ptPktRetransmit(int32_t id, uint32_t key, void* buffer);

// Start and stop of the transmit side's buffers (stop frees every pending packet).
void ptPktTxReset();

// Reliable packets whose retransmission has not ended.
int ptPktPendingCount();
// Answers to other parties' requests that gave way to newer ones before they were acknowledged
// or given up (since the process started).
uint64_t ptPktAnswersDropped();
