#pragma once
// Reading the gateway's answer to the login, the first message after the SIP link starts: the
// user key (0x0701, 4 bytes), the result (0x0401, 0 = success) and the server's version (0x0DA0).
#include <cstdint>
#include <string>

class CMsgPacket;

struct LoginAnswer {
    std::string m_strUserKey;    // "%08X" of 0x0701
    uint16_t m_wResult = 0;      // 0xFFFF when 0x0401 is not 2 bytes
    bool m_bHasVersion = false;
    int m_nMajor = 0;            // 0 when the version text does not parse
    std::string m_strDeviceKey;  // "%08x" of the packet's DeviceKey field
};

// False when the packet is no login answer (0x0701 of 4 bytes or 0x0401 missing).
bool ReadLoginAnswer(const CMsgPacket& packet, LoginAnswer& out);
