// The protocol interfaces' life cycle: each is created when the page asks, not before its guard
// time after the last release has passed, and released in a fixed order at shut-down. Every
// operation runs on the UI thread and blocks it only for the designed guard waits and pauses
// (through m_hooks, which tests replace) and for the interfaces' own start and stop.
#include <cstdio>

#include "controller/controller_state.h"
#include "controller/page_events.h"
#include "controller/query_handler.h"
#include "core/constants.h"
#include "core/debug_trace.h"
#include "core/net/http_client.h"
#include "core/utilities.h"
#include "desktop/audio_devices.h"
#include "desktop/folders.h"
#include "desktop/system_monitors.h"
#include "ipkts/interface/ipkts_interface.h"
#include "media/ve_lib.h"
#include "messaging/sip/sip_interface.h"
#include "platform/webfw/cef_task.h"

namespace {

// A guard wait polls every 500 ms for at most 11 steps, so one wait blocks the UI thread for 5.5 s
// at the longest, even when the deadline lies further off.
constexpr int kGuardStepMs = 500;
constexpr int kGuardMaxSteps = 11;
constexpr int kPauseAfterIPKTSInitMs = 100;
constexpr int kPauseAfterSOAPInitMs = 100;
constexpr int kPauseAfterMediaInitMs = 100;
constexpr int kPauseAfterHttpOperationsMs = 200;
constexpr int kPauseAfterReleaseMs = 200;
constexpr char kMediaLogName[] = "medialog.txt";
constexpr char kMediaLogBackupName[] = "medialog_bk.txt";

// The two sides of the sound devices whose volume the media interface saved during a call.
struct SavedVolumeSide {
    // Member-function pointers let ReleaseMediaInterface run one loop for both sides: read the
    // device's name, read the volume saved for it, and hand both to the desktop setter.
    bool (CVELib::*deviceName)(std::string& out);
    int (CVELib::*savedVolume)() const;
    void (*setVolume)(const std::string& name, int volume);
};
constexpr SavedVolumeSide kSavedVolumeSides[] = {
    {&CVELib::GetOutputDeviceName, &CVELib::GetSavedOutputVolume, SetOutputVolume},
    {&CVELib::GetInputDeviceName, &CVELib::GetSavedInputVolume, SetInputVolume},
};

}  // namespace

// WaitForGuard reads this table by GuardIndex, so each entry must sit at the index of its kGuard
// value. The last field, when not 0, replaces the member guard time in the shut-down wait of
// ReleaseAllInterfaces, which gives SIP a fixed 5000 ms.
const CQueryHandler::ReleaseGuard CQueryHandler::kReleaseGuards[kGuardCount] = {
    {"IPKTS", &CQueryHandler::m_nIPKTSReleasedAt, &CQueryHandler::m_nIPKTSGuardMs, 0},
    {"SIP", &CQueryHandler::m_nSIPReleasedAt, &CQueryHandler::m_nSIPGuardMs, 5000},
    {"SOAP", &CQueryHandler::m_nSOAPReleasedAt, &CQueryHandler::m_nSOAPGuardMs, 0},
    {"Media", &CQueryHandler::m_nMediaReleasedAt, &CQueryHandler::m_nMediaGuardMs, 0},
};

// Media first, so that no call's voice outlives its signalling; the HTTP operations client
// before the IPKTS interface it belongs to; the SOAP client last.
void (CQueryHandler::*const CQueryHandler::kReleaseOrder[])() = {
    &CQueryHandler::ReleaseMediaInterface,  &CQueryHandler::ReleaseSIPInterface,
    &CQueryHandler::ReleaseHttpOperations,  &CQueryHandler::ReleaseIPKTSInterface,
    &CQueryHandler::ReleaseSOAPInterface,
};

// These are the default hooks: the real clock and sleep, and a logout sender that runs the stored
// text through the IPKTS or the ZOR query path and throws the reply away.
void CQueryHandler::InitLifecycleHooks() {
    m_hooks.now = &CUtilities::GetTickCountMs;
    m_hooks.sleep = [](int ms) { CUtilities::SleepMs(ms); };
    m_hooks.sendLogout = [this](bool ipkts, const std::wstring& query) {
        std::wstring reply;
        if (ipkts) {
            ProcessIPKTSQuery(query, reply);
        } else {
            ProcessZORQuery(query, reply);
        }
    };
}

// A releasedAt of 0 means there is no release to wait for. Otherwise it pauses in steps until the
// clock passes releasedAt + guardMs, tracing the interface word once on the first step. For
// example, released at 10000 with a 2000 ms guard and now at 10800, the deadline 12000 is passed
// after the third step, at about 12300.
void CQueryHandler::WaitForReleaseGuardTime(const char* interfaceWord, int64_t releasedAt,
                                            int64_t guardMs) {
    if (releasedAt == 0) return;
    const int64_t deadline = releasedAt + guardMs;
    if (m_hooks.now() >= deadline) return;
    for (int step = 1; step <= kGuardMaxSteps; ++step) {
        Pause(kGuardStepMs);
        if (step == 1) ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Interface - %s", interfaceWord);
        if (m_hooks.now() >= deadline) return;
    }
}

// Zeroing the stamp after the wait means a later create, or the shut-down wait, only waits again
// after a new release.
void CQueryHandler::WaitForGuard(GuardIndex index) {
    const ReleaseGuard& guard = kReleaseGuards[index];
    WaitForReleaseGuardTime(guard.word, this->*guard.releasedAt, this->*guard.guardMs);
    this->*guard.releasedAt = 0;
}

// Does nothing when a client already exists. The callbacks are set before StartForURLRequests, so
// they are in place from its first request on.
void CQueryHandler::CreateHttpOperations(const std::string& localAddr) {
    CEF_REQUIRE_UI_THREAD();
    if (m_pHttpOperations) return;
    m_pHttpOperations = std::make_unique<CHttpClientControl>(1, 1);
    m_pHttpOperations->m_pfnCompletionCallback = HttpResponseCallBack;
    m_pHttpOperations->m_pfnFailureCallback = HttpFailureCallBack;
    m_pHttpOperations->m_bQueueRequests = false;  // no free connection: refused, not queued
    m_pHttpOperations->StartForURLRequests(localAddr);
    Pause(kPauseAfterHttpOperationsMs);
}

void CQueryHandler::ReleaseHttpOperations() {
    CEF_REQUIRE_UI_THREAD();
    if (!m_pHttpOperations) return;
    m_pHttpOperations.reset();  // stops the workers and drops queued requests
    ZOR_TRACE(m_pDebugTrace, TRACE_DEBUG, "Released...");
}

// Refuses a second start without waiting. The guard wait comes before the object exists; the
// code-page callbacks, the network monitor and the HTTP operations client are only set up once
// Initialize has succeeded.
bool CQueryHandler::InitIPKTSInterface(const std::string& networkInterface,
                                       const std::string& localAddr,
                                       const std::string& serverAddr, int serverPort, bool tcp,
                                       bool activePolling) {
    CEF_REQUIRE_UI_THREAD();
    if (m_pIPKTSInterface) {
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Already Running!");
        return false;
    }
    WaitForGuard(kGuardIPKTS);

    m_pIPKTSInterface = std::make_unique<CIPKTSInterface>("IPKTSThread");
    CIPKTSInterface& ipkts = *m_pIPKTSInterface;
    ipkts.m_pfnIPKTSCallBack = IPKTSCallBack;
    ipkts.m_pfnZORCallBack = ZORCallBack;
    ipkts.m_pfnCtlCallBack = CtlEventCallBack;
    ipkts.m_bReceiveOn = true;
    GetAppDataDir(ipkts.m_strBaseDir);
    ipkts.m_nStopWaitCount = 0;  // a stop waits for as long as the thread takes

    const bool started = ipkts.Initialize(localAddr, nullptr, serverAddr, serverPort, tcp ? 1 : 0,
                                          activePolling ? 1 : 0, m_pDebugTrace.get());
    if (started) {
        ipkts.m_pfnGetEncoding = CodePageEncodingCallBack;
        ipkts.m_pfnDecodeText = CodePageDecodeCallBack;
        ipkts.m_pfnEncodeText = CodePageEncodeCallBack;
        StartNetworkMonitor(networkInterface, serverAddr);
        CreateHttpOperations(localAddr);
    } else {
        // A failed start goes through the full release, which stamps m_nIPKTSReleasedAt, so the
        // next attempt waits out the guard too. The pause below follows in both cases.
        ReleaseIPKTSInterface();
    }
    Pause(kPauseAfterIPKTSInitMs);
    return started;
}

// The steps run in order: power sleep off, then the stored logout text dropped, then the HTTP
// operations client that belongs to this interface stopped, then the network monitor stopped, and
// only then the interface itself.
void CQueryHandler::ReleaseIPKTSInterface() {
    CEF_REQUIRE_UI_THREAD();
    if (!m_pIPKTSInterface) return;
    SetPowerSleep(false, false);
    m_strIPKTSLogoutQuery.clear();
    ReleaseHttpOperations();
    StopNetworkMonitor();
    m_pIPKTSInterface->Release();  // its thread has ended when this returns
    m_pIPKTSInterface.reset();
    // This stamp starts the IPKTS guard time that the next InitIPKTSInterface waits out.
    m_nIPKTSReleasedAt = m_hooks.now();
    ZOR_TRACE(m_pDebugTrace, TRACE_DEBUG, "Released...");
    {
        // The next ZOR message received teaches the version again.
        ControllerLock lock = LockControllerState();
        m_pServerVersion.reset();
    }
    Pause(kPauseAfterReleaseMs);
}

bool CQueryHandler::InitSIPInterface(const std::string& localAddr, const std::string& serverAddr,
                                     bool tcp) {
    CEF_REQUIRE_UI_THREAD();
    if (m_pSIPInterface) {
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Already Running!");
        return false;
    }
    WaitForGuard(kGuardSIP);

    m_pSIPInterface = std::make_unique<CSIPInterface>("SIPInterface");
    m_pSIPInterface->m_pfnZORCallBack = ZORCallBack;
    m_pSIPInterface->m_pfnCtlCallBack = CtlEventCallBack;
    m_pSIPInterface->m_bTraceOn = m_bSIPTraceOn;
    // An empty log-file name keeps the interface's own.
    const bool started = m_pSIPInterface->Initialize(localAddr, serverAddr, 0, std::string(),
                                                     tcp ? 1 : 0, m_pDebugTrace.get());
    // As with IPKTS, the release after a failed start stamps the SIP guard time.
    if (!started) ReleaseSIPInterface();
    return started;
}

void CQueryHandler::ReleaseSIPInterface() {
    CEF_REQUIRE_UI_THREAD();
    if (!m_pSIPInterface) return;
    m_strZORLogoutQuery.clear();
    m_pSIPInterface->Release();
    // Release may leave the interface's thread running; StopThreadAndWait then blocks until it has
    // ended, before the object is destroyed.
    if (m_pSIPInterface->IsAlive()) m_pSIPInterface->StopThreadAndWait();
    m_pSIPInterface.reset();
    m_nSIPReleasedAt = m_hooks.now();
    ZOR_TRACE(m_pDebugTrace, TRACE_DEBUG, "Released...");
    Pause(kPauseAfterReleaseMs);
}

bool CQueryHandler::InitSOAPInterface(const std::string& localAddr, const std::string& serverHost,
                                      int serverPort, bool tls) {
    CEF_REQUIRE_UI_THREAD();
    // A second start is refused silently with false; the guard wait runs only for a new client.
    if (m_pSOAPClient) return false;
    WaitForGuard(kGuardSOAP);

    m_pSOAPClient = std::make_unique<CHttpClientControl>(1, 1);
    m_pSOAPClient->m_pfnCompletionCallback = SOAPResponseCallBack;
    m_pSOAPClient->m_pfnFailureCallback = HttpFailureCallBack;
    // A port outside 1..65535 is refused by the start like port 0; requests then fail.
    const uint16_t port =
        serverPort > 0 && serverPort <= 0xFFFF ? static_cast<uint16_t>(serverPort) : 0;
    m_pSOAPClient->Start(serverHost, port, localAddr, tls);
    Pause(kPauseAfterSOAPInitMs);
    return true;
}

void CQueryHandler::ReleaseSOAPInterface() {
    CEF_REQUIRE_UI_THREAD();
    if (!m_pSOAPClient) return;
    m_pSOAPClient.reset();
    m_nSOAPReleasedAt = m_hooks.now();
    ZOR_TRACE(m_pDebugTrace, TRACE_DEBUG, "Released...");
    Pause(kPauseAfterReleaseMs);
}

// Refuses with false when media is already up; it returns true only when Initialize gave 0.
bool CQueryHandler::InitMediaInterface(uint32_t localIPv4, int firstRtpPort, int secondRtpPort) {
    CEF_REQUIRE_UI_THREAD();
    if (m_pVELib) {
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "VEInterface is already running!");
        return false;
    }
    // Kept from here on, also when its start fails, until the page releases it.
    m_pVELib = std::make_unique<CVELib>();
    WaitForGuard(kGuardMedia);

    int result;
    if (m_bMediaLogOn) {
        std::string appDataDir;
        GetAppDataDir(appDataDir);
        const std::string folder = appDataDir + "/" + TRACE_FOLDER_NAME + "/";
        const std::string logPath = folder + kMediaLogName;
        const std::string backupPath = folder + kMediaLogBackupName;
        // One earlier log is kept: the old backup is deleted and the last log becomes the new
        // backup. Both calls fail quietly when the file is missing, which does not stop the start.
        std::remove(backupPath.c_str());
        std::rename(logPath.c_str(), backupPath.c_str());
        result = m_pVELib->Initialize(localIPv4, firstRtpPort, secondRtpPort, m_pDebugTrace.get(),
                                      logPath.c_str(), backupPath.c_str());
    } else {
        result = m_pVELib->Initialize(localIPv4, firstRtpPort, secondRtpPort, m_pDebugTrace.get(),
                                      nullptr, nullptr);
    }
    if (result != 0) {
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Media Initialize Fail");
        return false;
    }
    // Events are hooked only after a successful start; a failed one has returned before this.
    m_pVELib->SetEventCallback(NotifyCallBack);
    Pause(kPauseAfterMediaInitMs);
    return true;
}

// Volumes are restored before Terminate and the reset, since the saved values are read from the
// live object.
void CQueryHandler::ReleaseMediaInterface() {
    CEF_REQUIRE_UI_THREAD();
    if (!m_pVELib) return;
    // Each device gets back the volume it had before the call.
    for (const SavedVolumeSide& side : kSavedVolumeSides) {
        std::string device;
        if (!((*m_pVELib).*side.deviceName)(device) || device.empty()) continue;
        device = CUtilities::MultiByteToUtf8(device);
        const int volume = ((*m_pVELib).*side.savedVolume)();
        // A saved volume of -1 leaves the device as it is; the trace line is written either way.
        if (volume != -1) side.setVolume(device, volume);
        ZOR_TRACE(m_pDebugTrace, TRACE_DETAIL, "Rel Set Vol Dev:%s vol:%d", device.c_str(), volume);
    }
    m_pVELib->Terminate();
    m_pVELib.reset();
    m_nMediaReleasedAt = m_hooks.now();
    Pause(kPauseAfterReleaseMs);
    ZOR_TRACE(m_pDebugTrace, TRACE_DEBUG, "Released...");
}

// Must run before ReleaseAllInterfaces: the releases clear both texts and the pointers, after
// which nothing is sent. Each text goes out only while its own interface is alive.
void CQueryHandler::SendLogoutQueries() {
    CEF_REQUIRE_UI_THREAD();
    // The texts carry credentials: they are handed on, never logged.
    if (m_pIPKTSInterface && !m_strIPKTSLogoutQuery.empty())
        m_hooks.sendLogout(true, m_strIPKTSLogoutQuery);
    if (m_pSIPInterface && !m_strZORLogoutQuery.empty())
        m_hooks.sendLogout(false, m_strZORLogoutQuery);
}

// Releases everything in kReleaseOrder, then waits out each guard stamped by those releases. SIP
// uses its fixed 5000 ms and the others their member guard time; a guard whose stamp is 0 costs no
// wait.
void CQueryHandler::ReleaseAllInterfaces() {
    CEF_REQUIRE_UI_THREAD();
    for (auto release : kReleaseOrder) (this->*release)();
    for (const ReleaseGuard& guard : kReleaseGuards) {
        const int64_t waitMs = guard.finalWaitMs != 0 ? guard.finalWaitMs : this->*guard.guardMs;
        WaitForReleaseGuardTime(guard.word, this->*guard.releasedAt, waitMs);
    }
}
