// Construct and destruct of the stack, and the layer's log.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>

#include "core/wire_constants.h"
#include "messaging/sip/sip_app_state.h"
#include "messaging/sip/sip_callbacks.h"

namespace {

constexpr size_t kMaxAddressLength = 99;
constexpr long long kMaxStreams = 1024;
constexpr long long kMaxSeconds = 86400;

unsigned Milliseconds(const CSetting& seconds) {
    return static_cast<unsigned>(std::min(seconds.NumberValue(), kMaxSeconds) * 1000);
}

// The layer's side of the SIP stack: every call runs on the stack thread.
class AppStackHandler : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage& message) override { return AppReceiveMessage(message); }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite& invite) override {
        return AppHandleInvite(invite);
    }
    void OnPrack(sipkit::CallId call) override { AppHandlePrack(call); }
    void OnCallEnded(sipkit::CallId call) override { AppHandleCallEnded(call); }
    void OnRegisterAnswered(int status) override { AppPrintLog("REGISTER answer %d", status); }
    void OnMessageAnswered(int status) override {
        if (status >= 300) AppPrintLog("MESSAGE answer %d", status);
    }
    void OnLog(const std::string& line) override { AppPrintLog("%s", line.c_str()); }
};

bool IsIPv4(const char* text) {
    in_addr addr{};
    return text != nullptr && inet_pton(AF_INET, text, &addr) == 1;
}

}  // namespace

SipAppState& SipApp() {
    static SipAppState state;
    return state;
}

void AppPrintLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    callback_print(format, args);
    va_end(args);
}

void dllSetTuning(const SipAppTuning& tuning) {
    std::lock_guard<std::mutex> lock(SipApp().m_mtx);
    SipApp().m_tuning = tuning;
}

bool dllIsStackAlive() {
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtx);
    return state.m_pStack && state.m_pStack->IsAlive();
}

SipHeaderTexts dllGetHeaderTexts() {
    SipAppState& state = SipApp();
    std::lock_guard<std::mutex> lock(state.m_mtx);
    return {state.m_strRequestUri, state.m_strTo, state.m_strFrom, state.m_strContact,
            state.m_nLocalPort};
}

static int Destruct() {
    SipAppState& state = SipApp();
    std::unique_ptr<sipkit::Stack> stack;
    {
        std::lock_guard<std::mutex> lock(state.m_mtx);
        stack = std::move(state.m_pStack);
    }
    if (!stack) {
        AppPrintLog("%s Already SIP Stack Destructed\n", __func__);
        return 1;
    }
    AppPrintLog("%s SIP Stack is destructing\n", __func__);
    stack->Stop();  // joins the stack thread: no handler runs after this
    state.m_calls.CloseAll();
    AppPrintLog("%s RvSipStackDestruct Success\n", __func__);
    return 1;
}

static int Construct() {
    SipAppState& state = SipApp();
    sipkit::Config config;
    {
        std::lock_guard<std::mutex> lock(state.m_mtx);
        if (state.m_pStack) {
            AppPrintLog("%s Already SIP Stack Constructed\n", __func__);
            return 1;
        }
        AppPrintLog("%s myNIC = %s, serverIP = %s, logName = %s loglevel: %d\n", __func__,
                    state.m_strLocalAddr.c_str(), state.m_strServerAddr.c_str(),
                    state.m_strLogFile.c_str(), state.m_nLogLevel);
        config.m_strLocalAddress = state.m_strLocalAddr;
        config.m_eTransport = state.m_bTCP ? sipkit::Transport::Tcp : sipkit::Transport::Udp;
        config.m_vecPorts = state.m_tuning.m_vecPorts;
        config.m_nT1Ms = state.m_tuning.m_nT1Ms;
        config.m_nT2Ms = state.m_tuning.m_nT2Ms;
        config.m_nRingTimeoutMs = state.m_tuning.m_nRingTimeoutMs;
        config.m_strGatewayAddress = state.m_strServerAddr;
        config.m_nGatewayPort = SIP_GATEWAY_PORT;
        config.m_nMaxBodyBytes = SIP_RECEIVE_BUFFER_SIZE;
        config.m_nMaxStreams = static_cast<size_t>(std::min(SIP_MAX_STREAMS.NumberValue(), kMaxStreams));
        config.m_nStreamIdleMs = Milliseconds(SIP_STREAM_IDLE_SECONDS);
        config.m_nStreamMessageMs = Milliseconds(SIP_STREAM_MESSAGE_SECONDS);
        if (!state.m_pHandler) state.m_pHandler = std::make_unique<AppStackHandler>();
    }
    if (!IsIPv4(config.m_strLocalAddress.c_str())) {
        AppPrintLog("%s pStrUserDefinedNIC is not an IPv4 address\n", __func__);
        return -1;
    }
    auto stack = std::make_unique<sipkit::Stack>();
    if (!stack->Start(config, SipApp().m_pHandler.get())) {
        AppPrintLog("%s AppStackInitializ Failure\n", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> lock(state.m_mtx);
    state.m_nLocalPort = stack->LocalPort();
    state.m_strLocalPort = std::to_string(state.m_nLocalPort);
    state.m_pStack = std::move(stack);
    AppPrintLog("%s g_bIsStackAlive = %d\n", "dllMainLoop", 1);
    return 1;
}

int dllPtcStackManipulate(int cmd, const char* localAddr, const char* serverAddr,
                          const char* logFile, int logLevel, int bTCP) {
    if (localAddr == nullptr || serverAddr == nullptr) return -1;
    SipAppState& state = SipApp();
    {
        std::lock_guard<std::mutex> lock(state.m_mtx);
        if (cmd == SIP_STACK_CONSTRUCT && !state.m_pStack) {
            // The start record is taken only for a new stack; a running one keeps its own.
            state.m_strLocalAddr = std::string(localAddr).substr(0, kMaxAddressLength);
            state.m_strServerAddr = std::string(serverAddr).substr(0, kMaxAddressLength);
            if (logFile != nullptr && std::string(logFile).size() > 1) {
                state.m_strLogFile = logFile;
            } else {
                state.m_strLogFile.clear();
                AppPrintLog("siplogfile is not set\n");
            }
            state.m_nLogLevel = logLevel;
            state.m_bTCP = bTCP != 0;
            // A new stack starts without the keys of an earlier session.
            state.m_strUserKey = "00000000";
            state.m_strDeviceKey = "00000000";
        }
        AppPrintLog("%s cmd: %d g_bIsStackAlive = %d\n", __func__, cmd,
                    state.m_pStack && state.m_pStack->IsAlive() ? 1 : 0);
    }
    if (cmd == SIP_STACK_DESTRUCT) return Destruct();
    if (cmd == SIP_STACK_CONSTRUCT) return Construct();
    return -1;
}
