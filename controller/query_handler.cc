#include "controller/query_handler.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string_view>

#include "controller/controller_state.h"
#include "controller/page_events.h"
#include "controller/query_trace.h"
#include "core/app_folder.h"
#include "core/constants.h"
#include "core/debug_trace.h"
#include "core/net/http_client.h"
#include "core/utilities.h"
#include "ipkts/interface/ipkts_interface.h"
#include "media/ve_lib.h"
#include "messaging/sip/sip_interface.h"
#include "database/payload_readers.h"
#include "database/sqlite_query_queue.h"
#include "desktop/folders.h"
#include "desktop/ring_player.h"
#include "desktop/system_events.h"
#include "desktop/system_monitors.h"
#include "platform/webfw/cef_parser.h"

namespace {

std::atomic<uint64_t> g_nNextInstance{1};

// Texts without a known prefix that are recognised anywhere in the text: the answer, or none
// (the query stays pending until the page or the browser goes away).
struct ContainedCommand {
    const char16_t* marker;
    const wchar_t* answer;
};
constexpr ContainedCommand kContainedCommands[] = {
    {u"exit:", nullptr},
    {u"devtools:", L"Open dev tools is success"},
};

// Prefixes are ASCII: compared unit by unit, without converting the text.
bool StartsWith(std::u16string_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != static_cast<char16_t>(prefix[i])) return false;
    }
    return true;
}

// The most characters read for the code of a refused database command (the code's digits come
// first, as the database reads them).
constexpr size_t kMaxCodeLength = 32;

// Answers a database command through the router's callback (from the database thread: the router
// callback may be called from any thread and hands the answer to the UI thread).
class RouterDatabaseCallback : public ISQLiteQueryCallback {
public:
    explicit RouterDatabaseCallback(CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
        : m_callback(std::move(callback)) {}
    void Success(const std::string& text) override { m_callback->Success(text); }
    void Failure(int code, const std::string& text) override { m_callback->Failure(code, text); }

private:
    CefRefPtr<CefMessageRouterBrowserSide::Callback> m_callback;
};

}  // namespace

const char kQueryTooLarge[] = "Query too large";

// First match wins; each family's entry joins in this order: "tesselTest", "info_cmd:",
// "iptks_cmd:", "zor_cmd:", "sqlite_cmd:", "noti_cmd:", "control_cmd:", "media_cmd:",
// "file_cmd:", "soap_cmd:", "http_cmd:", "trace_cmd:". A prefix not listed answers as an
// unknown text.
const CQueryHandler::QueryRoute CQueryHandler::kQueryRoutes[] = {
    {L"tesselTest", &CQueryHandler::AnswerEchoTest},
    {L"info_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessInfoQuery>},
    {L"iptks_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessIPKTSQuery>},
    {L"zor_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessZORQuery>},
    {L"sqlite_cmd:", &CQueryHandler::AnswerDatabaseQuery},
    {L"noti_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessNotiQuery>},
    {L"control_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessControlQuery>},
    {L"media_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessMediaQuery>},
    {L"file_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessFileOperQuery>},
    {L"soap_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessSOAPQuery>},
    {L"http_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessHttpQuery>},
    {L"trace_cmd:", &CQueryHandler::AnswerFamily<&CQueryHandler::ProcessTraceQuery>},
};

void CreateMessageHandlers(QueryHandlerSet& handlers) {
    CEF_REQUIRE_UI_THREAD();
    if (IsQueryHandlerPublished()) {
        std::shared_ptr<CDebugTrace> trace = GetControllerTrace();
        ZOR_TRACE(trace, TRACE_DETAIL, "%s", "Try to crate another TSL handler");
        return;
    }
    handlers.insert(std::unique_ptr<CefMessageRouterBrowserSide::Handler>(new CQueryHandler()));
}

CQueryHandler::CQueryHandler() : m_nInstance(g_nNextInstance.fetch_add(1)) {
    CEF_REQUIRE_UI_THREAD();
    InitLifecycleHooks();
    // The multibyte conversions need a UTF-8 locale: "en_US.UTF-8", else "C.UTF-8".
    CUtilities::SelectUtf8Locale();
    SetSQLiteDatabaseFolders(MakeDefaultDatabaseFolders());
    m_pDatabaseQueue = std::make_unique<CSQLiteQueryQueue>();
    std::string appDataDir;
    GetAppDataDir(appDataDir);
    InitDebug(appDataDir);
    {
        ControllerLock lock = LockControllerState();
        SetPublishedQueryHandler(lock, this);
    }
    StartDesktopServices();
    GetWebBuildDir(m_strWebBuildDir);
    GetHomeDir(m_strHomeDir);
    CreateRingPlayers();
}

CQueryHandler::~CQueryHandler() {
    CEF_REQUIRE_UI_THREAD();
    // The queries the page already sent still run, so that what they save is saved.
    m_pDatabaseQueue.reset();
    StopDesktopServices();
    // From here on events are dropped; one being sent holds its own reference to the browser.
    TakePageBrowser();
    // The logouts go out while their interfaces are still up; then every interface goes, and
    // the trace writer last, so that each can log until it is gone.
    SendLogoutQueries();
    ReleaseAllInterfaces();
    if (m_pDebugTrace) {
        SetControllerTrace(nullptr);
        m_pDebugTrace->StopThread();
        m_pDebugTrace.reset();
    }
    ControllerLock lock = LockControllerState();
    if (PublishedQueryHandler(lock) == this) SetPublishedQueryHandler(lock, nullptr);
    m_pServerVersion.reset();
}

void CQueryHandler::StartDesktopServices() {
    RegisterPowerNotification();
    SetSystemEventCallback(NotifyCallBack);
    StartScreenSaverMonitor();
}

// Also ends what the page started through them; a sleep prevention the page switched on stays,
// since the event callback is cleared before the last call.
void CQueryHandler::StopDesktopServices() {
    StopScreenSaverMonitor();
    ReleaseRingPlayers();
    SetIdleTimeout(0);
    SetSystemEventCallback(nullptr);
    UnregisterPowerNotification();
    StopWiFiWatch();
    SetPowerSleep(false, true);
}

void CQueryHandler::InitDebug(const std::string& appDataDir) {
    m_pDebugTrace = std::make_shared<CDebugTrace>("DebugTread", appDataDir, TRACE_FOLDER_NAME,
                                                  "ZORClient", "[Tsl]", "1.0.1");
    m_pDebugTrace->m_nTraceLevel = 4;
    m_pDebugTrace->SetOutput(TRACE_OUTPUT_STDOUT, TRACE_DEFAULT_UDP_PORT, 0, nullptr, nullptr);
    ZOR_TRACE(m_pDebugTrace, TRACE_CRITICAL, "Start Tessel >> trace data is saved at %s",
              appDataDir.c_str());
    m_pDebugTrace->StartThread(0);
    SetControllerTrace(m_pDebugTrace);
}

bool CQueryHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64,
                            const CefString& request, bool, CefRefPtr<Callback> callback) {
    CEF_REQUIRE_UI_THREAD();
    if (!frame || !webfw::IsSameOrigin(frame->GetURL(), CLIENT_ORIGIN_URL)) return false;
    KeepPageBrowser(browser);

    // Only what a family reads is made wide, once: a page query may be megabytes.
    const std::u16string_view text = request.ToString16();
    if (const QueryRoute* route = FindRoute(text)) {
        (this->*route->route)(text, text.substr(std::wcslen(route->prefix)), callback);
        return true;
    }
    for (const ContainedCommand& command : kContainedCommands) {
        if (text.find(command.marker) == std::u16string_view::npos) continue;
        if (command.answer) callback->Success(command.answer);
        return true;
    }
    ZOR_TRACE(m_pDebugTrace, TRACE_DEBUG, "Command not found! - %ls",
              QueryTextForTrace(webfw::Utf16ToWide(text)).c_str());
    callback->Failure(1, "Invalid Command");
    return true;
}

const CQueryHandler::QueryRoute* CQueryHandler::FindRoute(std::u16string_view text) {
    for (const QueryRoute& entry : kQueryRoutes) {
        if (StartsWith(text, entry.prefix)) return &entry;
    }
    return nullptr;
}

size_t CQueryHandler::GetMaxRequestLength() {
    return static_cast<size_t>(std::max(1LL, QUERY_MAX_CHARACTERS.NumberValue()));
}

// The family's failure (none: 1), read from the head: the prefix and a database command's code
// fit in it.
bool CQueryHandler::OnQueryTooLong(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64,
                                   const CefString& head, bool, CefRefPtr<Callback> callback) {
    static_assert(CefMessageRouterBrowserSide::kRequestHeadLength > sizeof "sqlite_cmd:" + kMaxCodeLength);
    CEF_REQUIRE_UI_THREAD();
    if (!frame || !webfw::IsSameOrigin(frame->GetURL(), CLIENT_ORIGIN_URL)) return false;
    KeepPageBrowser(browser);
    const std::u16string_view text = head.ToString16();
    const QueryRoute* route = FindRoute(text);
    int code = 1;
    if (route && route->route == &CQueryHandler::AnswerDatabaseQuery) {
        const std::u16string_view rest = text.substr(std::wcslen(route->prefix));
        code = AtoiClamped(webfw::Utf16ToUtf8(rest.substr(0, std::min(rest.find(u':'), kMaxCodeLength))).c_str());
    }
    ZOR_TRACE(m_pDebugTrace, TRACE_DEBUG, "Query too large: more than %zu characters - %ls", GetMaxRequestLength(),
              route ? route->prefix : L"no family");
    callback->Failure(code, kQueryTooLarge);
    return true;
}

// The text reversed by characters, made in UTF-16 at once (a surrogate pair keeps its order; a
// lone surrogate becomes U+FFFD): the echo of a text at the query bound crosses the UI thread.
void CQueryHandler::AnswerEchoTest(std::u16string_view, std::u16string_view rest,
                                   CefRefPtr<Callback> callback) {
    if (rest.empty()) {
        callback->Success("Empty String");
        return;
    }
    const auto isHigh = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    const auto isLow = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    std::u16string reversed(rest.size(), u'\0');
    size_t to = rest.size();
    for (size_t i = 0; i < rest.size(); ++i) {
        const char16_t unit = rest[i];
        if (isHigh(unit) && i + 1 < rest.size() && isLow(rest[i + 1])) {
            to -= 2;
            reversed[to] = unit;
            reversed[to + 1] = rest[++i];
        } else {
            reversed[--to] = isHigh(unit) || isLow(unit) ? u'\uFFFD' : unit;
        }
    }
    callback->Success(CefString(std::move(reversed)));
}

void CQueryHandler::AnswerDatabaseQuery(std::u16string_view, std::u16string_view rest,
                                        CefRefPtr<Callback> callback) {
    m_pDatabaseQueue->Post(webfw::Utf16ToWide(rest),
                           std::make_unique<RouterDatabaseCallback>(callback));
}

int64_t CQueryHandler::GetServerEncoding() const {
    ControllerLock lock = LockControllerState();
    return m_nServerEncoding;
}

bool CQueryHandler::CopyServerVersion(ServerVersion* out) const {
    ControllerLock lock = LockControllerState();
    if (!m_pServerVersion) return false;
    if (out) *out = *m_pServerVersion;
    return true;
}

bool CQueryHandler::ReadServerState(ServerState& out) {
    ControllerLock lock = LockControllerState();
    const CQueryHandler* handler = PublishedQueryHandler(lock);
    if (!handler) return false;
    out.instance = handler->m_nInstance;
    out.encoding = handler->m_nServerEncoding;
    out.hasVersion = handler->m_pServerVersion != nullptr;
    if (out.hasVersion) out.version = *handler->m_pServerVersion;
    return true;
}

void CQueryHandler::LearnServerState(uint64_t instance, const int64_t* encoding,
                                     const ServerVersion* version) {
    ControllerLock lock = LockControllerState();
    CQueryHandler* handler = PublishedQueryHandler(lock);
    if (!handler || handler->m_nInstance != instance) return;
    if (encoding && handler->m_nServerEncoding == 0) handler->m_nServerEncoding = *encoding;
    if (version && !handler->m_pServerVersion)
        handler->m_pServerVersion = std::make_unique<ServerVersion>(*version);
}
