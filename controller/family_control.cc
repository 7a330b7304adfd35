// The control family ("control_cmd:"): the page's management channel, one operation per "type",
// and the notification family ("noti_cmd:"), which hands the page's notice to the native call and
// instant-message windows. UI thread.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "controller/controller_state.h"
#include "controller/query_form.h"
#include "controller/query_handler.h"
#include "core/debug_trace.h"
#include "core/net/http_client.h"
#include "core/net/port_search.h"
#include "core/utilities.h"
#include "desktop/audio_devices.h"
#include "desktop/folders.h"
#include "desktop/main_menu.h"
#include "desktop/native_notices.h"
#include "desktop/ring_player.h"
#include "desktop/system_monitors.h"
#include "ipkts/interface/ipkts_interface.h"
#include "media/ve_lib.h"
#include "messaging/sip/sip_interface.h"
#include "messaging/zor_interface.h"

// Lines of both families carry the name of the family's operation, as the page's developers
// search the trace for them.
#define FAMILY_TRACE(trace, level, operation, fmt, ...)                                    \
    do {                                                                                   \
        if (trace) (trace)->Trace((level), "%s:%d: " fmt, operation, __LINE__, ##__VA_ARGS__); \
    } while (0)

namespace {

// Operation names printed at the head of each FAMILY_TRACE line, one per family entry point.
constexpr char kControlOperation[] = "ProcessControlQuery";
constexpr char kNotiOperation[] = "ProcessNotiQuery";
// Only their lengths are used: each entry point skips that many characters and never compares them
// with the text.
constexpr wchar_t kControlPrefix[] = L"control_cmd:";
constexpr wchar_t kNotiPrefix[] = L"noti_cmd:";

// The two RTP ports handed to the media engine on every MEDIA init; the page cannot choose them.
constexpr int kMediaFirstRtpPort = 8006;
constexpr int kMediaSecondRtpPort = 8008;
// Ceiling for the Set_Debug level: larger values are cut down to it, while lower ones, negatives
// included, pass unchanged.
constexpr int kTraceLevelMax = 4;
// The page's reason of a forced end as it may appear in a log line.
constexpr size_t kReasonTraceMax = 128;

std::string Utf8(const std::wstring& text) { return CUtilities::WideToUtf8(text); }

// Takes the text by value, so the in-place JSON escaping works on a copy and leaves the caller's
// text as it was.
std::wstring Escaped(std::wstring text) {
    CUtilities::EscapeJsonTextW(text);
    return text;
}

// A page text for a quoted place of a kept query: escaped, and with its colons as \u003A, so
// that it can neither end its value nor hold the "tslValues:" that splits the query.
std::wstring QueryText(const std::wstring& text) {
    std::wstring escaped = Escaped(text);
    std::wstring out;
    out.reserve(escaped.size());
    for (wchar_t c : escaped) {
        if (c == L':') out += L"\\u003A";
        else out += c;
    }
    return out;
}

// A page text for an unquoted place of a kept query: a bare number or word stands as it is;
// anything else (also an empty text) becomes a quoted string as above.
std::wstring QueryBareValue(const std::wstring& text) {
    // Example: 42 and -1.5 stay bare, while an empty text or a text with a space becomes a quoted,
    // escaped string.
    const bool bare = !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
               c == L'.' || c == L'-' || c == L'+';
    });
    return bare ? text : L"\"" + QueryText(text) + L"\"";
}

std::string DottedIPv4(uint32_t networkOrder) {
    // Zero-filled so that the buffer holds a terminated string even if inet_ntop writes nothing.
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Converts to host order and takes the top octet, so any 127.x.x.x address counts.
bool IsLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

// Printable characters only, bounded: a page text in a log line cannot forge lines.
std::string ForLogLine(const std::string& text) {
    std::string clean;
    for (char c : text) {
        // Casting to unsigned keeps bytes of 0x80 and above, so UTF-8 text survives while control
        // characters, newlines and DEL are dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean.push_back(c);
        // Stops once kReasonTraceMax bytes are kept, however long the input is.
        if (clean.size() == kReasonTraceMax) break;
    }
    return clean;
}

}  // namespace

// One control query's state while it runs: the parsed header, the text after the values marker,
// and a reference to the caller's reply, which every operation and Fail write into directly.
struct CQueryHandler::ControlQuery {
    CQueryHandler& handler;
    JsonMapW header;
    std::wstring values;
    std::wstring& reply;

    using Operation = bool (ControlQuery::*)();
    struct Type {
        const wchar_t* name;
        Operation run;
    };
    // The types in the order they are compared; the first that matches runs.
    static const Type kTypes[];

    // What "Init_Interface" and "Release_Interface" do for each interface word.
    struct Interface {
        const wchar_t* word;
        bool (ControlQuery::*init)(const std::string& localAddr, const std::string& serverAddr);
        bool (ControlQuery::*release)();
    };
    static const Interface kInterfaces[];

    bool Run();

    std::wstring Key(const wchar_t* key) const { return query_form::ValueOf(header, key); }
    bool Has(const wchar_t* key) const { return header.count(key) != 0; }
    // Sets the reply to the error text and returns false, so an operation can fail in one
    // statement.
    bool Fail(const std::wstring& text) {
        reply = text;
        return false;
    }
    // A decimal key inside [low, high]; otherwise the query fails naming the key.
    std::optional<int64_t> Number(const wchar_t* key, int64_t low = INT32_MIN,
                                  int64_t high = INT32_MAX) {
        // A missing or non-decimal key and one outside [low, high] fail alike; the default range
        // keeps the later int casts within int.
        std::optional<int64_t> value = query_form::ReadDecimal(Key(key));
        if (value && *value >= low && *value <= high) return value;
        Fail(std::wstring(L"invalid value :") + key);
        return std::nullopt;
    }
    // A flag: non-zero is true.
    std::optional<bool> Flag(const wchar_t* key) {
        // Any non-zero decimal, negatives included, reads as true.
        std::optional<int64_t> value = Number(key);
        if (!value) return std::nullopt;
        return *value != 0;
    }
    // An optional flag: `absent` when the key is missing.
    std::optional<bool> Flag(const wchar_t* key, bool absent) {
        // Only a present key is parsed; a present key that is not a decimal still fails the query.
        return Has(key) ? Flag(key) : std::optional<bool>(absent);
    }
    std::optional<int> Port(const wchar_t* key) {
        // Ports are bounded to 0..65535 before the int cast; 0 itself passes.
        std::optional<int64_t> value = Number(key, 0, 65535);
        if (!value) return std::nullopt;
        return static_cast<int>(*value);
    }

    bool InitInterface();
    bool ReleaseInterface();
    bool SetDebug();
    bool StatusInterface();
    bool GetEmptyPort();
    bool ChangedInterface();
    bool ChangedIdleTimer();
    bool DecodeChat();
    bool EncodeChat();
    bool GetFolders();
    bool AudioControl();
    bool AudioPlay();
    bool SetLogout();
    bool SetPowerSleep();
    bool ChangeLanguage();
    bool ForceTerminate();
    bool SystemActivity();
    // Set_Timer is accepted and answered with success without doing anything.
    bool SetTimer() { return true; }

    bool InitIPKTS(const std::string& localAddr, const std::string& serverAddr);
    bool InitZOR(const std::string& localAddr, const std::string& serverAddr);
    bool InitSOAP(const std::string& localAddr, const std::string& serverAddr);
    bool InitMedia(const std::string& localAddr, const std::string& serverAddr);
    bool InitHttp(const std::string& localAddr, const std::string& serverAddr);
    bool ReleaseIPKTS();
    bool ReleaseZOR();
    bool ReleaseSOAP();
    bool ReleaseMedia();
    bool ReleaseHttp();

    bool PlayRing();
    bool RingDuration();
    void LogInvalidInterface(const std::wstring& word);
    // Whether the trace copy may go to this address: the local host or the call server the
    // IPKTS interface talks to, never another host the page names.
    bool IsTraceAddressAllowed(uint32_t networkOrder) const;
};

// Each name maps to one member operation; the names are distinct, so the order decides only how
// many comparisons run first.
const CQueryHandler::ControlQuery::Type CQueryHandler::ControlQuery::kTypes[] = {
    {L"Init_Interface", &ControlQuery::InitInterface},
    {L"Release_Interface", &ControlQuery::ReleaseInterface},
    {L"Set_Debug", &ControlQuery::SetDebug},
    {L"Status_Interface", &ControlQuery::StatusInterface},
    {L"Get_EmptyPort", &ControlQuery::GetEmptyPort},
    {L"Changed_Interface", &ControlQuery::ChangedInterface},
    {L"Changed_IdleTimer", &ControlQuery::ChangedIdleTimer},
    {L"Decode_Chat", &ControlQuery::DecodeChat},
    {L"Encode_Chat", &ControlQuery::EncodeChat},
    {L"Get_Folders", &ControlQuery::GetFolders},
    {L"audio_control", &ControlQuery::AudioControl},
    {L"audio_play", &ControlQuery::AudioPlay},
    {L"Set_Logout", &ControlQuery::SetLogout},
    {L"Set_PowerSleep", &ControlQuery::SetPowerSleep},
    {L"Change_Language", &ControlQuery::ChangeLanguage},
    {L"Force_Terminate", &ControlQuery::ForceTerminate},
    {L"System_Activity", &ControlQuery::SystemActivity},
    {L"Set_Timer", &ControlQuery::SetTimer},
};

// Each interface word pairs its init and release members, so Init_Interface and Release_Interface
// accept exactly the same five words.
const CQueryHandler::ControlQuery::Interface CQueryHandler::ControlQuery::kInterfaces[] = {
    {L"IPKTS", &ControlQuery::InitIPKTS, &ControlQuery::ReleaseIPKTS},
    {L"ZOR", &ControlQuery::InitZOR, &ControlQuery::ReleaseZOR},
    {L"SOAP", &ControlQuery::InitSOAP, &ControlQuery::ReleaseSOAP},
    {L"MEDIA", &ControlQuery::InitMedia, &ControlQuery::ReleaseMedia},
    {L"HTTP", &ControlQuery::InitHttp, &ControlQuery::ReleaseHttp},
};

// The header object and the values text are split off after the prefix length; the query then
// writes straight into reply through its reference.
bool CQueryHandler::ProcessControlQuery(const std::wstring& text, std::wstring& reply) {
    std::wstring headerText;
    std::wstring values;
    query_form::SplitHeaderAndValues(text, std::wstring_view(kControlPrefix).size(), headerText,
                                     values);
    ControlQuery query{*this, query_form::ReadObject(headerText), values, reply};
    return query.Run();
}

bool CQueryHandler::ControlQuery::Run() {
    const std::wstring type = Key(L"type");
    for (const Type& entry : kTypes) {
        // Names are compared exactly and case-sensitively; an unknown type falls through to the
        // error reply.
        if (type == entry.name) return (this->*entry.run)();
    }
    return Fail(L"type not found!");
}

bool CQueryHandler::ControlQuery::InitInterface() {
    std::string serverAddr = Utf8(Key(L"ServerAddr"));
    // The server address is resolved for every interface, including MEDIA and HTTP, which ignore
    // it, so an unresolvable ServerAddr fails those too.
    const uint32_t resolved = CUtilities::ResolveHostIPv4(serverAddr);
    if (resolved == 0) {
        FAMILY_TRACE(handler.m_pDebugTrace, TRACE_ERROR, kControlOperation,
                     "The call server address [%s >> %08x] is not valid!",
                     ForLogLine(serverAddr).c_str(), 0u);
        return Fail(L"The call server address is not valid!");
    }
    // The dotted form replaces the page's text, so a host name reaches the init function and the
    // reply as digits.
    serverAddr = DottedIPv4(resolved);
    const std::wstring word = Key(L"Interface");
    const std::string localAddr = Utf8(Key(L"LocalAddr"));
    for (const Interface& entry : kInterfaces) {
        if (word != entry.word) continue;
        if (!(this->*entry.init)(localAddr, serverAddr)) return false;
        // Success answers with that dotted server address.
        reply = CUtilities::Utf8ToWide(serverAddr);
        return true;
    }
    // An unknown interface word is logged and fails, and nothing is initialised.
    LogInvalidInterface(word);
    return Fail(L"Initialize protocol fail!");
}

bool CQueryHandler::ControlQuery::InitIPKTS(const std::string& localAddr,
                                            const std::string& serverAddr) {
    std::optional<int> port;
    std::optional<bool> tcp, polling;
    // Keys are read in order, and the first bad one both stops the chain and names itself in the
    // reply; ConnTCP and ActivePolling default to false when absent.
    if (!(port = Port(L"ServerPort")) || !(tcp = Flag(L"ConnTCP", false)) ||
        !(polling = Flag(L"ActivePolling", false))) {
        return false;
    }
    if (!handler.InitIPKTSInterface(Utf8(Key(L"net_name")), localAddr, serverAddr, *port, *tcp,
                                    *polling)) {
        return Fail(L"IPKTS Init Fail!");
    }
    return true;
}

bool CQueryHandler::ControlQuery::InitZOR(const std::string& localAddr,
                                          const std::string& serverAddr) {
    std::optional<bool> tcp = Flag(L"ConnTCP", false);
    if (!tcp) return false;
    {
        ControllerLock lock = LockControllerState();
        // The learnt server encoding is reset under the controller lock, since callbacks on other
        // threads read it, and before init so a new session starts without the old value; the lock
        // is released before InitSIPInterface runs.
        handler.m_nServerEncoding = 0;
    }
    if (!handler.InitSIPInterface(localAddr, serverAddr, *tcp)) return Fail(L"SIP Init Fail!");
    return true;
}

bool CQueryHandler::ControlQuery::InitSOAP(const std::string& localAddr,
                                           const std::string& serverAddr) {
    std::optional<int> port;
    std::optional<bool> tls;
    if (!(port = Port(L"ServerPort")) || !(tls = Flag(L"ConnTLS", false))) return false;
    if (!handler.InitSOAPInterface(localAddr, serverAddr, *port, *tls)) {
        return Fail(L"SOAP Init Fail!");
    }
    return true;
}

bool CQueryHandler::ControlQuery::InitMedia(const std::string& localAddr, const std::string&) {
    // The resolved local address goes to the media engine in host order; an unresolvable LocalAddr
    // gives 0.
    const uint32_t local = ntohl(CUtilities::ResolveHostIPv4(localAddr));
    if (!handler.InitMediaInterface(local, kMediaFirstRtpPort, kMediaSecondRtpPort)) {
        return Fail(L"MEDIA Init Fail!");
    }
    return true;
}

bool CQueryHandler::ControlQuery::InitHttp(const std::string& localAddr, const std::string&) {
    // An existing client is kept, so a second HTTP init neither replaces it nor applies the new
    // local address.
    if (!handler.m_pHttpOperations) handler.CreateHttpOperations(localAddr);
    return true;
}

bool CQueryHandler::ControlQuery::ReleaseInterface() {
    const std::wstring word = Key(L"Interface");
    for (const Interface& entry : kInterfaces) {
        // Release reads no address keys, so it needs no resolution, unlike init.
        if (word == entry.word) return (this->*entry.release)();
    }
    LogInvalidInterface(word);
    return Fail(L"Release protocol fail! - " + word);
}

bool CQueryHandler::ControlQuery::ReleaseIPKTS() {
    handler.ReleaseIPKTSInterface();
    return true;
}

bool CQueryHandler::ControlQuery::ReleaseZOR() {
    handler.ReleaseSIPInterface();
    // The interface is released before the lock is taken, which keeps the lock out of the release
    // call; the reset then clears what that session learnt.
    ControllerLock lock = LockControllerState();
    handler.m_nServerEncoding = 0;
    return true;
}

bool CQueryHandler::ControlQuery::ReleaseSOAP() {
    handler.ReleaseSOAPInterface();
    return true;
}

bool CQueryHandler::ControlQuery::ReleaseMedia() {
    handler.ReleaseMediaInterface();
    return true;
}

// Answers failure with an empty text whether or not a client existed, as the page expects.
bool CQueryHandler::ControlQuery::ReleaseHttp() {
    handler.ReleaseHttpOperations();
    return false;
}

void CQueryHandler::ControlQuery::LogInvalidInterface(const std::wstring& word) {
    FAMILY_TRACE(handler.m_pDebugTrace, TRACE_ERROR, kControlOperation, "Invalid Iterface [%s]!",
                 ForLogLine(Utf8(word)).c_str());
}

bool CQueryHandler::ControlQuery::IsTraceAddressAllowed(uint32_t networkOrder) const {
    // 0 is what InitInterface also treats as a failed resolution, so an unresolvable Address is
    // refused.
    if (networkOrder == 0) return false;
    if (IsLoopback(networkOrder)) return true;
    const CIPKTSInterface* ipkts = handler.m_pIPKTSInterface.get();
    // Both sides are in network order; with no IPKTS interface or no stored server address, only
    // loopback passes.
    return ipkts && !ipkts->m_strServerAddr.empty() &&
           CUtilities::ResolveHostIPv4(ipkts->m_strServerAddr) == networkOrder;
}

bool CQueryHandler::ControlQuery::SetDebug() {
    const std::shared_ptr<CDebugTrace>& trace = handler.m_pDebugTrace;
    // Without a trace writer the query fails with an empty reply.
    if (!trace) return Fail(L"");
    // Every key is checked before anything changes, so a refused query changes nothing.
    std::optional<int64_t> direction = Number(L"Direction");
    if (!direction) return false;
    // Direction 1 or 2 sends the trace over UDP to Address and Port; any other number sends it to
    // stdout, and those keys are not read.
    const bool udp = *direction == 1 || *direction == 2;
    uint32_t address = 0;
    int port = TRACE_DEFAULT_UDP_PORT;
    if (udp) {
        std::optional<int> given = Port(L"Port");
        if (!given) return false;
        port = *given;
        address = CUtilities::ResolveHostIPv4(Utf8(Key(L"Address")));
        if (!IsTraceAddressAllowed(address)) return Fail(L"The trace address is not allowed!");
    }
    std::optional<int64_t> level;
    // Level is optional, but a present and malformed Level fails the query.
    if (Has(L"Level") && !(level = Number(L"Level"))) return false;
    std::optional<bool> target;
    std::optional<bool> json;
    std::optional<bool> media;
    // Target brings JSON and MEDIA with it: when Target is present, all three must be valid
    // decimals.
    if (Has(L"Target")) {
        if (!(target = Flag(L"Target")) || !(json = Flag(L"JSON")) || !(media = Flag(L"MEDIA")))
            return false;
    }

    if (udp) {
        // Port already bounded the value to 0..65535, so the narrowing cast keeps it.
        trace->SetOutput(TRACE_OUTPUT_UDP, static_cast<uint16_t>(port), address, nullptr, nullptr);
    } else {
        trace->SetOutput(TRACE_OUTPUT_STDOUT, TRACE_DEFAULT_UDP_PORT, 0, nullptr, nullptr);
    }
    if (level) {
        // Example: Level 9 is stored as 4; setting any level also clears m_nTraceOff.
        trace->m_nTraceLevel = static_cast<int>(std::min<int64_t>(*level, kTraceLevelMax));
        trace->m_nTraceOff = 0;
    }
    if (target) {
        // JSON switches the process-wide query-text logging, which other threads read through the
        // atomic.
        g_bTraceQueryText = *json;
        handler.m_bSIPTraceOn = *target;
        // The flag is stored on the handler and, when a SIP interface exists, on that interface
        // too.
        if (handler.m_pSIPInterface) handler.m_pSIPInterface->m_bTraceOn = *target;
        handler.m_bMediaLogOn = *media;
    }
    return true;
}

bool CQueryHandler::ControlQuery::StatusInterface() {
    auto up = [](bool exists) { return exists ? L'1' : L'0'; };
    // Each interface reads 1 when its object exists and 0 otherwise; the HTTP client is not
    // reported.
    reply = std::wstring(L"{\"IPKTS\":") + up(handler.m_pIPKTSInterface != nullptr) +
            L", \"SOAP\":" + up(handler.m_pSOAPClient != nullptr) + L", \"SIP\":" +
            up(handler.m_pSIPInterface != nullptr) + L", \"MEDIA\":" +
            up(handler.m_pVELib != nullptr) + L" }";
    return true;
}

bool CQueryHandler::ControlQuery::GetEmptyPort() {
    std::optional<int> start, end;
    std::optional<int64_t> ipv6, count;
    if (!(start = Port(L"port_start")) || !(end = Port(L"port_end")) ||
        !(ipv6 = Number(L"IPv6")) || !(count = Number(L"count"))) {
        return false;
    }
    // Any other protocol value selects a TCP search.
    const bool udp = Key(L"protocol") == L"UCP";
    std::wstring ports;
    bool found = false;
    bool failed = false;
    int current = *start;
    // Example: port_start 5000, port_end 5010 and count 3, with 5002, 5003 and 5004 free, give
    // [5002,5003,5004], since each search resumes one past the last port found.
    for (int64_t i = 0; i < *count; ++i) {
        // The search never gives its end port, so the range has run out once it is reached.
        if (current >= *end) break;
        const uint16_t from = static_cast<uint16_t>(current);
        const uint16_t to = static_cast<uint16_t>(*end);
        const uint16_t port =
            udp ? FindFreeUdpPort(from, to, *ipv6 == 1) : FindFreeTcpPort(from, to, *ipv6 == 1);
        // A search that finds nothing stops the loop; ports found earlier stay in the reply, but
        // the query reports failure.
        if (port == 0) {
            failed = true;
            break;
        }
        if (found) ports += L",";
        ports += std::to_wstring(port);
        found = true;
        current = port + 1;
    }
    reply = L"{\"empty_port\":[" + ports + L"]}";
    // A count of zero or less finds nothing, so it answers an empty list with failure.
    return found && !failed;
}

bool CQueryHandler::ControlQuery::ChangedInterface() {
    if (!handler.m_pIPKTSInterface) return Fail(L"Protocol is not initialized!");
    const std::string address = Utf8(Key(L"Address"));
    // The network monitor is restarted for the new address whether or not the change succeeded;
    // only the change's result decides the answer.
    const bool changed = handler.m_pIPKTSInterface->ChangeLocalAddr(address);
    StartNetworkMonitor(Utf8(Key(L"net_name")), address);
    return changed;
}

bool CQueryHandler::ControlQuery::ChangedIdleTimer() {
    std::optional<int64_t> minutes = Number(L"idle_timeout");
    if (!minutes) return false;
    // idle_timeout was bounded to the int32 range, so the cast keeps its value.
    SetIdleTimeout(static_cast<int>(*minutes));
    return true;
}

bool CQueryHandler::ControlQuery::DecodeChat() {
    const std::string content = Utf8(Key(L"content"));
    // The packed text's length travels as 16 bits; a longer text would be read cut short.
    if (content.size() > UINT16_MAX) return Fail(L"convert fail!");
    std::wstring decoded;
    // The UTF-8 bytes of the content are handed over as the packed text.
    if (!CZORInterface::DecodeChattingText(decoded, reinterpret_cast<const uint8_t*>(content.data()),
                                           static_cast<uint16_t>(content.size()))) {
        return Fail(L"convert fail!");
    }
    reply = decoded;
    return true;
}

bool CQueryHandler::ControlQuery::EncodeChat() {
    std::vector<uint8_t> encoded;
    // The encoded bytes are returned as text by reading them as UTF-8.
    if (!CZORInterface::EncodeChattingText(encoded, Key(L"content"))) return Fail(L"convert fail!");
    try {
        reply = CUtilities::Utf8ToWide(std::string(encoded.begin(), encoded.end()));
    } catch (const std::range_error&) {
        return Fail(L"convert fail!");
    }
    return true;
}

bool CQueryHandler::ControlQuery::GetFolders() {
    std::string dataDir;
    GetAppDataDir(dataDir);
    auto folder = [](const std::string& path) {
        // Paths are converted from the local multibyte encoding and JSON-escaped, since each is
        // placed inside quotes.
        return Escaped(CUtilities::MultiByteToWide(path));
    };
    reply = L"{\"Resource\":\"" + folder(handler.m_strWebBuildDir) + L"\", \"Home\":\"" +
            folder(handler.m_strHomeDir) + L"\", \"Data\":\"" + folder(dataDir) + L"\"}";
    return true;
}

bool CQueryHandler::ControlQuery::AudioControl() {
    bool speakerMute = false;
    bool micMute = false;
    const int speaker = GetOutputVolume(Utf8(Key(L"spkDeviceID")), speakerMute);
    const int mic = GetInputVolume(Utf8(Key(L"micDeviceID")), micMute);
    auto onOff = [](bool mute) { return mute ? L"on" : L"off"; };
    // Volumes are reported as the device functions return them, and mute as on or off; the query
    // always succeeds.
    reply = L"{\"spkVolume\":" + std::to_wstring(speaker) + L", \"spkMute\":\"" +
            onOff(speakerMute) + L"\",\"micVolume\":" + std::to_wstring(mic) +
            L", \"micMute\":\"" + onOff(micMute) + L"\"}";
    return true;
}

bool CQueryHandler::ControlQuery::AudioPlay() {
    const std::wstring operation = Key(L"operation");
    // Operation names are exact; an unknown one fails and the reply names it.
    if (operation == L"play") return PlayRing();
    if (operation == L"stop") {
        StopRingFile();
        return true;
    }
    if (operation == L"volume") {
        std::optional<int64_t> volume = Number(L"Volume");
        if (!volume) return false;
        SetRingFileVolume(static_cast<int>(*volume));
        return true;
    }
    if (operation == L"duration") return RingDuration();
    return Fail(L"invalid operation :" + operation);
}

namespace {

std::wstring DurationJson(double seconds) {
    char text[64];
    // %f prints six decimals, so 3.5 seconds gives {"duration":3.500000}.
    snprintf(text, sizeof text, "{\"duration\":%f}", seconds);
    return CUtilities::Utf8ToWide(text);
}

}  // namespace

bool CQueryHandler::ControlQuery::PlayRing() {
    const std::string device = Utf8(Key(L"DeviceID"));
    // The device is checked before the numeric keys, so a missing DeviceID is reported first.
    if (device.empty()) return Fail(L"Can't find audio device!");
    std::optional<int64_t> volume = Number(L"Volume");
    std::optional<bool> loop;
    std::optional<int64_t> count;
    // Repeat and Count are required here, unlike the optional flags of the interface queries.
    if (!volume || !(loop = Flag(L"Repeat")) || !(count = Number(L"Count"))) return false;
    double duration = 0;
    // PlayRingFile fills duration, which the reply reports on success.
    if (!PlayRingFile(Utf8(Key(L"RequestID")), device, static_cast<int>(*volume),
                      Utf8(Key(L"FilePath")), *loop, duration, static_cast<int>(*count))) {
        return Fail(L"Audio play fail!");
    }
    reply = DurationJson(duration);
    return true;
}

bool CQueryHandler::ControlQuery::RingDuration() {
    const std::string device = Utf8(Key(L"DeviceID"));
    if (device.empty()) return Fail(L"Can't find audio device!");
    double duration = 0;
    if (!GetRingFileDuration(device, Utf8(Key(L"FilePath")), duration)) {
        return Fail(L"Audio play fail!");
    }
    reply = DurationJson(duration);
    return true;
}

// The kept texts carry the user's credentials: nothing of them is logged here. Every page text
// goes in through QueryText or QueryBareValue, so the replayed query holds exactly these keys.
bool CQueryHandler::ControlQuery::SetLogout() {
    // Each logout query is rebuilt only while its interface exists; otherwise the previously
    // stored text stays in place.
    if (const CIPKTSInterface* ipkts = handler.m_pIPKTSInterface.get()) {
        CUtilities::FormatStringW(
            handler.m_strIPKTSLogoutQuery,
            L"iptks_cmd:{\"RequestID\":1,\"CallID\":\"%ls\",\"SlotID\":%d,\"ServerAddr\":\"%ls\","
            L"\"ServerPort\":%d,\"EventID\":\"1E\",\"ZorStandard\":%ls}tslValues:{\"x01\":\"%ls\","
            L"\"x06\":%ls,\"x6A\":\"%ls\",\"x3F\":%ls}",
            QueryText(Key(L"IPKTS_CallID")).c_str(), static_cast<int>(ipkts->m_wSessionSlotID.load()),
            QueryText(ipkts->m_strServerAddrW).c_str(),
            static_cast<int>(ipkts->m_wServerPort), QueryBareValue(Key(L"ZorStandard")).c_str(),
            QueryText(Key(L"MACAddres")).c_str(), QueryBareValue(Key(L"Dev_ID")).c_str(),
            QueryText(Key(L"User_ID")).c_str(), QueryBareValue(Key(L"SubDev_ID")).c_str());
    }
    if (handler.m_pSIPInterface) {
        CUtilities::FormatStringW(
            handler.m_strZORLogoutQuery,
            L"zor_cmd:{\"SvrBlk\":\"01\",\"CliBlk\":\"01\",\"SelfKey\":\"%ls\",\"PeerKey\":"
            L"\"FFFFFFFF\",\"MFC\":\"01\",\"SFC\":\"0B\",\"FunctionCode\":\"010B\",\"Direction\":"
            L"\"00\",\"RequestID\":1,\"CallID\":\"%ls\",\"ZorStandard\":%ls,\"DeviceKey\":%ls}"
            L"tslValues:{}",
            QueryText(Key(L"SelfKey")).c_str(), QueryText(Key(L"ZOR_CallID")).c_str(),
            QueryBareValue(Key(L"ZorStandard")).c_str(), QueryBareValue(Key(L"Device_Key")).c_str());
    }
    // Succeeds whether or not either query was built.
    return true;
}

bool CQueryHandler::ControlQuery::SetPowerSleep() {
    std::optional<bool> prevent = Flag(L"Prevent_Sleep");
    std::optional<bool> alwaysOn;
    // Prevent_Sleep is required, while Alwasys_On is optional and defaults to false.
    if (!prevent || !(alwaysOn = Flag(L"Alwasys_On", false))) return false;
    ::SetPowerSleep(*prevent, *alwaysOn);
    return true;
}

bool CQueryHandler::ControlQuery::ChangeLanguage() {
    // A language change needs its values part; without it the query fails and the reply is left
    // untouched.
    if (values.empty()) return false;
    JsonMapW merged = header;
    JsonMapW given = query_form::ReadObject(values);
    // insert leaves existing keys alone, so on a duplicate key the header's value wins over the
    // values part.
    merged.insert(given.begin(), given.end());
    const std::wstring target = query_form::ValueOf(merged, L"target");
    if (target == L"mainmenu") return ChangeMenuLanguage(merged);
    if (target == L"callview") {
        // For the call view, the raw values text is posted, not the merged map.
        PostNotiInfo(Utf8(values));
        return true;
    }
    return false;
}

bool CQueryHandler::ControlQuery::ForceTerminate() {
    // A missing Reason is logged and posted as Unknown; the logged copy is cleaned and bounded by
    // ForLogLine.
    const std::string reason = Has(L"Reason") ? Utf8(Key(L"Reason")) : std::string("Unknown");
    FAMILY_TRACE(handler.m_pDebugTrace, TRACE_DEBUG, kControlOperation, "Forced terminate - %s",
                 ForLogLine(reason).c_str());
    PostCloseEvent(reason);
    // Answers failure after posting the close event, with the reply left as it was.
    return false;
}

bool CQueryHandler::ControlQuery::SystemActivity() {
    std::optional<int64_t> operation = Number(L"Operation");
    if (!operation) return false;
    // Only operation 0 reports activity; any other number is accepted and does nothing.
    if (*operation == 0) ReportSystemActivity();
    return true;
}

bool CQueryHandler::ProcessNotiQuery(const std::wstring& text, std::wstring&) {
    FAMILY_TRACE(m_pDebugTrace, TRACE_DETAIL, kNotiOperation, "%ls", L" start:");
    const size_t prefix = std::wstring_view(kNotiPrefix).size();
    // A text no longer than the prefix has no notice and fails; the prefix characters themselves
    // are not checked.
    if (text.size() <= prefix) return false;
    const std::string payload = CUtilities::WideToUtf8(text.substr(prefix));
    // Only a non-empty payload is posted, and this family never writes the reply.
    if (!payload.empty()) {
        PostNotiInfo(payload);
        FAMILY_TRACE(m_pDebugTrace, TRACE_DETAIL, kNotiOperation, "%ls", L" PostNotiInfo:");
    }
    return true;
}
