#include "messaging/zor_text_rules.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// A text parameter that is UTF-8 under the listed function codes: only for servers newer than
// 6.0.2 (`newerOnly`), and in the directions given.
struct Utf8Rule {
    uint8_t lowByte;
    std::array<uint16_t, 6> fcodes;
    size_t count;
    bool newerOnly;
    bool toServer;
    bool fromServer;
};

constexpr Utf8Rule kUtf8Rules[] = {
    {0x4D, {0x0322, 0x0323, 0x0324, 0x0325, 0x0326, 0x0333}, 6, true, true, true},
    {0x56, {0x0204, 0x0303, 0x031F}, 3, true, true, true},
    {0x5D, {0x0213}, 1, true, true, false},
    {0x8D, {0x061F}, 1, false, false, true},
    {0x93, {0x061F}, 1, false, false, true},
    {0x91, {0x061C}, 1, false, false, true},
};

// Function codes whose received text parameters are all UTF-8.
constexpr uint16_t kUtf8FunctionCodes[] = {0x0214, 0x021A};
// Received as the server's code page (or the locale's text on the IPKTS path) in every case.
constexpr uint8_t kNeverUtf8FromServer = 0x5D;

bool RuleSaysUtf8(uint8_t lowByte, uint16_t fcode, bool toServer, const ServerVersion* version) {
    for (const auto& rule : kUtf8Rules) {
        if (rule.lowByte != lowByte || !(toServer ? rule.toServer : rule.fromServer)) continue;
        const auto* end = rule.fcodes.begin() + rule.count;
        if (std::find(rule.fcodes.begin(), end, fcode) == end) return false;
        return !rule.newerOnly || (version != nullptr && IsNewerThan602(*version));
    }
    return false;
}

}  // namespace

bool SendTextAsUtf8(uint8_t lowByte, uint16_t fcode, bool ipkts, const ServerVersion* version) {
    return ipkts || RuleSaysUtf8(lowByte, fcode, true, version);
}

bool ReadTextAsUtf8(uint8_t lowByte, uint16_t fcode, bool ipkts, const ServerVersion* version) {
    if (lowByte == kNeverUtf8FromServer) return false;
    if (!ipkts && RuleSaysUtf8(lowByte, fcode, false, version)) return true;
    return ipkts || std::find(std::begin(kUtf8FunctionCodes), std::end(kUtf8FunctionCodes),
                              fcode) != std::end(kUtf8FunctionCodes);
}
