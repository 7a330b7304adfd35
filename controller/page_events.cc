/*
 * Turns reports from the protocol interfaces, HTTP clients and media library into page events.
 * Each callback builds a flat JSON header naming the event kind and sends it with its payload
 * through SendEventToPage, as one process message to the renderer. ZORCallBack does the most: it
 * reads the controller's known server state, decodes the packet with a CZORInterface set up for
 * this call, sends the result, and then hands back any encoding and version the decoding learned.
 * Answers and failures of both HTTP clients share one "http" event form, keyed by the escaped
 * request id.
 */
#include "controller/page_events.h"

#include <cstring>
#include <cwchar>
#include <type_traits>

#include "controller/controller_state.h"
#include "controller/query_handler.h"
#include "core/debug_trace.h"
#include "core/utilities.h"
#include "desktop/code_page.h"
#include "messaging/msg_packet.h"
#include "messaging/zor_interface.h"

// The callbacks handed to the message objects must keep the exact function types those objects
// store.
static_assert(std::is_same_v<decltype(&CodePageEncodingCallBack), CodePageEncodingFn>);
static_assert(std::is_same_v<decltype(&CodePageDecodeCallBack), CodePageDecodeFn>);
static_assert(std::is_same_v<decltype(&CodePageEncodeCallBack), CodePageEncodeFn>);

namespace {

// Upper-case hexadecimal, zero-filled to `width` digits.
std::wstring Hex(uint32_t value, int width) {
    // Twelve characters hold the eight digits of any 32-bit value and the terminator; for example,
    // Hex(0x1A, 4) gives "001A".
    wchar_t text[12];
    std::swprintf(text, sizeof text / sizeof text[0], L"%0*X", width, value);
    return text;
}

std::wstring Escaped(std::wstring text) {
    CUtilities::EscapeJsonTextW(text);
    return text;
}

// UTF-8 from outside (HTTP bodies, request ids): bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUtf8(const char* text, size_t length) {
    return CefString(std::string(text, length)).ToWString();
}

// Packets that came via IPKTS get only CallID and FCode; other packets add the direction, block
// and key fields, each as fixed-width hex.
std::wstring ZorEventHeader(const CMsgPacket& packet) {
    std::wstring header = L"{\"CmdType\":\"zor\", \"CallID\":\"" + Hex(packet.m_dwCallID, 8) +
                          L"\",\"FCode\":\"" + Hex(packet.m_wFCode, 4) + L"\"";
    if (!packet.m_bViaIPKTS) {
        header += L",\"Direction\":\"" + Hex(packet.m_nDirection, 2) + L"\",\"SvrBlk\":\"" +
                  Hex(packet.m_nSvrBlk, 2) + L"\",\"CliBlk\":\"" + Hex(packet.m_nCliBlk, 2) +
                  L"\",\"SelfKey\":\"" + Hex(packet.m_dwSelfKey, 8) + L"\",\"PeerKey\":\"" +
                  Hex(packet.m_dwPeerKey, 8) + L"\",\"DeviceKey\":\"" +
                  Hex(packet.m_dwDeviceKey, 8) + L"\"";
    }
    return header + L"}";
}

void SendHttpResponse(const std::string& requestId, const char* body, unsigned long length) {
    std::wstring payload;
    // A null body sends the event with an empty payload.
    if (body != nullptr) payload = WideFromUtf8(body, length == 0 ? std::strlen(body) : length);
    SendEventToPage(L"{\"CmdType\":\"http\", \"RequestID\":\"" +
                        Escaped(WideFromUtf8(requestId.data(), requestId.size())) + L"\"}",
                    payload);
}

}  // namespace

// Drops the event silently when no browser is kept or the message cannot be made; argument 0 is
// the header and argument 1 the payload.
void SendEventToPage(const std::wstring& header, const std::wstring& payload) {
    CefRefPtr<CefBrowser> browser = GetPageBrowser();
    if (!browser) return;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(PAGE_EVENT_NAME);
    if (!message) return;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetString(0, header);
    args->SetString(1, payload);
    browser->SendProcessMessage(PID_RENDERER, message);
}

void NotifyCallBack(int kind, const std::wstring& json) {
    SendEventToPage(L"{\"CmdType\":\"notify\", \"NotifyType\":" + std::to_wstring(kind) + L"}",
                    json);
}

void IPKTSCallBack(unsigned slot, int commandId, const std::wstring& payload) {
    // Only the low byte of each number is shown: slot 0x1234 becomes "34".
    SendEventToPage(L"{\"CmdType\":\"ipkts\", \"SlotID\":\"" + Hex(slot & 0xFFu, 2) +
                        L"\",\"CmdID\":\"" + Hex(static_cast<uint32_t>(commandId) & 0xFFu, 2) +
                        L"\"}",
                    payload);
}

void ZORCallBack(CMsgPacket* packet) {
    CQueryHandler::ServerState known;
    // Nothing is sent when the packet is null or the server state cannot be read.
    if (packet == nullptr || !CQueryHandler::ReadServerState(known)) return;
    // The copy keeps the writer alive while this thread decodes, even if the controller goes.
    std::shared_ptr<CDebugTrace> trace = GetControllerTrace();
    const bool viaIPKTS = packet->m_bViaIPKTS;

    CZORInterface zor;
    zor.m_pTrace = trace.get();
    zor.m_bIPKTS = viaIPKTS;
    zor.m_pfnGetEncoding = CodePageEncodingCallBack;
    zor.m_pfnDecodeText = CodePageDecodeCallBack;
    zor.m_pfnEncodeText = CodePageEncodeCallBack;
    zor.SetServerVersion(known.hasVersion ? &known.version : nullptr);
    // With a known encoding of 0, or for a packet via IPKTS, m_nEncoding stays as the object set
    // it.
    if (!viaIPKTS && known.encoding != 0)
        zor.m_nEncoding = static_cast<PlatformEncoding>(known.encoding);

    std::wstring payload;
    // When decoding fails, nothing reaches the page and nothing is learned; the error line is
    // traced only while query-text tracing is on.
    if (!zor.PacketToJson(packet, payload)) {
        if (g_bTraceQueryText.load()) {
            ZOR_TRACE(trace, TRACE_ERROR, "Generate JSON fail [FCODE:%04x]", packet->m_wFCode);
        }
        return;
    }
    SendEventToPage(ZorEventHeader(*packet), payload);

    const int64_t encoding = static_cast<int64_t>(zor.m_nEncoding);
    ServerVersion version;
    const bool hasVersion = zor.CopyServerVersion(&version);
    // Learning happens after the event is sent. IPKTS packets pass no encoding, and a version is
    // passed only when the decoder holds one.
    CQueryHandler::LearnServerState(known.instance, viaIPKTS ? nullptr : &encoding,
                                    hasVersion ? &version : nullptr);
}

void CtlEventCallBack(int type, const std::wstring& messageId, const std::wstring& message) {
    // Status events use a CtlEvtType key instead of CmdType, with the message escaped into a
    // one-key payload.
    SendEventToPage(L"{\"CtlEvtType\":" + std::to_wstring(type) + L", \"MsgID\":\"" +
                        Escaped(messageId) + L"\" }",
                    L"{\"Msg\":\"" + Escaped(message) + L"\"}");
}

void SOAPResponseCallBack(const std::string& requestId, const char* body, unsigned long length) {
    SendHttpResponse(requestId, body, length);
}

void HttpResponseCallBack(const std::string& requestId, const char* body, unsigned long length) {
    SendHttpResponse(requestId, body, length);
}

PlatformEncoding CodePageEncodingCallBack(uint32_t encodingNumber) {
    return ToNSStringEncoding(encodingNumber);
}

bool CodePageDecodeCallBack(PlatformEncoding encoding, const char* bytes, int length,
                            std::string* out) {
    return DecodeCodePageText(encoding, bytes, length, out);
}

bool CodePageEncodeCallBack(PlatformEncoding encoding, const std::wstring* text, std::string* out) {
    return EncodeCodePageText(encoding, text, out);
}

void HttpFailureCallBack(const std::string& requestId, int status, const std::string& reason) {
    SendEventToPage(L"{\"CmdType\":\"http\", \"RequestID\":\"" +
                        Escaped(WideFromUtf8(requestId.data(), requestId.size())) +
                        L"\",\"Status\":" + std::to_wstring(status) + L",\"Error\":\"" +
                        Escaped(WideFromUtf8(reason.data(), reason.size())) + L"\"}",
                    std::wstring());
}
