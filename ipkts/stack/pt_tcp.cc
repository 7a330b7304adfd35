#include "ipkts/stack/pt_tcp.h"

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_state.h"

int ptTcpStart() { return 0; }

void ptTcpStop() {}

int ptTcpTransmit(const PtTaskView&, uint8_t, unsigned) { return 1; }

int ptKTSProtTCPStart() { return -1; }

int ptKTSProtTCPStop() { return 0; }

uint16_t ptKTSProtTCPGetLocalPort(uint32_t, uint16_t) { return 0xFFFF; }

void ptKTSProtSetTCPReport(int on) { ptStack().tcpReport.store(on != 0); }
