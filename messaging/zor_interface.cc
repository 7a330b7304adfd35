// Building a packet from the page's value text, the page's JSON of a received packet, and what
// the interface learns from received packets (server version, encoding).
#include "messaging/zor_interface.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/debug_trace.h"
#include "core/utilities.h"
#include "messaging/zor_value_scanner.h"

CZORInterface::CZORInterface() = default;

CZORInterface::~CZORInterface() = default;

bool CZORInterface::BuildPacket(uint32_t callId, uint8_t mfc, uint8_t sfc,
                                const std::wstring& values, uint8_t direction, uint8_t svrBlk,
                                uint8_t cliBlk, uint32_t selfKey, uint32_t peerKey,
                                uint32_t deviceKey) {
    if (m_pPacket) return false;
    m_pPacket = std::make_unique<CMsgPacket>(true);
    m_wFCode = static_cast<uint16_t>(mfc << 8 | sfc);
    if (values.empty()) return false;
    // Keys may carry the prefixes PacketToJson writes: "x", or "e" and a two-digit index.
    bool closed =
        ScanZorValueText(values, [this](const std::wstring& key, const std::wstring& value) {
            size_t prefix = key.empty() ? 0 : key[0] == L'x' ? 1 : key[0] == L'e' ? 3 : 0;
            AddValue(key.substr(std::min(prefix, key.size())), value);
        });
    if (!closed) return false;
    if (m_bIPKTS) return m_pPacket->MakeSendBufIPKTS(callId, mfc, sfc);
    return m_pPacket->MakeSendBuf(direction, svrBlk, cliBlk, selfKey, peerKey, callId, mfc, sfc,
                                  deviceKey);
}

bool CZORInterface::PacketToJson(const CMsgPacket* packet, std::wstring& out) {
    out.clear();
    if (packet == nullptr || packet->m_nLastResult != MSG_PARSE_ACCEPTED) return false;
    m_wFCode = packet->m_wFCode;
    out = L"{";
    std::map<uint16_t, int> occurrences;
    bool first = true;
    for (size_t i = 0; i < packet->GetParamCount(); ++i) {
        const CMsgParam& param = packet->GetParamAt(i);
        if (param.Value() == nullptr) break;
        int index = occurrences[param.ID()]++;
        std::wstring member;
        if (!ParamToJson(param.ID(), index, param.Value(), param.ValueLength(), member)) continue;
        if (!first) out += L", ";
        out += member;
        first = false;
    }
    out += L"}";
    return true;
}

void CZORInterface::SetServerVersion(const ServerVersion* version) {
    if (version == nullptr) return;
    if (!m_pServerVersion) m_pServerVersion = std::make_unique<ServerVersion>();
    *m_pServerVersion = *version;
}

bool CZORInterface::CopyServerVersion(ServerVersion* out) const {
    if (!m_pServerVersion) return false;
    if (out != nullptr) *out = *m_pServerVersion;
    return true;
}

// The version text of the login answer; a text that does not read as a version teaches nothing.
void CZORInterface::LearnVersion(const uint8_t* value, uint16_t length) {
    const auto* chars = reinterpret_cast<const char*>(value);
    std::string text(chars, strnlen(chars, length));
    ServerVersion version = m_pServerVersion ? *m_pServerVersion : ServerVersion();
    bool shortForm = false;
    char kind = static_cast<char>(version.m_nKind);
    int major = version.m_nMajor, minor = version.m_nMinor, patch = version.m_nPatch;
    if (!CUtilities::ParseVersionText(text, &shortForm, &major, &minor, &patch, &kind)) return;
    version = ServerVersion{static_cast<unsigned char>(kind), major, minor, patch};
    SetServerVersion(&version);
}

// The server's encoding number: decimal when it is all digits, else hexadecimal. A text that is
// no number, or too large, leaves the encoding as it was.
void CZORInterface::LearnEncoding(const std::string& text) {
    if (text.empty()) return;
    const unsigned base = CUtilities::IsDigitString(text) ? 10 : 16;
    uint64_t number = 0;
    for (char c : text) {
        const int digit = CUtilities::HexDigitValue(c);
        if (digit < 0 || number > INT32_MAX) {
            m_strLastError = L"Invalid Encoding :" + CUtilities::MultiByteToWide(text);
            return;
        }
        number = number * base + static_cast<uint64_t>(digit);
    }
    if (number > INT32_MAX) {
        m_strLastError = L"Invalid Encoding :" + CUtilities::MultiByteToWide(text);
        return;
    }
    const auto encoding = static_cast<uint32_t>(number);
    m_nEncoding = m_pfnGetEncoding ? m_pfnGetEncoding(encoding) : encoding;
}
