#pragma once
// Hooks of the TCP transport into the stack. The transport is not built yet: it never starts,
// carries nothing and has no descriptors for the receive thread to wait on.
#include <cstdint>

#include "ipkts/stack/pt_taskmsg.h"

int ptTcpStart();
void ptTcpStop();
// Offers a message to the TCP layer: 1 when it is not for TCP (the caller sends it by UDP),
// else the bytes sent or -1.
int ptTcpTransmit(const PtTaskView& msg, uint8_t flags, unsigned selector);
