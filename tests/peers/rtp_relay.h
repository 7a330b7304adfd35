/*
 * A background thread waits on the receiving socket, stamps each datagram with steady-clock time
 * and the TOS byte delivered with it, appends it to a mutex-guarded list, and resends the same
 * bytes from a second socket to the forward port. Tests point the sender at Port() and read a copy
 * of the list through Seen() while traffic flows. The destructor stops and joins the thread before
 * closing either socket.
 */
#pragma once
// Test peer: a UDP relay on 127.0.0.1 that records every datagram it passes (arrival time, the IP
// type-of-service byte, the bytes) and forwards it to a port on 127.0.0.1. Put between two RTP
// endpoints, it shows what one of them sends on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zor_test {

class RtpRelay {
public:
    struct Datagram {
        std::chrono::steady_clock::time_point at;
        // Stays -1 when the datagram came without an IP_TOS control message.
        int tos = -1;
        std::vector<uint8_t> bytes;
    };

    // Both sockets take ephemeral loopback ports. Forwarded datagrams leave from m_out, so the
    // receiver sees a source port other than Port(). The thread starts last because Run reads m_in
    // and m_to.
    explicit RtpRelay(uint16_t forwardPort) {
        m_in = Bind(0);
        m_out = Bind(0);
        int on = 1;
        // Without IP_RECVTOS, recvmsg attaches no IP_TOS control message and every recorded tos
        // stays -1.
        setsockopt(m_in, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
        m_to.sin_family = AF_INET;
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_to.sin_port = htons(forwardPort);
        m_thread = std::thread([this] { Run(); });
    }

    // Run polls with a 20 ms timeout, so it sees m_running fall within about one poll. The sockets
    // close only after join, so the thread never uses a closed descriptor.
    ~RtpRelay() {
        m_running = false;
        m_thread.join();
        close(m_in);
        close(m_out);
    }

    uint16_t Port() const {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(m_in, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    // The copy is taken under the lock, so the caller can read it while Run keeps appending.
    std::vector<Datagram> Seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    // Port 0 lets the system choose a free port. Throws when socket or bind fails; when socket
    // already failed, the short-circuit skips bind.
    static int Bind(uint16_t port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(port);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0)
            throw std::runtime_error("relay socket");
        return fd;
    }

    void Run() {
        uint8_t buffer[2048];
        char control[64];
        while (m_running) {
            pollfd fd{m_in, POLLIN, 0};
            // The timeout bounds how long a stop waits; timeouts and poll errors both loop back to
            // the m_running check.
            if (poll(&fd, 1, 20) <= 0) continue;
            iovec io{buffer, sizeof(buffer)};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            // Reset on every pass because recvmsg shrinks msg_controllen to what it filled.
            message.msg_controllen = sizeof(control);
            ssize_t got = recvmsg(m_in, &message, 0);
            if (got <= 0) continue;
            Datagram seen;
            seen.at = std::chrono::steady_clock::now();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) seen.tos = *CMSG_DATA(c);
            seen.bytes.assign(buffer, buffer + got);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The datagram is recorded before it is forwarded, so once the receiver has it,
                // Seen() already lists it.
                m_seen.push_back(std::move(seen));
            }
            sendto(m_out, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof(m_to));
        }
    }

    int m_in = -1;
    int m_out = -1;
    sockaddr_in m_to{};
    std::atomic<bool> m_running{true};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Datagram> m_seen;
};

}  // namespace zor_test
