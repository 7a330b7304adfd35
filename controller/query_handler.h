#pragma once
// CQueryHandler: the single page-query handler of the main program. The page's `cefQuery` texts
// reach it through the browser's message router; it accepts only frames of the web
// application's own origin, keeps the first accepting browser as the target of page events, and
// answers each text by its prefix. It owns the trace writer and the protocol interfaces.
//
// Threads: created, used and destroyed on the UI thread (each entry asserts it). The event
// callbacks of page_events.h reach it from other threads through the published state of
// controller_state.h; the server state they learn is guarded by the controller lock. Database
// queries run and are answered on the thread of its database query queue, in the order they came.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "messaging/server_version.h"
#include "platform/webfw/cef_message_router.h"

class CDebugTrace;
class CHttpClientControl;
class CIPKTSInterface;
class CSIPInterface;
class CSQLiteQueryQueue;
class CVELib;

// The router handlers of one browser, ordered by address and owned by the set: the browser's
// client handler adds them to its router and, when its last browser has closed, removes them
// from the router and clears the set.
using QueryHandlerSet = std::set<std::unique_ptr<CefMessageRouterBrowserSide::Handler>>;

// Inserts the single page-query handler the first time it is called in the process (and again
// after that handler was destroyed); later calls only log.
void CreateMessageHandlers(QueryHandlerSet& handlers);

// A number written in decimal, for a setting's default made from a constant.
struct DecimalText {
    char digits[24] = {};
};
constexpr DecimalText ToDecimalText(size_t value) {
    DecimalText text;
    size_t length = 1;
    for (size_t rest = value / 10; rest != 0; rest /= 10) ++length;
    for (size_t i = length; i-- > 0; value /= 10) text.digits[i] = static_cast<char>('0' + value % 10);
    return text;
}
inline constexpr DecimalText kDefaultQueryMaxCharacters =
    ToDecimalText(CefMessageRouterBrowserSide::kDefaultMaxRequestLength);

// Most UTF-16 units one page query may carry: a longer one is refused with its family's failure
// (the command's code for a database command, else 1) and the text "Query too large". The router
// measures the text before converting it, so a refused query costs the UI thread nothing; the
// bound is how much text one query may make the UI thread handle. Its default is the router's
// bound for every handler that states none (the shell's own handlers), so that by default no
// handler takes a longer text; a higher setting raises this handler's bound alone.
inline constexpr CSetting QUERY_MAX_CHARACTERS{"ZOR_QUERY_MAX_CHARACTERS", kDefaultQueryMaxCharacters.digits};
extern const char kQueryTooLarge[];

// Output sound devices by name; each record maps "Manufacture", "DeviceUID" and "Default".
using SoundDeviceList = std::map<std::string, std::map<std::string, std::string>>;

class CQueryHandler : public CefMessageRouterBrowserSide::Handler {
public:
    ~CQueryHandler() override;
    CQueryHandler(const CQueryHandler&) = delete;
    CQueryHandler& operator=(const CQueryHandler&) = delete;

    // False only for a frame outside the web application's origin; every other query is taken,
    // answered once or (exit texts, some database codes) never.
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId,
                 const CefString& request, bool persistent, CefRefPtr<Callback> callback) override;
    // QUERY_MAX_CHARACTERS; a longer text is refused from its head.
    size_t GetMaxRequestLength() override;
    bool OnQueryTooLong(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId,
                        const CefString& head, bool persistent, CefRefPtr<Callback> callback) override;

    // The server's text encoding and version, as learnt from received ZOR messages.
    int64_t GetServerEncoding() const;
    bool CopyServerVersion(ServerVersion* out) const;

    // What the ZOR callback reads before it decodes a packet, and hands back after (any thread).
    struct ServerState {
        uint64_t instance = 0;  // which handler the state came from
        int64_t encoding = 0;
        bool hasVersion = false;
        ServerVersion version;
    };
    // False when no handler is published.
    static bool ReadServerState(ServerState& out);
    // Learns the encoding (when given) and the version (when given) that the handler named by
    // `instance` does not know yet; nothing when that handler is gone.
    static void LearnServerState(uint64_t instance, const int64_t* encoding,
                                 const ServerVersion* version);

private:
    friend void CreateMessageHandlers(QueryHandlerSet& handlers);
    friend struct CQueryHandlerTestAccess;
    CQueryHandler();

    void InitDebug(const std::string& appDataDir);

    // One entry of the prefix table: the family that answers texts beginning with the prefix.
    // `text` is the page's text, `rest` the part of it after the prefix; each family makes wide
    // only what it reads.
    using Route = void (CQueryHandler::*)(std::u16string_view text, std::u16string_view rest,
                                          CefRefPtr<Callback> callback);
    struct QueryRoute {
        const wchar_t* prefix;
        Route route;
    };
    static const QueryRoute kQueryRoutes[];

    // Query families: each takes the whole text (prefix included), fills the reply and says
    // whether it succeeded. The noti and media families leave the reply empty.
    bool ProcessInfoQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessIPKTSQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessZORQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessNotiQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessControlQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessMediaQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessFileOperQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessSOAPQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessHttpQuery(const std::wstring& text, std::wstring& reply);
    bool ProcessTraceQuery(const std::wstring& text, std::wstring& reply);

    // Interface life cycle (UI thread): creation on demand after the release guard time,
    // release in the designed order.
    bool InitIPKTSInterface(const std::string& networkInterface, const std::string& localAddr,
                            const std::string& serverAddr, int serverPort, bool tcp,
                            bool activePolling);
    void ReleaseIPKTSInterface();
    bool InitSIPInterface(const std::string& localAddr, const std::string& serverAddr, bool tcp);
    void ReleaseSIPInterface();
    bool InitSOAPInterface(const std::string& localAddr, const std::string& serverHost,
                           int serverPort, bool tls);
    void ReleaseSOAPInterface();
    bool InitMediaInterface(uint32_t localIPv4, int firstRtpPort, int secondRtpPort);
    void ReleaseMediaInterface();
    void CreateHttpOperations(const std::string& localAddr);
    void ReleaseHttpOperations();
    void WaitForReleaseGuardTime(const char* interfaceWord, int64_t releasedAt, int64_t guardMs);
    // Shut-down: the kept logout queries while the interfaces are up, then every release.
    void SendLogoutQueries();
    void ReleaseAllInterfaces();

    void AnswerEchoTest(std::u16string_view text, std::u16string_view rest,
                        CefRefPtr<Callback> callback);
    // Hands the query to the database thread, which answers it in turn.
    void AnswerDatabaseQuery(std::u16string_view text, std::u16string_view rest,
                             CefRefPtr<Callback> callback);
    // The family whose prefix begins the text, or none.
    static const QueryRoute* FindRoute(std::u16string_view text);
    // A family of the common shape: it fills a reply and succeeds, or fails with code 1.
    template <bool (CQueryHandler::*Process)(const std::wstring& text, std::wstring& reply)>
    void AnswerFamily(std::u16string_view text, std::u16string_view, CefRefPtr<Callback> callback) {
        std::wstring reply;
        if ((this->*Process)(webfw::Utf16ToWide(text), reply)) {
            callback->Success(reply);
        } else {
            callback->Failure(1, reply);
        }
    }

    std::unique_ptr<CIPKTSInterface> m_pIPKTSInterface;
    std::unique_ptr<CSIPInterface> m_pSIPInterface;
    std::shared_ptr<CDebugTrace> m_pDebugTrace;
    std::unique_ptr<CHttpClientControl> m_pSOAPClient;
    bool m_bSIPTraceOn = true;
    bool m_bMediaLogOn = true;
    std::unique_ptr<CVELib> m_pVELib;
    int64_t m_nSIPReleasedAt = 0;
    int64_t m_nSIPGuardMs = 3000;
    int64_t m_nMediaReleasedAt = 0;
    int64_t m_nMediaGuardMs = 3000;
    int64_t m_nIPKTSReleasedAt = 0;
    int64_t m_nIPKTSGuardMs = 100;
    int64_t m_nSOAPReleasedAt = 0;
    int64_t m_nSOAPGuardMs = 1000;
    int64_t m_nServerEncoding = 0;  // controller lock
    std::unique_ptr<CHttpClientControl> m_pHttpOperations;
    std::unique_ptr<CSQLiteQueryQueue> m_pDatabaseQueue;
    std::string m_strWebBuildDir;
    std::string m_strHomeDir;
    std::wstring m_strIPKTSLogoutQuery;
    std::wstring m_strZORLogoutQuery;
    SoundDeviceList m_mapOutputDevices;
    std::unique_ptr<ServerVersion> m_pServerVersion;  // controller lock
    const uint64_t m_nInstance;

    // Interface life cycle.
    // Where the guard waits and the fixed pauses read the time (wall-clock milliseconds since
    // 1970) and sleep, and how shut-down runs a kept logout query; tests replace them so that
    // waits take no time and are recorded.
    struct LifecycleHooks {
        std::function<int64_t()> now;
        std::function<void(int ms)> sleep;
        std::function<void(bool ipkts, const std::wstring& query)> sendLogout;
    };
    // One guarded interface: its word in the log, its release stamp and guard time, and the
    // wait at shut-down when it differs from the guard time (0: the guard time).
    struct ReleaseGuard {
        const char* word;
        int64_t CQueryHandler::*releasedAt;
        int64_t CQueryHandler::*guardMs;
        int64_t finalWaitMs;
    };
    enum GuardIndex { kGuardIPKTS, kGuardSIP, kGuardSOAP, kGuardMedia, kGuardCount };
    // In the order of the final waits at shut-down.
    static const ReleaseGuard kReleaseGuards[kGuardCount];
    // The releases at shut-down, in their order.
    static void (CQueryHandler::*const kReleaseOrder[])();
    void InitLifecycleHooks();
    void StartDesktopServices();
    void StopDesktopServices();
    void WaitForGuard(GuardIndex guard);
    void Pause(int ms) { m_hooks.sleep(ms); }
    LifecycleHooks m_hooks;

    // Control family: one "control_cmd:" query with its keys and the operation of each type.
    struct ControlQuery;
};
