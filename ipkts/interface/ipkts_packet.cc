/*
 * Builds IPKTS application messages to send and parses the call server's messages. On the send
 * side, BuildFromJson or BuildFromMsgPacket stores the header fields and content, and GetFragment
 * writes each message: the 9-byte header, an optional slot element 0x48, the body (a command byte,
 * a ZOR send buffer, a fixed record from CIPKTSRecord, or encoded elements) and an optional
 * element 0x60. On the receive side, Decode picks a path by MsgType: an embedded ZOR message, a
 * record decoded by CIPKTSRecord, or an element list kept in a multimap that ToJson renders. Each
 * builder and decoder needs m_nState to still be STATE_EMPTY, so a packet is filled only once.
 */
#include "ipkts/interface/ipkts_packet.h"

#include <cstdio>

#include "core/utilities.h"

namespace {

constexpr uint8_t MSG_COMMAND = 0xA0;
constexpr uint8_t MSG_ZOR_SENT = 0xC7;
constexpr uint8_t MSG_ZOR_RECEIVED = 0xD7;
constexpr uint8_t MSG_LONG = 0xB2;
constexpr uint8_t MSG_NONE = 255;
constexpr uint8_t IE_COMMAND = 0x91;
constexpr uint8_t IE_SLOT = 0x48;
constexpr uint8_t IE_SLAVE_CALL = 0x60;
// Bytes that Decode skips at the start of a 0xB2 body, before its element list.
constexpr size_t LONG_SKIP = 4;
// Slot element: id, length 2, then the 2-byte SlotID.
constexpr uint16_t SLOT_EXTRA = 4;
// Slave element: id, length 4, then the 4-byte CallID.
constexpr uint16_t SLAVE_EXTRA = 6;

// Call-log records sent instead of elements, with their body size and writer.
struct SentRecord {
    uint8_t msgType;
    uint16_t size;
    bool (CIPKTSRecord::*write)(uint8_t*, uint16_t) const;
};
// For these types BuildFromJson fills m_Record, and BodyLength and GetFragment take the body size
// and writer from this table.
constexpr SentRecord SENT_RECORDS[] = {
    {0xD0, RECORD_D0_SIZE, &CIPKTSRecord::WriteD0},
    {0xD1, RECORD_D1_SIZE, &CIPKTSRecord::WriteD1},
    {0xD3, RECORD_D3_SIZE, &CIPKTSRecord::WriteD3},
    {0xD6, RECORD_D6_SIZE, &CIPKTSRecord::WriteD6},
};
const SentRecord* FindSentRecord(uint8_t msgType) {
    for (const SentRecord& record : SENT_RECORDS)
        if (record.msgType == msgType) return &record;
    return nullptr;
}

// Types that Decode hands to DecodeRecord and that ToJson renders from m_Record's JSON.
constexpr uint8_t RECEIVED_RECORDS[] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF5};
bool IsReceivedRecord(uint8_t msgType) {
    for (uint8_t type : RECEIVED_RECORDS)
        if (type == msgType) return true;
    return false;
}

// Big-endian: 0x1234 is written as 12 34.
void PutBE16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}
void PutBE32(uint8_t* out, uint32_t value) {
    PutBE16(out, static_cast<uint16_t>(value >> 16));
    PutBE16(out + 2, static_cast<uint16_t>(value));
}

}  // namespace

// Byte 5 (reserved) is not read; for example, bytes 00 00 01 02 05 02 A0 00 06 give CallID 0x102,
// slot 5, type 0xA0, length 6.
bool IPKTSMsgHeader::Read(const uint8_t* message, size_t size) {
    if (!message || size < IPKTS_HEADER_SIZE) return false;
    dwCallID = (uint32_t{message[0]} << 24) | (uint32_t{message[1]} << 16) |
               (uint32_t{message[2]} << 8) | message[3];
    nSlotID = message[4];
    nMsgType = message[6];
    wMsgLength = static_cast<uint16_t>((message[7] << 8) | message[8]);
    return true;
}

CIPKTSPacket::CIPKTSPacket() = default;
CIPKTSPacket::~CIPKTSPacket() = default;

void CIPKTSPacket::SetLanguage(uint8_t language, PlatformEncoding languageData) {
    m_nLanguage = language;
    m_pLanguageData = languageData;
    m_CodePage = CDisplayCodePage();
    m_CodePage.SetSystemType(m_nSystemType);
    m_CodePage.SetLanguage(language);
}

// A null version keeps any version already stored; otherwise the packet owns a copy.
void CIPKTSPacket::SetServerVersion(const ServerVersion* version) {
    if (version) m_pServerVersion = std::make_unique<ServerVersion>(*version);
}

// Passing a null `out` only tests whether a version is held.
bool CIPKTSPacket::CopyServerVersion(ServerVersion* out) const {
    if (!m_pServerVersion) return false;
    if (out) *out = *m_pServerVersion;
    return true;
}

// Each element gets copies of the current type, language and text functions, but pointers to
// m_CodePage and the server version, so later changes to the code page reach elements already
// made, while their language value does not change.
IEValueSettings CIPKTSPacket::Settings() const {
    IEValueSettings settings;
    settings.nMsgType = m_nMsgType;
    settings.nSystemType = m_nSystemType;
    settings.nLanguage = m_nLanguage;
    settings.pLanguageData = m_pLanguageData;
    settings.pfnGetEncoding = m_pfnGetEncoding;
    settings.pfnDecodeText = m_pfnDecodeText;
    settings.pfnEncodeText = m_pfnEncodeText;
    settings.pCodePage = &m_CodePage;
    settings.pServerVersion = m_pServerVersion.get();
    return settings;
}

std::unique_ptr<CIEValue> CIPKTSPacket::NewElement() const {
    return std::make_unique<CIEValue>(Settings());
}

// The state changes before any parsing, so a refused build still leaves the packet unusable for
// another build.
bool CIPKTSPacket::BuildFromJson(uint32_t callId, uint16_t slotId, const std::wstring& serverAddr,
                                 uint16_t port, uint8_t msgType, const std::wstring& values) {
    if (m_nState != STATE_EMPTY) return false;
    m_nState = STATE_BUILT_JSON;
    m_strServerAddr = CUtilities::WideToMultiByte(serverAddr);
    m_wServerPort = port;
    m_dwCallID = callId;
    m_wSlotID = slotId;
    m_nMsgType = msgType;
    if (values.empty()) return true;
    if (FindSentRecord(msgType)) return m_Record.ParseJson(values);
    // The 0xA0 value must be one to three decimal digits no greater than 255: "255" gives 255,
    // while "256", "-1" and " 5" are refused. An empty text returned earlier and leaves 0.
    if (msgType == MSG_COMMAND) {
        unsigned value = 0;
        if (values.size() > 3) return false;
        for (wchar_t c : values) {
            if (c < L'0' || c > L'9') return false;
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        if (value > 0xFF) return false;
        m_nCommandValue = static_cast<uint8_t>(value);
        return true;
    }
    // On failure any elements already added are dropped, so the packet never holds a partial list.
    if (!ReadJsonValues(values)) {
        m_mapIE.clear();
        return false;
    }
    return true;
}

bool CIPKTSPacket::BuildFromMsgPacket(uint32_t callId, uint16_t slotId,
                                      const std::wstring& serverAddr, uint16_t port,
                                      std::unique_ptr<CMsgPacket> packet) {
    if (!packet || m_nState != STATE_EMPTY) return false;
    m_nState = STATE_BUILT_MSG;
    m_strServerAddr = CUtilities::WideToMultiByte(serverAddr);
    m_wServerPort = port;
    m_dwCallID = callId;
    m_wSlotID = slotId;
    // The type is always 0xC7 here, whatever the wrapped message is.
    m_nMsgType = MSG_ZOR_SENT;
    m_pMsgPacket = std::move(packet);
    return true;
}

int CIPKTSPacket::GetFragmentCount() const {
    // Only a ZOR message can span more than one fragment; every other type is a single message.
    if (m_nMsgType == MSG_ZOR_SENT && m_pMsgPacket) return m_pMsgPacket->GetSendBufCount();
    return 1;
}

uint16_t CIPKTSPacket::BodyLength(int n) const {
    // The command body is the 0x91 id and its one value byte.
    if (m_nMsgType == MSG_COMMAND) return 2;
    if (m_nMsgType == MSG_ZOR_SENT) return m_pMsgPacket->GetSendBufLen(n);
    if (const SentRecord* record = FindSentRecord(m_nMsgType)) return record->size;
    // Element bodies are measured by encoding with no output buffer.
    return EncodeIEs(nullptr);
}

bool CIPKTSPacket::GetFragment(uint8_t slot, std::vector<uint8_t>& out, int n) const {
    out.clear();
    if (m_nState != STATE_BUILT_JSON && m_nState != STATE_BUILT_MSG) return false;
    if (m_nMsgType == MSG_ZOR_SENT && (!m_pMsgPacket || !m_pMsgPacket->GetSendBuf(n)))
        return false;
    const uint16_t body = BodyLength(n);
    // The CallID is repeated only when it is nonzero and the packet is marked as slave.
    const bool slaveExtra = m_dwCallID != 0 && m_bIsSlave;
    const size_t extras = (m_wSlotID != 0 ? SLOT_EXTRA : 0) + (slaveExtra ? SLAVE_EXTRA : 0);
    const size_t length = extras + body;
    // The extras can push a body that fits in 16 bits past 0xFFFF, which MsgLength cannot hold.
    if (length > 0xFFFF) return false;
    // For example, slot 5 on a command message: length 4 + 2 = 6 and 15 bytes in all, with the
    // body 48 02 00 05 91 value.
    out.assign(IPKTS_HEADER_SIZE + length, 0);
    uint8_t* p = out.data();
    PutBE32(p, m_dwCallID);
    p[4] = slot;
    p[5] = IPKTS_HEADER_RESERVED;
    p[6] = m_nMsgType;
    PutBE16(p + 7, static_cast<uint16_t>(length));
    p += IPKTS_HEADER_SIZE;
    if (m_wSlotID != 0) {
        p[0] = IE_SLOT;
        p[1] = 2;
        PutBE16(p + 2, m_wSlotID);
        p += SLOT_EXTRA;
    }
    if (m_nMsgType == MSG_COMMAND) {
        p[0] = IE_COMMAND;
        p[1] = m_nCommandValue;
    } else if (m_nMsgType == MSG_ZOR_SENT) {
        // The ZOR send buffer is copied as it is, with the byte count BodyLength took from
        // GetSendBufLen.
        std::copy(m_pMsgPacket->GetSendBuf(n), m_pMsgPacket->GetSendBuf(n) + body, p);
    } else if (const SentRecord* record = FindSentRecord(m_nMsgType)) {
        if (!(m_Record.*record->write)(p, body)) return false;
    } else {
        EncodeIEs(p);
    }
    p += body;
    if (slaveExtra) {
        p[0] = IE_SLAVE_CALL;
        p[1] = 4;
        PutBE32(p + 2, m_dwCallID);
    }
    return true;
}

// Each element is encoded once to measure it and again to write it. An element that cannot be
// measured is skipped, and the loop stops before the total passes 0xFFFF, so measuring and writing
// give the same total. Multimap order puts ids in ascending order, with repeats in the order they
// were added.
uint16_t CIPKTSPacket::EncodeIEs(uint8_t* out) const {
    size_t total = 0;
    for (const auto& entry : m_mapIE) {
        uint16_t length = 0;
        if (!entry.second->EncodeForMessage(nullptr, length)) continue;
        if (total + length > 0xFFFF) break;
        if (out) entry.second->EncodeForMessage(out + total, length);
        total += length;
    }
    return static_cast<uint16_t>(total);
}

// `message` starts at the MsgType byte (header byte 6), so the body starts 3 bytes in.
bool CIPKTSPacket::Decode(const uint8_t* message, size_t size) {
    if (!message || size < 3 || m_nState != STATE_EMPTY) return false;
    m_nMsgType = message[0];
    m_wMsgLength = static_cast<uint16_t>((message[1] << 8) | message[2]);
    const uint8_t* body = message + 3;
    // For example, MsgLength 100 with only 50 bytes received reads 47 body bytes.
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(m_wMsgLength, size - 3));
    if (m_nMsgType == MSG_ZOR_RECEIVED) {
        // The state is set before parsing, so a failed ZOR parse leaves the packet without its ZOR
        // message and unable to decode again.
        m_nState = STATE_EMBEDDED;
        auto packet = std::make_unique<CMsgPacket>(false);
        packet->m_bViaIPKTS = true;
        if (packet->ParseRcvBufIPKTS(body, length) != 1) return false;
        m_pMsgPacket = std::move(packet);
        return true;
    }
    if (IsReceivedRecord(m_nMsgType)) {
        DecodeRecord(body, length);
        return true;
    }
    m_nState = STATE_DECODED;
    // Prints one marker line to standard output for each element message decoded.
    std::puts("Packet --------------");
    if (m_nMsgType == MSG_LONG) {
        // A 0xB2 body shorter than its 4-byte lead-in fails after the state has already changed.
        if (length < LONG_SKIP) return false;
        DecodeElements(body + LONG_SKIP, static_cast<uint16_t>(length - LONG_SKIP));
    } else {
        DecodeElements(body, length);
    }
    return true;
}

void CIPKTSPacket::DecodeRecord(const uint8_t* body, uint16_t length) {
    // The system type is passed as its low 8 bits.
    m_Record.SetDisplay(static_cast<uint8_t>(m_nSystemType), m_nLanguage, m_pLanguageData,
                        m_pfnDecodeText);
    switch (m_nMsgType) {
    case 0xF0: m_Record.DecodeF0(body, length); break;
    case 0xF1:
        // An 0xF1 body starts with the record count and the record size; a shorter body gives an
        // empty list.
        if (length >= 2)
            m_Record.DecodeF1(body + 2, static_cast<uint16_t>(length - 2), body[0], body[1]);
        else
            m_Record.DecodeF1(body, 0, 0, 0);
        break;
    case 0xF2: m_Record.DecodeF2(body, length); break;
    case 0xF3: m_Record.DecodeF3(body, length); break;
    // Only 0xF5 reaches this case, because callers pass only the types in RECEIVED_RECORDS.
    default: m_Record.DecodeF5(body, length); break;
    }
}

// `remaining` and `inner` are updated by each element and passed on to the next one. The loop
// stops when fewer than 2 bytes are left or an element cannot be decoded, so a bad tail is dropped
// while earlier elements are kept. Repeated ids are all kept.
void CIPKTSPacket::DecodeElements(const uint8_t* body, uint16_t length) {
    uint16_t remaining = length;
    uint16_t inner = 0;
    const uint8_t* at = body;
    while (remaining >= 2) {
        auto element = NewElement();
        const uint8_t* next = element->DecodeForMessage(at, remaining, &remaining, &inner);
        if (!next) break;
        at = next;
        LearnFrom(*element);
        const uint8_t id = element->GetID();
        m_mapIE.emplace(id, std::move(element));
    }
}

// Only the first nonzero system type and language are taken. The system type is taken first, so
// SetLanguage builds the code page with it.
void CIPKTSPacket::LearnFrom(const CIEValue& element) {
    if (m_nSystemType == 0 && element.GetSystemType() != 0) m_nSystemType = element.GetSystemType();
    if (m_nLanguage == 0 && element.GetLanguage() != 0)
        SetLanguage(element.GetLanguage(), element.GetLanguageData());
    if (!m_pServerVersion) {
        ServerVersion version;
        if (element.CopyServerVersion(&version)) SetServerVersion(&version);
    }
}

// The stack's events use type 255. Nothing is learned from these elements, and the result is true
// even if the list ends early.
bool CIPKTSPacket::DecodeIEs(const uint8_t* data, uint16_t length) {
    if (!data || m_nState != STATE_EMPTY) return false;
    m_nState = STATE_BARE_LIST;
    m_nMsgType = MSG_NONE;
    m_wMsgLength = length;
    uint16_t remaining = length;
    const uint8_t* at = data;
    while (remaining >= 2) {
        auto element = NewElement();
        const uint8_t* next = element->DecodeBare(at, remaining, &remaining);
        if (!next) break;
        at = next;
        const uint8_t id = element->GetID();
        m_mapIE.emplace(id, std::move(element));
    }
    return true;
}

bool CIPKTSPacket::ToJson(std::wstring& out) const {
    if (IsReceivedRecord(m_nMsgType)) {
        out = m_Record.GetJson();
        return true;
    }
    out = L"{ ";
    uint8_t occurrence = 0;
    int lastId = -1;
    bool first = true;
    for (const auto& entry : m_mapIE) {
        // Repeats of an id are numbered: ids 10, 10, 12 give occurrences 0, 1, 0. An empty map
        // gives "{ }".
        occurrence = entry.first == lastId ? static_cast<uint8_t>(occurrence + 1) : 0;
        lastId = entry.first;
        std::wstring member;
        entry.second->ToJson(member, occurrence);
        if (!first) out += L", ";
        out += member;
        first = false;
    }
    out += L"}";
    return true;
}

// When an id repeats, the text of one of its elements is returned.
bool CIPKTSPacket::GetIEText(uint8_t id, std::wstring& out) const {
    const auto found = m_mapIE.find(id);
    if (found == m_mapIE.end()) return false;
    out = found->second->GetText();
    return true;
}

// Adds the element even when the id already exists; repeats are kept.
void CIPKTSPacket::AddIE(uint8_t id, const std::wstring& text) {
    auto element = NewElement();
    element->SetText(id, text);
    m_mapIE.emplace(id, std::move(element));
}

// Removes only one element of the id, even if there are several.
void CIPKTSPacket::RemoveIE(uint8_t id) {
    const auto found = m_mapIE.find(id);
    if (found != m_mapIE.end()) m_mapIE.erase(found);
}
