#pragma once
// Hooks of the NAT test (client and responder), the echo and the discovery service (class-5
// packets) into the packet layer.
#include "ipkts/stack/pt_packet.h"

struct PtRxRecord;
struct PtPktBuf;

// Resets the NAT state at a start of the stack (module on or off).
void ptNatReset(bool on);
// A received class-5 packet; 0 when handled, -1 when dropped.
int ptNatDispatch(const PtRxRecord& rec, const IPKTSHeader& header);
// The last retransmission of a NAT-test request was given up.
void ptNatRequestGivenUp(const PtPktBuf& buf);
