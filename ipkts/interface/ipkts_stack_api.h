/*
 * The interface mirrors the ptKTSProt* calls one to one, dropping only Initialize's unused text
 * and OpenQueue's flag. Return values are the stack's own, so callers test for -1 (and -2 from
 * Initialize) the same way with any implementation. Byte order differs from method to method:
 * parameters named Net are in network order and those named Host are in host order.
 */
#pragma once
// The stack calls the IPKTS interface thread makes, behind one small interface so that tests can
// stand a fake stack in for the process-wide one. RealIPKTSStack forwards to the ptKTSProt*
// calls; any thread may call it.
#include <cstdint>

class IPKTSStackApi {
public:
    virtual ~IPKTSStackApi() = default;
    // mac is 6 bytes or null; baseDir is the folder that receives "msg".
    virtual int Initialize(uint32_t localIpNet, const uint8_t* mac, const char* baseDir) = 0;
    virtual int Release() = 0;
    virtual void SetLocalIP(uint32_t localIpNet) = 0;
    virtual void SetAuthAddr(uint32_t localIpHost) = 0;
    virtual void SetAltAuthAddr(uint32_t altIpHost) = 0;
    virtual uint16_t GetLocalPort() = 0;  // network byte order

    // index is a PtQueueIndex from 0 to 7 and mode a PtQueueMode; the handle returned is the one
    // CloseQueue, Receive and the two post calls expect.
    virtual int OpenQueue(int index, int mode) = 0;
    virtual int CloseQueue(int handle) = 0;
    // Readers pass a buffer of PT_TASK_MSG_MAX (1024) bytes, because one task message can be that
    // long.
    virtual int Receive(int handle, uint8_t* buffer, int size) = 0;
    // addrBlock holds type-length-value elements such as PT_ADDR_ELEM_IPV4 and PT_ADDR_ELEM_PORT,
    // with values in host order.
    virtual int PostMsg(int handle, uint8_t source, uint8_t type, uint32_t code,
                        const uint8_t* addrBlock, uint16_t addrLen, const uint8_t* payload,
                        uint16_t payloadLen) = 0;
    virtual int PostMulticast(int handle, uint8_t source, const uint8_t* payload,
                              uint16_t length) = 0;

    virtual int StartNATCheck(uint8_t plan, uint32_t serverIp, uint16_t port) = 0;
    virtual int GetNATState() = 0;
    virtual int IsNATEnabled() = 0;
    virtual void SetNATMode(int on) = 0;
    virtual void SetNATReport(int on) = 0;
    virtual int GetMappedAddr(uint32_t* ip, uint16_t* port) = 0;
    virtual int GetNATAddrs(uint32_t* ip1, uint16_t* port1, uint32_t* ip2, uint16_t* port2) = 0;
    virtual int IsSymmetricNAT() = 0;
    virtual int SetNATOverTCP(int on) = 0;
};

// final, so calls through a RealIPKTSStack pointer may be devirtualised.
class RealIPKTSStack final : public IPKTSStackApi {
public:
    int Initialize(uint32_t localIpNet, const uint8_t* mac, const char* baseDir) override;
    int Release() override;
    void SetLocalIP(uint32_t localIpNet) override;
    void SetAuthAddr(uint32_t localIpHost) override;
    void SetAltAuthAddr(uint32_t altIpHost) override;
    uint16_t GetLocalPort() override;
    int OpenQueue(int index, int mode) override;
    int CloseQueue(int handle) override;
    int Receive(int handle, uint8_t* buffer, int size) override;
    int PostMsg(int handle, uint8_t source, uint8_t type, uint32_t code, const uint8_t* addrBlock,
                uint16_t addrLen, const uint8_t* payload, uint16_t payloadLen) override;
    int PostMulticast(int handle, uint8_t source, const uint8_t* payload,
                      uint16_t length) override;
    int StartNATCheck(uint8_t plan, uint32_t serverIp, uint16_t port) override;
    int GetNATState() override;
    int IsNATEnabled() override;
    void SetNATMode(int on) override;
    void SetNATReport(int on) override;
    int GetMappedAddr(uint32_t* ip, uint16_t* port) override;
    int GetNATAddrs(uint32_t* ip1, uint16_t* port1, uint32_t* ip2, uint16_t* port2) override;
    int IsSymmetricNAT() override;
    int SetNATOverTCP(int on) override;
};
