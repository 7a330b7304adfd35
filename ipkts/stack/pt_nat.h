#pragma once
// Hooks of the NAT test (client and responder) and the echo into the packet layer. Discovery
// (service 2 of class 5) is not served by this build: its packets are dropped.
#include "ipkts/stack/pt_packet.h"

struct PtRxRecord;
struct PtPktBuf;

// Resets the NAT state at a start of the stack (module on or off).
void ptNatReset(bool on);
// A received class-5 packet; 0 when handled, -1 when dropped.
int ptNatDispatch(const PtRxRecord& rec, const IPKTSHeader& header);
// The last retransmission of a NAT-test request was given up.
void ptNatRequestGivenUp(const PtPktBuf& buf);
