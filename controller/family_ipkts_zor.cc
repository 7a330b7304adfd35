// The protocol families: "iptks_cmd:" becomes one IPKTS message to the call server, "zor_cmd:"
// one ZOR message sent over SIP to the gateway or, for ZorStandard "1" and above, inside IPKTS
// message 0xC7. The reply only says whether the message was built and handed over; answers come
// back as page events. Header numbers are read strictly: a missing or malformed one fails the
// query before anything is built or changed. Query texts carry passwords and keys, so they reach
// the trace only redacted.
#include <optional>

#include "controller/page_events.h"
#include "controller/query_form.h"
#include "controller/query_handler.h"
#include "controller/query_trace.h"
#include "core/debug_trace.h"
#include "ipkts/interface/ipkts_interface.h"
#include "messaging/sip/sip_interface.h"
#include "messaging/zor_interface.h"

namespace {

constexpr size_t kIPKTSPrefixLength = sizeof "iptks_cmd:" - 1;
constexpr size_t kZORPrefixLength = sizeof "zor_cmd:" - 1;

constexpr wchar_t kCommandProcessed[] = L"Command Processed";

// A hexadecimal header value no larger than `max`.
std::optional<uint32_t> ReadHexAtMost(const JsonMapW& header, const wchar_t* key, uint32_t max) {
    std::optional<uint32_t> value = query_form::ReadHex32(query_form::ValueOf(header, key));
    if (value && *value > max) return std::nullopt;
    return value;
}

std::optional<uint16_t> ReadSlotID(const JsonMapW& header) {
    std::optional<int64_t> value = query_form::ReadDecimal(query_form::ValueOf(header, L"SlotID"));
    if (!value || *value < 0 || *value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// An IPKTS message set up from the interface's session: system type, language, the controller's
// code-page conversions and the server version learnt so far.
std::unique_ptr<CIPKTSPacket> NewIPKTSPacket(const CIPKTSInterface& ipkts, bool slave) {
    auto packet = std::make_unique<CIPKTSPacket>();
    packet->m_nSystemType = ipkts.m_nSystemType.load();
    packet->SetLanguage(ipkts.m_nLanguage.load(), ipkts.m_pLanguageData.load());
    packet->m_pfnGetEncoding = CodePageEncodingCallBack;
    packet->m_pfnDecodeText = CodePageDecodeCallBack;
    packet->m_pfnEncodeText = CodePageEncodeCallBack;
    packet->SetServerVersion(ipkts.GetServerVersion());
    packet->m_bIsSlave = slave;
    return packet;
}

void SetCodePageCallbacks(CZORInterface& zor) {
    zor.m_pfnGetEncoding = CodePageEncodingCallBack;
    zor.m_pfnDecodeText = CodePageDecodeCallBack;
    zor.m_pfnEncodeText = CodePageEncodeCallBack;
}

}  // namespace

bool CQueryHandler::ProcessIPKTSQuery(const std::wstring& text, std::wstring& reply) {
    if (!m_pIPKTSInterface) {
        reply = L"ipkts not is initialized!";
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "%ls", reply.c_str());
        return false;
    }
    std::wstring headerText, values;
    if (!query_form::SplitHeaderAndValues(text, kIPKTSPrefixLength, headerText, values)) {
        reply = L"Value Not Found!";
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Value Not Found - %ls",
                  QueryTextForTrace(text).c_str());
        return false;
    }
    const JsonMapW header = query_form::ReadObject(headerText);
    const std::optional<uint32_t> callId = ReadHexAtMost(header, L"CallID", 0xFFFFFFFF);
    const std::optional<uint16_t> slotId = ReadSlotID(header);
    const std::optional<uint32_t> eventId = ReadHexAtMost(header, L"EventID", 0xFFFFFFFF);
    if (!callId || !slotId || !eventId) {
        reply = L"Process Event Fail!";
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Invalid header (CallID, SlotID or EventID) - %ls",
                  QueryTextForTrace(text).c_str());
        return false;
    }

    CIPKTSInterface& ipkts = *m_pIPKTSInterface;
    if (*callId != IPKTS_NO_SESSION) ipkts.m_dwSessionCallID = *callId;
    auto packet = NewIPKTSPacket(ipkts, query_form::ValueOf(header, L"bIsSlave") == L"1");
    const bool built = packet->BuildFromJson(*callId, *slotId, ipkts.m_strServerAddrW,
                                             ipkts.m_wServerPort,
                                             static_cast<uint8_t>(*eventId & 0xFF), values);
    if (!built) {
        // A half-built message never goes to the server; the page hears that it failed.
        reply = L"Process Event Fail!";
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "%ls [EventID:%02X]", reply.c_str(),
                  static_cast<unsigned>(*eventId & 0xFF));
        return false;
    }
    reply = kCommandProcessed;
    ipkts.SendPacket(query_form::ValueOf(header, L"RequestID"), std::move(packet));
    return true;
}

bool CQueryHandler::ProcessZORQuery(const std::wstring& text, std::wstring& reply) {
    std::wstring headerText, values;
    if (!query_form::SplitHeaderAndValues(text, kZORPrefixLength, headerText, values)) {
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "Value Not Found - %ls",
                  QueryTextForTrace(text).c_str());
        reply = L"Value Not Found";
        return false;
    }
    const JsonMapW header = query_form::ReadObject(headerText);
    const std::wstring requestId = query_form::ValueOf(header, L"RequestID");
    // Any text that does not sort before "1" asks for IPKTS carriage.
    const bool viaIPKTS = query_form::ValueOf(header, L"ZorStandard").compare(L"1") >= 0;
    const char* const function = __func__;
    auto fail = [&](const wchar_t* message) {
        reply = message;
        if (m_pDebugTrace)
            m_pDebugTrace->Trace(TRACE_ERROR, "%s:%d: %ls", function, __LINE__, reply.c_str());
        return false;
    };

    if (viaIPKTS ? !m_pIPKTSInterface : !m_pSIPInterface)
        return fail(viaIPKTS ? L"IPKTS Login required!" : L"SIP is not initialized");

    const std::optional<uint32_t> callId = ReadHexAtMost(header, L"CallID", 0xFFFFFFFF);
    const std::optional<uint32_t> functionCode = ReadHexAtMost(header, L"FunctionCode", 0xFFFF);
    if (!callId || !functionCode) return fail(L"Standard Msg Process Fail!");
    const auto mfc = static_cast<uint8_t>(*functionCode >> 8);
    const auto sfc = static_cast<uint8_t>(*functionCode & 0xFF);

    CZORInterface zor;
    zor.m_pTrace = m_pDebugTrace.get();
    ServerVersion version;
    if (CopyServerVersion(&version)) zor.SetServerVersion(&version);
    SetCodePageCallbacks(zor);

    if (viaIPKTS) {
        const std::optional<uint16_t> slotId = ReadSlotID(header);
        if (!slotId) return fail(L"Standard Msg Process Fail!");
        CIPKTSInterface& ipkts = *m_pIPKTSInterface;
        zor.m_bIPKTS = true;
        auto packet = NewIPKTSPacket(ipkts, query_form::ValueOf(header, L"bIsSlave") == L"1");
        if (!zor.BuildPacket(*callId, mfc, sfc, values, 0, 0, 0, 0, 0, 0))
            return fail(L"Standard Msg Process Fail!");
        packet->BuildFromMsgPacket(*callId, *slotId, ipkts.m_strServerAddrW, ipkts.m_wServerPort,
                                   zor.DetachPacket());
        ipkts.SendPacket(requestId, std::move(packet));
        reply = kCommandProcessed;
        return true;
    }

    const std::optional<uint32_t> direction = ReadHexAtMost(header, L"Direction", 0xFF);
    const std::optional<uint32_t> svrBlk = ReadHexAtMost(header, L"SvrBlk", 0xFF);
    const std::optional<uint32_t> cliBlk = ReadHexAtMost(header, L"CliBlk", 0xFF);
    const std::optional<uint32_t> selfKey = ReadHexAtMost(header, L"SelfKey", 0xFFFFFFFF);
    const std::optional<uint32_t> peerKey = ReadHexAtMost(header, L"PeerKey", 0xFFFFFFFF);
    // An absent (or empty) device key is 0; a malformed one fails like the other numbers.
    const std::optional<uint32_t> deviceKey =
        query_form::ValueOf(header, L"DeviceKey").empty()
            ? std::optional<uint32_t>(0)
            : ReadHexAtMost(header, L"DeviceKey", 0xFFFFFFFF);
    if (!direction || !svrBlk || !cliBlk || !selfKey || !peerKey || !deviceKey)
        return fail(L"Standard Msg Process Fail!");
    zor.m_bIPKTS = false;
    zor.m_nEncoding = static_cast<PlatformEncoding>(GetServerEncoding());
    if (!zor.BuildPacket(*callId, mfc, sfc, values, static_cast<uint8_t>(*direction),
                         static_cast<uint8_t>(*svrBlk), static_cast<uint8_t>(*cliBlk), *selfKey,
                         *peerKey, *deviceKey))
        return fail(L"Standard Msg Process Fail!");
    if (!m_pSIPInterface->SendMsgPacket(&requestId, zor.DetachPacket()))
        return fail(L"Send ZOR Message Fail!");
    reply = kCommandProcessed;
    return true;
}
