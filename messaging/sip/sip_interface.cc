#include "messaging/sip/sip_interface.h"

#include <cstdio>
#include <cstring>

#include "core/debug_trace.h"
#include "core/utilities.h"
#include "messaging/sip/login_answer.h"
#include "messaging/sip/sip_app.h"
#include "messaging/sip/sip_callbacks.h"

namespace {

constexpr int kRegisterWithKeyFromMajor = 6;
constexpr int kMfcOffset = 24;
constexpr int kSfcOffset = 25;
constexpr int kLogLevel = 2;
constexpr size_t kPrintLimit = 1024;

std::atomic<CSIPInterface*> g_pSIPInterface{nullptr};

// A key as the log shows it: every digit hidden.
std::string MaskedKey(const std::string& key) { return std::string(key.size(), '*'); }

}  // namespace

int callback_handler4message(int length, const uint8_t* body) {
    CSIPInterface* sip = g_pSIPInterface.load();
    if (sip == nullptr) return length;
    if (sip->RcvQueueFull()) return SIP_NO_ROOM;
    return sip->ProcessRcvBuffer(body, length) ? 1 : 0;
}

int callback_print(const char* format, va_list args) {
    char line[kPrintLimit];
    const int n = vsnprintf(line, sizeof line, format, args);
    CSIPInterface* sip = g_pSIPInterface.load();
    if (sip == nullptr) {
        printf("%s %s\n", "callback_print", line);
        return n;
    }
    CDebugTrace* trace = sip->TraceWriter();
    if (!sip->m_bTraceOn.load() || trace == nullptr) return n;
    trace->Trace(kLogLevel, "%s", line);
    return n;
}

void callback_handler4session(const SipSessionInfo& /*info*/) {}

CSIPInterface::CSIPInterface(const std::string& threadName) : CThreadBase(threadName) {
    SemaphoreCreate(&m_hQueueLock, 1);
    SemaphoreCreate(&m_hWakeSem, 1);
}

CSIPInterface::~CSIPInterface() {
    if (m_bInitialized.load() || g_pSIPInterface.load() == this) Release();
    m_bWaitEnabled = false;
    SemaphoreSignal(&m_hWakeSem);
    StopThreadAndWait();  // before the semaphores go
    SemaphoreRelease(&m_hWakeSem);
    SemaphoreRelease(&m_hQueueLock);
}

void CSIPInterface::SetLastError(const char* text) {
    {
        std::lock_guard<std::mutex> lock(m_mtxLastError);
        m_strLastError = text;
    }
    ZOR_TRACE(m_pTrace.load(), TRACE_CRITICAL, "%s", text);
}

std::string CSIPInterface::GetLastError() const {
    std::lock_guard<std::mutex> lock(m_mtxLastError);
    return m_strLastError;
}

std::string CSIPInterface::GetUserKey() const { return m_strUserKey; }

bool CSIPInterface::Initialize(const std::string& localAddr, const std::string& serverAddr,
                               int param, const std::string& logFile, uint8_t bTCP,
                               CDebugTrace* trace) {
    m_pTrace = trace;
    m_strLocalAddr = localAddr;
    m_strServerAddr = serverAddr;
    m_nInitParam = param;
    if (logFile.size() > 1) m_strLogFile = logFile;
    m_bTCP = bTCP;
    ClearRcvPackets();  // before the stack can deliver anything
    m_strUserKey = SIP_INITIAL_USER_KEY;
    g_pSIPInterface = this;

    if (dllPtcStackManipulate(SIP_STACK_CONSTRUCT, localAddr.c_str(), serverAddr.c_str(),
                              m_strLogFile.c_str(), kLogLevel, bTCP) != 1) {
        SetLastError("[SIP] INVOKE Fail");
        return false;
    }
    if (PtcSetServerIP(serverAddr.c_str(), static_cast<int>(serverAddr.size())) != 1) {
        SetLastError("[SIP] SETSERVER Fail");
        return false;
    }
    if (PtcSetFromURI(m_strUserKey.c_str(), localAddr.c_str(), 0, 1) != 1) {
        SetLastError("[SIP] SetFromURI Fail");
        return false;
    }
    m_bWaitEnabled = true;
    if (!StartThread(0)) {
        SetLastError("[SIP] THREAD Fail");
        return false;
    }
    ZOR_TRACE(m_pTrace.load(), TRACE_DEBUG, "SIP Initialization Success!");
    m_bInitialized = true;
    return true;
}

bool CSIPInterface::Release() {
    // The stack thread is joined here, so no body is being received once this returns.
    if (dllPtcStackManipulate(SIP_STACK_DESTRUCT, m_strLocalAddr.c_str(), m_strServerAddr.c_str(),
                              m_strLogFile.c_str(), kLogLevel, m_bTCP) != 1) {
        SetLastError("[SIP] SHUTDOWN Fail");
        return false;
    }
    ZOR_TRACE(m_pTrace.load(), TRACE_DEBUG, "SIP Release Success!");
    CSIPInterface* self = this;
    g_pSIPInterface.compare_exchange_strong(self, nullptr);
    m_bInitialized = false;
    m_bWaitEnabled = false;
    SemaphoreSignal(&m_hWakeSem);
    StopThreadAndWait();
    ClearRcvPackets();
    return true;
}

void CSIPInterface::ClearRcvPackets() { m_listRcvPackets.Clear(); }

bool CSIPInterface::RcvQueueFull() {
    SemLock lock(m_hQueueLock);
    return m_listRcvQueue.size() >= SIP_RCV_QUEUE_LIMIT;
}

bool CSIPInterface::SendMsgPacket(const std::wstring* /*requestId*/,
                                  std::unique_ptr<CMsgPacket> packet) {
    if (!packet) return false;
    bool result = true;
    for (int n = 1; n <= packet->GetSendBufCount(); ++n) {
        result = SendZORMessage(packet->GetSendBuf(n), packet->GetSendBufLen(n));
    }
    return result;
}

bool CSIPInterface::SendZORMessage(const uint8_t* fragment, uint16_t length) {
    if (fragment == nullptr || !m_bSendEnabled.load() ||
        PtcSendMsgBin(reinterpret_cast<const char*>(fragment), length) != 1) {
        ZOR_TRACE(m_pTrace.load(), TRACE_ERROR, "SIP Send Fail!");
        return false;
    }
    if (m_bTraceOn.load()) {
        const bool header = length > kSfcOffset;
        ZOR_TRACE(m_pTrace.load(), TRACE_DEBUG, "Snd sip msg(%d) : MFC[0x%02x] SFC[0x%02x]", length,
                  header ? fragment[kMfcOffset] : 0, header ? fragment[kSfcOffset] : 0);
    }
    return true;
}

bool CSIPInterface::ProcessRcvBuffer(const uint8_t* body, int length) {
    if (body == nullptr || !m_bInitialized.load()) return false;
    if (m_bTraceOn.load()) {
        const bool header = length > kSfcOffset;  // the length is checked before a byte is read
        ZOR_TRACE(m_pTrace.load(), TRACE_DEBUG, "Rcv sip msg(%d) : MFC[0x%02x] SFC[0x%02x]", length,
                  header ? body[kMfcOffset] : 0, header ? body[kSfcOffset] : 0);
    }
    if (length <= 0) {
        ZOR_TRACE(m_pTrace.load(), TRACE_CRITICAL, "ProcessRcvBuffer-fail");
        return false;
    }
    std::vector<std::unique_ptr<CMsgPacket>> complete;
    const CMsgAssembler::Outcome outcome = m_listRcvPackets.Feed(body, length, complete);
    if (!complete.empty()) {
        {
            SemLock lock(m_hQueueLock);
            for (auto& packet : complete) m_listRcvQueue.push_back(std::move(packet));
        }
        for (size_t i = 0; i < complete.size(); ++i) SemaphoreSignal(&m_hWakeSem);
    }
    if (outcome.m_nUnread > 0 && !outcome.m_bShortTail) {
        ZOR_TRACE(m_pTrace.load(), TRACE_CRITICAL, "ProcessRcvBuffer-fail");
    }
    return outcome.m_bConsumed;
}

bool CSIPInterface::BeforeThread() {
    return m_pfnZORCallBack != nullptr && m_pfnCtlCallBack != nullptr;
}

void CSIPInterface::AfterThread() { m_pTrace = nullptr; }

void CSIPInterface::Run() {
    while (m_bRunning.load()) {
        std::unique_ptr<CMsgPacket> packet;
        {
            SemLock lock(m_hQueueLock);
            if (!m_listRcvQueue.empty()) {
                packet = std::move(m_listRcvQueue.front());
                m_listRcvQueue.pop_front();
            }
        }
        if (packet) {
            if (m_strUserKey == SIP_INITIAL_USER_KEY) HandleLoginAnswer(*packet);
            m_pfnZORCallBack(packet.get());
        } else if (m_bWaitEnabled.load()) {
            SemaphoreWait(&m_hWakeSem);
        }
    }
}

// The first message after Initialize answers the login: the user key, the result and the server
// version decide whether and how the client registers.
void CSIPInterface::HandleLoginAnswer(CMsgPacket& packet) {
    LoginAnswer answer;
    if (!ReadLoginAnswer(packet, answer)) return;
    m_strUserKey = answer.m_strUserKey;
    if (PtcSetFromURI(m_strUserKey.c_str(), m_strLocalAddr.c_str(), 0, 1) != 1) {
        SetLastError("[SIP] SetFromURI Fail");
        return;
    }
    if (answer.m_wResult != 0) {
        ZOR_TRACE(m_pTrace.load(), TRACE_DEBUG, "[SIP] Login fail [0x%04x]", answer.m_wResult);
        // Back to the initial key, so that the next login answer is read as one.
        m_strUserKey = SIP_INITIAL_USER_KEY;
        PtcSetFromURI(m_strUserKey.c_str(), m_strLocalAddr.c_str(), 0, 1);
        return;
    }
    if (!answer.m_bHasVersion) {
        PtcRegister(0, nullptr);
        return;
    }
    ZOR_TRACE(m_pTrace.load(), TRACE_CRITICAL, "[SIP]Ver:%d DeviceKey:%s", answer.m_nMajor,
              MaskedKey(answer.m_strDeviceKey).c_str());
    if (answer.m_nMajor >= kRegisterWithKeyFromMajor) {
        PtcRegister(1, answer.m_strDeviceKey.c_str());
    } else {
        PtcRegister(0, nullptr);
    }
}
