// Feeds arbitrary bytes to an HTTP session as a server's response: head search and parsing,
// status check, and the body in every framing (length, chunked, until close, compressed), in
// pieces of a size chosen by the first byte.
#include <cstddef>
#include <cstdint>

#include "core/net/http_session.h"

namespace {
constexpr int kKinds[] = {HTTP_KIND_GET, HTTP_KIND_POST, HTTP_KIND_OPTIONS};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int kind = kKinds[data[0] % 3];
    size_t piece = 1 + static_cast<size_t>(data[0] >> 2) * 331;
    ++data;
    --size;

    CHttpClientSession session("fuzz", HttpSessionTimers{});
    session.m_pProcess = MakeHttpProcess(kind);
    size_t offset = 0;
    while (offset < size && !session.IsClosing()) {
        size_t room = session.m_ring.GetFreeSize();
        if (room == 0) break;  // a real session gives up here as well
        size_t n = piece < size - offset ? piece : size - offset;
        offset += session.m_ring.Write(data + offset, n < room ? n : room);
        session.OnReceive();
        if (session.m_ring.GetDataSize() > HTTP_SESSION_RING_SIZE) __builtin_trap();
        if (session.m_nLastResult < -4 || session.m_nLastResult > HTTP_RECV_DONE) __builtin_trap();
    }
    // The connection ends: a body that runs until the close is delivered now.
    if (!session.IsClosing()) session.OnClose();
    return 0;
}
