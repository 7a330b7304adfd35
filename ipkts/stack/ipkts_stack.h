#pragma once
// The IPKTS protocol stack: framed packets to and from the call server over UDP, with checksum,
// authentication code, acknowledgement, retransmission and duplicate filtering. The stack exists
// once per process and runs two threads of its own (transmit and receive); the application talks
// to it through task messages on named FIFO queues and through the ptKTSProt* calls below, which
// any thread may call. Failures are reported by return values (-1, and -2 from
// ptKTSProtInitialize); bad queue arguments also set errno to EINVAL.
#include <cstdint>

// Queue indexes: the FIFO files "/msg/appmain" ... "/msg/prottmr" under the base folder.
enum PtQueueIndex : int {
    PT_QUEUE_APPMAIN = 0,  // stack -> application (server messages, stack events)
    PT_QUEUE_APPSUB1 = 1,
    PT_QUEUE_APPSUB2 = 2,
    PT_QUEUE_APPSUB3 = 3,
    PT_QUEUE_PROTTX = 4,   // application -> transmit thread
    PT_QUEUE_PROTRX = 5,   // stop requests for the receive thread
    PT_QUEUE_PROTTMR = 6,
    PT_QUEUE_UNNAMED = 7,
    PT_QUEUE_COUNT = 8,
};

// Open modes of a queue handle.
enum PtQueueMode : int {
    PT_QMODE_READ = 0,
    PT_QMODE_READ_NB = 1,
    PT_QMODE_WRITE = 2,
    PT_QMODE_WRITE_NB = 3,
    PT_QMODE_COUNT = 4,
};

// Source tasks (byte 0 of a task message).
enum PtTaskSource : uint8_t {
    PT_SRC_APP = 0,
    PT_SRC_APP2 = 1,
    PT_SRC_TX = 4,
    PT_SRC_RX = 5,
    PT_SRC_TIMER = 6,
    PT_SRC_TCP = 7,
};

// Task-message sizes: a message is at most 1024 bytes, of which 4 are its head; readers pass a
// buffer of PT_TASK_MSG_MAX bytes.
inline constexpr int PT_TASK_MSG_MAX = 1024;
inline constexpr int PT_TASK_REST_MAX = 1020;

// Address-block elements of a task message (type, length, value; values in host byte order).
inline constexpr uint8_t PT_ADDR_ELEM_IPV4 = 2;
inline constexpr uint8_t PT_ADDR_ELEM_PORT = 7;

// The stack's report to the application that it gave up a reliable packet of application
// signalling (no acknowledgement after every retransmission): type 1, source PT_SRC_TX, this
// code, and the given-up packet's payload (the application message as it was posted).
inline constexpr uint8_t PT_EVENT_TYPE = 1;
inline constexpr uint32_t PT_EVENT_GIVEN_UP = 40;

// Start and stop. Addresses: localIp in network order; MAC 6 bytes or null; text unused;
// baseDir is the folder that receives "msg" (null or empty: the application data folder).
int ptKTSProtInitialize(uint32_t localIp, const uint8_t* mac, const char* text,
                        const char* baseDir);
int ptKTSProtRelease();

// Addresses.
void ptKTSProtSetLocalIP(uint32_t localIpNet);
void ptKTSProtSetAuthAddr(uint32_t localIpHost);
void ptKTSProtSetAltAuthAddr(uint32_t altIpHost);
uint16_t ptKTSProtGetLocalPort();  // network byte order; 0xFFFF when not open

// Queues.
int ptKTSProtOpenQueue(int index, int mode, int flag);
int ptKTSProtCloseQueue(int handle);
int ptKTSProtReceive(int handle, uint8_t* buffer, int size);
int ptKTSProtPostMsg(int handle, uint8_t source, uint8_t type, uint32_t code,
                     const uint8_t* addrBlock, uint16_t addrLen, const uint8_t* payload,
                     uint16_t payloadLen);
int ptKTSProtPostMulticast(int handle, uint8_t source, const uint8_t* payload, uint16_t length);

// Reading a received task message (0, or -1 for a null or malformed message).
int ptKTSProtGetMsgSource(const uint8_t* msg, uint8_t* source);
int ptKTSProtGetMsgType(const uint8_t* msg, uint8_t* type);
int ptKTSProtGetTimerInfo(const uint8_t* msg, uint32_t* first, uint32_t* second, uint64_t* third);
int ptKTSProtGetMsgParts(const uint8_t* msg, uint32_t* code, uint8_t** addrBlock,
                         uint16_t* addrLen, uint8_t** payload, uint16_t* payloadLen);

// NAT test (addresses and ports in host byte order): plan 0 learns the mapped address from one
// request to the server; plans 1 and 2 then ask the server to answer from another port.
int ptKTSProtStartNATCheck(uint8_t plan, uint32_t serverIp, uint16_t port);
int ptKTSProtGetNATState();
int ptKTSProtIsNATEnabled();
void ptKTSProtSetNATMode(int on);
void ptKTSProtSetNATReport(int on);
int ptKTSProtGetMappedAddr(uint32_t* ip, uint16_t* port);
int ptKTSProtGetNATAddrs(uint32_t* ip1, uint16_t* port1, uint32_t* ip2, uint16_t* port2);
int ptKTSProtIsSymmetricNAT();
int ptKTSProtSetNATOverTCP(int on);

// TCP layer (host byte order): it runs with the stack; messages go over TCP only when their
// address block asks for it.
int ptKTSProtTCPStart();
int ptKTSProtTCPStop();
uint16_t ptKTSProtTCPGetLocalPort(uint32_t ip, uint16_t port);
void ptKTSProtSetTCPReport(int on);
