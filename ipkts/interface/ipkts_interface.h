#pragma once
// CIPKTSInterface: the one object through which the program talks to the call server over the
// IPKTS stack. Its thread ("IPKTSThread") reads the stack's application queue, turns each server
// message into the page's JSON for IPKTSCallBack, hands ZOR messages embedded in message 0xD7 to
// ZORCallBack and answers keep-alives itself. SendPacket runs on its caller's thread (the
// controller's, or this thread for keep-alive replies): it runs the NAT test for messages 1 and
// 31 and posts the fragments to the stack's transmit queue.
//
// Session values (session CallID, slot, system type, language) are single words written by one
// thread and read by the other: atomics, no lock. The callbacks run on the interface thread,
// except CtlEventCallBack, which SendPacket calls on its caller's thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/thread_base.h"
#include "ipkts/interface/ipkts_packet.h"
#include "ipkts/interface/ipkts_stack_api.h"
#include "messaging/code_page.h"
#include "messaging/msg_packet.h"
#include "messaging/server_version.h"

class CDebugTrace;

using IPKTSCallBackFn = void (*)(unsigned slot, int commandId, const std::wstring& json);
using IPKTSZORCallBackFn = void (*)(CMsgPacket* packet);
using IPKTSCtlCallBackFn = void (*)(int type, const std::wstring& requestId,
                                    const std::wstring& text);

inline constexpr uint32_t IPKTS_NO_SESSION = 0xFEFEFEFE;
inline constexpr uint16_t IPKTS_DEFAULT_PORT = 5588;
// Upper bound of one NAT test; the stack's own timers normally end it well before.
inline constexpr int IPKTS_NAT_WAIT_LIMIT_MS = 10000;

class CIPKTSInterface : public CThreadBase {
public:
    // `stack` null: the process-wide stack.
    explicit CIPKTSInterface(const std::string& threadName,
                             std::shared_ptr<IPKTSStackApi> stack = nullptr);
    ~CIPKTSInterface() override;

    // Starts the stack on the local address and the interface thread. `bTCP` and
    // `bActivePolling` are accepted and not used: the interface works over UDP.
    bool Initialize(const std::string& localAddr, const uint8_t* mac, const std::string& serverAddr,
                    int serverPort, uint8_t bTCP, uint8_t bActivePolling, CDebugTrace* trace);
    // Sends one message and deletes it. A failed NAT test drops it and tells CtlEventCallBack.
    void SendPacket(const std::wstring& requestId, std::unique_ptr<CIPKTSPacket> packet);
    bool ChangeLocalAddr(const std::string& addr);
    const ServerVersion* GetServerVersion() const;
    // Stops the thread (it is woken even while blocked reading), then the stack. Always true.
    bool Release();

    IPKTSCallBackFn m_pfnIPKTSCallBack = nullptr;
    IPKTSZORCallBackFn m_pfnZORCallBack = nullptr;
    IPKTSCtlCallBackFn m_pfnCtlCallBack = nullptr;
    CodePageEncodingFn m_pfnGetEncoding = nullptr;
    CodePageDecodeFn m_pfnDecodeText = nullptr;
    CodePageEncodeFn m_pfnEncodeText = nullptr;
    std::atomic<bool> m_bRecvEnabled{true};
    std::atomic<bool> m_bSendEnabled{true};
    std::string m_strBaseDir;

    std::atomic<uint32_t> m_dwSessionCallID{IPKTS_NO_SESSION};
    std::atomic<uint32_t> m_nSystemType{0};
    std::atomic<uint8_t> m_nLanguage{0};
    std::atomic<PlatformEncoding> m_pLanguageData{0};
    std::atomic<uint8_t> m_nSlotID{0};
    std::atomic<uint16_t> m_wAliveSlotID{0};  // SlotID of the last message 0 sent
    // The names the controller uses for the two members above.
    std::atomic<bool>& m_bReceiveOn = m_bRecvEnabled;
    std::atomic<uint16_t>& m_wSessionSlotID = m_wAliveSlotID;
    std::wstring m_strServerAddrW;
    std::string m_strServerAddr;
    uint16_t m_wServerPort = IPKTS_DEFAULT_PORT;
    int m_nNATWaitLimitMs = IPKTS_NAT_WAIT_LIMIT_MS;

    std::atomic<uint32_t> m_dwMappedIP{0};
    std::atomic<uint16_t> m_wMappedPort{0};
    std::atomic<bool> m_bSymmetricNAT{false};
    std::atomic<uint16_t> m_wLocalPort{IPKTS_DEFAULT_PORT};

protected:
    void InterruptThread() override;
    void Run() override;
    bool BeforeThread() override;
    void AfterThread() override {}

private:
    bool StartIPKTSThread();
    int ProcessStackEvent(const uint8_t* msg, int length);
    void ProcessServerMessage(const uint8_t* msg, int length);
    void SendAliveReply();
    bool CheckSTUN(CIPKTSPacket& packet);
    bool RunNATTest();
    void SetNATElements(CIPKTSPacket& packet, bool natTest);
    void SendFragments(const CIPKTSPacket& packet, const std::wstring& requestId);
    std::wstring RequestOfSent(const uint8_t* message, size_t length);
    void SetUpPacket(CIPKTSPacket& packet) const;
    void Report(int commandId, const std::wstring& json);

    std::shared_ptr<IPKTSStackApi> m_pStack;
    CDebugTrace* m_pTrace = nullptr;
    std::atomic<uint32_t> m_dwLocalIP{0};  // network order
    int m_nInitResult = 0;
    bool m_bProtocolUp = false;
    std::wstring m_strLocalAddr;
    std::atomic<int> m_hAppMainQueue{-1};
    std::atomic<int> m_hProtTxQueue{-1};
    // The request id of each of the last messages posted, so that a message the stack gives up
    // is reported to the page under the query that sent it.
    std::mutex m_sentLock;
    std::deque<std::pair<std::vector<uint8_t>, std::wstring>> m_sent;
    std::wstring m_strRecordJson;
    std::unique_ptr<ServerVersion> m_pServerVersion;  // written once by the interface thread
    std::atomic<const ServerVersion*> m_pServerVersionSeen{nullptr};
};
