// Feeds arbitrary received messages to CIPKTSPacket's decoders (server messages from the type
// byte on, the stack's bare element lists) and arbitrary values objects to its JSON builder;
// every decoded packet must give its JSON text and every built one its fragments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/code_page.h"
#include "ipkts/interface/ipkts_packet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decoder writes a banner line per message; keep the fuzzer's output readable.
    return std::freopen("/dev/null", "w", stdout) ? 0 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x10000) return 0;
    // Input: mode and settings byte, then the message.
    const uint8_t mode = data[0];
    const uint8_t* message = data + 1;
    const size_t length = size - 1;
    CIPKTSPacket packet;
    packet.m_nSystemType = (mode >> 2) % 11;
    packet.m_pfnDecodeText = DecodeCodePageText;
    packet.m_pfnEncodeText = EncodeCodePageText;
    packet.SetLanguage((mode >> 4) % 20, ToNSStringEncoding(1058));
    std::wstring json;
    switch (mode & 3) {
        case 0:
        case 1:
            packet.Decode(message, length);
            break;
        case 2:
            packet.DecodeIEs(message, static_cast<uint16_t>(length));
            break;
        default: {
            std::wstring values;
            for (size_t i = 0; i < length; ++i) values += static_cast<wchar_t>(message[i]);
            if (packet.BuildFromJson(1, 2, L"127.0.0.1", 5588, message[0], values)) {
                std::vector<uint8_t> fragment;
                for (int n = 1; n <= packet.GetFragmentCount(); ++n) packet.GetFragment(3, fragment, n);
            }
            return 0;
        }
    }
    packet.ToJson(json);
    return 0;
}
