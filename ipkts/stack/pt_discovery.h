#pragma once
// The discovery service on the discovery group: queries for this client, its assignment to
// another party (assign, release, reset, ask) with their replies, and the replies addressed to
// it, which go to the application. Runs on the receive thread.
#include "ipkts/stack/pt_packet.h"

struct PtRxRecord;

// Clears the assignment (at every start of the stack).
void ptDiscoveryReset();
// A received class-5 packet with a discovery payload; 0 when handled, -1 when dropped.
int ptDiscoveryDispatch(const PtRxRecord& rec, const IPKTSHeader& header);
