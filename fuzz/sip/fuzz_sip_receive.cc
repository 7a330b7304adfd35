// The SIP receive path after the stack: a MESSAGE body read as the interface takes it (plain
// login or unscrambled), the fragment walk into packets, and the login answer of every packet
// that completes. Input: one flag byte (bit 0: the Content-Type carries ";encryption=1"), then
// bodies, each preceded by a 2-byte length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "messaging/msg_assembler.h"
#include "messaging/sip/login_answer.h"
#include "messaging/sip/sip_app.h"

namespace {

int64_t g_nowMs = 0;
int64_t FuzzClock() { return g_nowMs; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without an interface the layer's log lines go to standard output.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string contentType = (data[0] & 1) != 0
                                        ? "application/zor+relay;devicekey=00000000;encryption=1"
                                        : "application/zor+relay;devicekey=00000000";
    CMsgAssembler assembler(CMsgAssembler::Limits{4, 1000}, &FuzzClock);
    std::vector<std::unique_ptr<CMsgPacket>> complete;
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t length = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        if (length > size - pos) length = size - pos;
        // The body is copied so that reading past it is caught.
        std::vector<uint8_t> body(data + pos, data + pos + length);
        std::vector<uint8_t> read;
        if (ReadReceivedBody(contentType, body.data(), body.size(), read)) {
            assembler.Feed(read.data(), static_cast<int>(read.size()), complete);
        }
        pos += length;
        g_nowMs += 300;
    }
    for (const auto& packet : complete) {
        LoginAnswer answer;
        ReadLoginAnswer(*packet, answer);
    }
    return 0;
}
