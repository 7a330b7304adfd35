#pragma once
// A multicast page for tests: a 1 kHz G.711 tone sent to a group every 20 ms while the object lives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "platform/voicekit/g711.h"

namespace media_test {

// Sends a 1 kHz G.711 tone to a group every 20 ms, out of the interface the system routes the group
// to (the one a join on 0.0.0.0 picks), looped back to this host only.
class GroupToneSender {
public:
    GroupToneSender(const char* group, uint16_t port) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        unsigned char ttl = 0, loop = 1;
        setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
        setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        inet_pton(AF_INET, group, &m_to.sin_addr);
        m_thread = std::thread([this] { Run(); });
    }
    ~GroupToneSender() {
        m_running = false;
        m_thread.join();
        close(m_fd);
    }

private:
    void Run() {
        uint8_t packet[12 + 160] = {0x80, 0};
        uint16_t sequence = 1;
        uint32_t timestamp = 0;
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (m_running) {
            packet[2] = static_cast<uint8_t>(sequence >> 8);
            packet[3] = static_cast<uint8_t>(sequence);
            for (int i = 0; i < 4; ++i) {
                packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
                packet[8 + i] = static_cast<uint8_t>(0x5150u >> (24 - 8 * i));
            }
            for (int i = 0; i < 160; ++i) {
                packet[12 + i] = voicekit::g711::LinearToMuLaw(static_cast<int16_t>(10000 * std::sin(phase)));
                phase += 2 * M_PI * 1000 / 8000;
            }
            sendto(m_fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof(m_to));
            ++sequence;
            timestamp += 160;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }

    int m_fd = -1;
    sockaddr_in m_to{};
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

}  // namespace media_test
