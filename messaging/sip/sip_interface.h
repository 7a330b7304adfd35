#pragma once
// CSIPInterface: the controller's handle on the SIP link to the unified-communications gateway.
// It starts and stops the SIP application layer (sip_app.h), sends the fragments of outgoing ZOR
// messages, reassembles received fragments and hands each whole message to the controller's
// ZORCallBack on its own thread ("SIPInterface"). The first message received answers the login:
// it gives the user key, and the interface then registers (with the device key from 6.x servers).
//
// Threads: Initialize, Release and sending on the controller's thread; ProcessRcvBuffer on the
// SIP stack thread (through callback_handler4message); Run on "SIPInterface". One interface exists
// at a time (g_pSIPInterface). Lifetime: Release (stack joined, thread joined) before deletion;
// the destructor does the same when Release was not called.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/thread_base.h"
#include "messaging/msg_assembler.h"
#include "messaging/msg_packet.h"

class CDebugTrace;

using ZORCallBackFn = void (*)(CMsgPacket* packet);
using CtlEventCallBackFn = void (*)(int type, const std::wstring& messageId,
                                    const std::wstring& message);

inline constexpr char SIP_INITIAL_USER_KEY[] = "00000000";
inline constexpr char SIP_DEFAULT_LOG_FILE[] = "TessleSipLog.txt";
// Complete messages waiting for the interface thread; past it the gateway is asked to resend.
inline constexpr size_t SIP_RCV_QUEUE_LIMIT = 1000;

class CSIPInterface : public CThreadBase {
public:
    explicit CSIPInterface(const std::string& threadName);
    ~CSIPInterface() override;

    bool Initialize(const std::string& localAddr, const std::string& serverAddr, int param,
                    const std::string& logFile, uint8_t bTCP, CDebugTrace* trace);
    bool Release();
    // Sends every fragment of a framed packet; the result is that of the last fragment.
    bool SendMsgPacket(const std::wstring* requestId, std::unique_ptr<CMsgPacket> packet);
    bool SendZORMessage(const uint8_t* fragment, uint16_t length);
    // One received (unscrambled) MESSAGE body with one or more fragments back to back.
    bool ProcessRcvBuffer(const uint8_t* body, int length);
    // True when m_listRcvQueue holds SIP_RCV_QUEUE_LIMIT messages.
    bool RcvQueueFull();
    void ClearRcvPackets();

    std::string GetLastError() const;
    std::string GetUserKey() const;

    ZORCallBackFn m_pfnZORCallBack = nullptr;
    CtlEventCallBackFn m_pfnCtlCallBack = nullptr;
    std::atomic<bool> m_bTraceOn{false};
    CDebugTrace* TraceWriter() const { return m_pTrace.load(); }

protected:
    void Run() override;
    bool BeforeThread() override;
    void AfterThread() override;

private:
    void HandleLoginAnswer(CMsgPacket& packet);
    void SetLastError(const char* text);

    std::atomic<bool> m_bInitialized{false};
    std::string m_strLocalAddr;
    std::string m_strServerAddr;
    int m_nInitParam = 0;
    std::string m_strLogFile = SIP_DEFAULT_LOG_FILE;
    uint8_t m_bTCP = 0;
    CMsgAssembler m_listRcvPackets;                        // stack thread (or with it stopped)
    std::list<std::unique_ptr<CMsgPacket>> m_listRcvQueue;  // under m_hQueueLock
    SemHandle m_hQueueLock;
    SemHandle m_hWakeSem;
    mutable std::mutex m_mtxLastError;  // written by the controller's and the interface's threads
    std::string m_strLastError;
    std::string m_strUserKey = SIP_INITIAL_USER_KEY;  // "SIPInterface" thread
    std::atomic<bool> m_bSendEnabled{true};
    std::atomic<bool> m_bWaitEnabled{true};
    std::atomic<CDebugTrace*> m_pTrace{nullptr};
};
