/*
 * Keeps a fixed array of call slots. Open claims the first unused slot and opens three bound
 * sockets in it. Find, Close and InUse look slots up by call ID. Every release, including a failed
 * Open, assigns a default CallSlot, and UniqueFd's move assignment then closes the descriptors the
 * slot held.
 */
#include "messaging/sip/call_table.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The descriptor already held is closed before the new one is taken over.
        Reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void UniqueFd::Reset() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

namespace {

// A TCP socket bound to an ephemeral port on any local address; its port, or 0 on failure.
uint16_t OpenBound(UniqueFd& out) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero from value-initialization, so the system picks an ephemeral one, and
    // getsockname reads it back.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof addr;
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        return 0;
    }
    // The socket is handed out only on success. On any failure the local UniqueFd closes it on
    // return.
    out = std::move(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

CallSlot* CallTable::Open(sipkit::CallId call) {
    for (CallSlot& slot : m_slots) {
        if (slot.m_bUsed) continue;
        slot = CallSlot();
        for (size_t i = 0; i < slot.m_sockets.size(); ++i) {
            const uint16_t port = OpenBound(slot.m_sockets[i]);
            // One failed socket ends Open with null; no other free slot is tried.
            if (port == 0) {
                slot = CallSlot();
                return nullptr;
            }
            if (i == 0) slot.m_nMediaPort = port;
        }
        slot.m_bUsed = true;
        slot.m_nCallId = call;
        return &slot;
    }
    return nullptr;
}

CallSlot* CallTable::Find(sipkit::CallId call) {
    for (CallSlot& slot : m_slots) {
        // Open does not check for an existing call ID, so Find returns the first matching slot.
        if (slot.m_bUsed && slot.m_nCallId == call) return &slot;
    }
    return nullptr;
}

void CallTable::Close(sipkit::CallId call) {
    if (CallSlot* slot = Find(call)) *slot = CallSlot();
}

void CallTable::CloseAll() {
    for (CallSlot& slot : m_slots) slot = CallSlot();
}

int CallTable::InUse() const {
    int n = 0;
    for (const CallSlot& slot : m_slots) n += slot.m_bUsed;
    return n;
}
