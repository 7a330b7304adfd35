/*
 * Reads the gateway's login answer from a packet that has already been parsed into parameters. The
 * user key and result must be present and the version is optional. The device key comes from the
 * packet header rather than a parameter.
 */
#include "messaging/sip/login_answer.h"

#include <cstring>

#include "core/utilities.h"
#include "messaging/big_endian.h"
#include "messaging/msg_packet.h"

namespace {

constexpr uint16_t kParamUserKey = 0x0701;
constexpr uint16_t kParamResult = 0x0401;
constexpr uint16_t kParamVersion = 0x0DA0;

}  // namespace

bool ReadLoginAnswer(const CMsgPacket& packet, LoginAnswer& out) {
    // `out` is reset first, so a false result leaves it at its defaults.
    out = LoginAnswer();
    int keyLength = 0, resultLength = 0;
    const uint8_t* key = packet.GetParam(kParamUserKey, &keyLength);
    const uint8_t* result = packet.GetParam(kParamResult, &resultLength);
    if (key == nullptr || keyLength != 4 || result == nullptr) return false;
    out.m_wResult = resultLength == 2 ? static_cast<uint16_t>(zor_wire::GetBigEndian(result, 2)) : 0xFFFF;
    CUtilities::FormatString(out.m_strUserKey, "%08X",
                             static_cast<unsigned>(zor_wire::GetBigEndian(key, 4)));
    CUtilities::FormatString(out.m_strDeviceKey, "%08x", packet.m_dwDeviceKey);
    int versionLength = 0;
    const uint8_t* version = packet.GetParam(kParamVersion, &versionLength);
    if (version == nullptr) return true;
    out.m_bHasVersion = true;
    std::string text(reinterpret_cast<const char*>(version), static_cast<size_t>(versionLength));
    // The text is cut at its first NUL, which also drops the zero bytes a copied value carries.
    text.resize(strnlen(text.c_str(), text.size()));
    bool shortForm = false;
    int minor = 0, patch = 0;
    char kind = 0;
    // Only the major number is kept; a text that does not parse leaves it 0.
    if (!CUtilities::ParseVersionText(text, &shortForm, &out.m_nMajor, &minor, &patch, &kind)) {
        out.m_nMajor = 0;
    }
    return true;
}
