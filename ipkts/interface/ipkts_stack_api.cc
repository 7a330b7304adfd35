/*
 * Each RealIPKTSStack method hands its arguments unchanged to the matching ptKTSProt* call of the
 * process-wide stack and returns that call's result untouched. The class keeps no state of its
 * own, so every rule on threads, byte order and call order is the stack's. This lets a fake stack
 * in tests and the real one be swapped behind IPKTSStackApi without callers noticing any
 * difference.
 */
#include "ipkts/interface/ipkts_stack_api.h"

#include "ipkts/stack/ipkts_stack.h"

int RealIPKTSStack::Initialize(uint32_t localIpNet, const uint8_t* mac, const char* baseDir) {
    // The text argument is passed as null because the stack leaves it unused; a null or empty
    // baseDir makes the stack use the application data folder.
    return ptKTSProtInitialize(localIpNet, mac, nullptr, baseDir);
}
int RealIPKTSStack::Release() { return ptKTSProtRelease(); }
void RealIPKTSStack::SetLocalIP(uint32_t localIpNet) { ptKTSProtSetLocalIP(localIpNet); }
void RealIPKTSStack::SetAuthAddr(uint32_t localIpHost) { ptKTSProtSetAuthAddr(localIpHost); }
void RealIPKTSStack::SetAltAuthAddr(uint32_t altIpHost) { ptKTSProtSetAltAuthAddr(altIpHost); }
uint16_t RealIPKTSStack::GetLocalPort() { return ptKTSProtGetLocalPort(); }
// The stack's third argument, flag, is always 0 here; index and mode go through unchecked, so bad
// values come back as -1 with errno set to EINVAL.
int RealIPKTSStack::OpenQueue(int index, int mode) { return ptKTSProtOpenQueue(index, mode, 0); }
int RealIPKTSStack::CloseQueue(int handle) { return ptKTSProtCloseQueue(handle); }
int RealIPKTSStack::Receive(int handle, uint8_t* buffer, int size) {
    return ptKTSProtReceive(handle, buffer, size);
}
// The handle must have been opened for writing; failures come back as -1 from the stack.
int RealIPKTSStack::PostMsg(int handle, uint8_t source, uint8_t type, uint32_t code,
                            const uint8_t* addrBlock, uint16_t addrLen, const uint8_t* payload,
                            uint16_t payloadLen) {
    return ptKTSProtPostMsg(handle, source, type, code, addrBlock, addrLen, payload, payloadLen);
}
int RealIPKTSStack::PostMulticast(int handle, uint8_t source, const uint8_t* payload,
                                  uint16_t length) {
    return ptKTSProtPostMulticast(handle, source, payload, length);
}
// serverIp and port are in host byte order; plan 0 only learns the mapped address, while plans 1
// and 2 also ask the server to answer from another port.
int RealIPKTSStack::StartNATCheck(uint8_t plan, uint32_t serverIp, uint16_t port) {
    return ptKTSProtStartNATCheck(plan, serverIp, port);
}
int RealIPKTSStack::GetNATState() { return ptKTSProtGetNATState(); }
int RealIPKTSStack::IsNATEnabled() { return ptKTSProtIsNATEnabled(); }
void RealIPKTSStack::SetNATMode(int on) { ptKTSProtSetNATMode(on); }
void RealIPKTSStack::SetNATReport(int on) { ptKTSProtSetNATReport(on); }
// Both outputs are filled by the stack; the result is the stack's own 0 or -1.
int RealIPKTSStack::GetMappedAddr(uint32_t* ip, uint16_t* port) {
    return ptKTSProtGetMappedAddr(ip, port);
}
int RealIPKTSStack::GetNATAddrs(uint32_t* ip1, uint16_t* port1, uint32_t* ip2, uint16_t* port2) {
    return ptKTSProtGetNATAddrs(ip1, port1, ip2, port2);
}
int RealIPKTSStack::IsSymmetricNAT() { return ptKTSProtIsSymmetricNAT(); }
int RealIPKTSStack::SetNATOverTCP(int on) { return ptKTSProtSetNATOverTCP(on); }
