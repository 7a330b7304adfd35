/*
 * A background thread builds one 172-byte packet every 20 ms: a 12-byte RTP header, then 160
 * mu-law samples of a sine at m_hz. The sequence starts at 1000, and the timestamp starts at 50000
 * and steps by 160. The constructor binds the socket, sets multicast options for a multicast
 * destination and starts the thread last, after m_to is filled. The destructor stops and joins the
 * thread before closing the socket, and Sent() reports how many packets went to sendto.
 */
#pragma once
// Test peer: sends a G.711 mu-law tone as RTP (payload type 0, 20 ms packets) from a chosen local
// address to a unicast or multicast destination, in real time, until destroyed. Multicast goes out
// on the loopback interface and stays on this host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/voicekit/g711.h"

namespace zor_test {

class RtpToneSender {
public:
    // Binding fromAddress with port 0 fixes the source address a receiver sees and lets the system
    // pick the port.
    RtpToneSender(const std::string& fromAddress, const std::string& toAddress, uint16_t toPort, double hz,
                  uint32_t ssrc)
        : m_hz(hz), m_ssrc(ssrc) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0)
            throw std::runtime_error("tone sender socket");
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(toPort);
        inet_pton(AF_INET, toAddress.c_str(), &m_to.sin_addr);
        if ((ntohl(m_to.sin_addr.s_addr) >> 28) == 0xE) {
            in_addr loopback{htonl(INADDR_LOOPBACK)};
            unsigned char ttl = 0, loop = 1;
            setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
            setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
            setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
        }
        m_thread = std::thread([this] { Run(); });
    }

    ~RtpToneSender() {
        m_running = false;
        m_thread.join();
        close(m_fd);
    }

    int Sent() const { return m_sent; }

private:
    void Run() {
        uint8_t packet[12 + 160];
        uint16_t sequence = 1000;
        uint32_t timestamp = 50000;
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (m_running) {
            // 0x80 is RTP version 2 with no padding, extension or CSRCs; a second byte of 0 clears
            // the marker and sets payload type 0.
            packet[0] = 0x80;
            packet[1] = 0;
            packet[2] = static_cast<uint8_t>(sequence >> 8);
            packet[3] = static_cast<uint8_t>(sequence);
            // Timestamp and SSRC are written big-endian: i = 0 takes bits 24 to 31.
            for (int i = 0; i < 4; ++i) {
                packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
                packet[8 + i] = static_cast<uint8_t>(m_ssrc >> (24 - 8 * i));
            }
            // 160 samples at 8000 Hz are 20 ms. The phase step is 2π·hz/8000: at 1000 Hz it is
            // π/4, giving 8 samples per cycle and 20 cycles per packet. Phase carries across
            // packets, so the tone has no breaks.
            for (int i = 0; i < 160; ++i) {
                packet[12 + i] = voicekit::g711::LinearToMuLaw(static_cast<int16_t>(10000 * std::sin(phase)));
                phase += 2 * M_PI * m_hz / 8000;
            }
            sendto(m_fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof(m_to));
            ++m_sent;
            ++sequence;
            // The timestamp counts samples, so it grows by the 160 just sent. The uint16 sequence
            // wraps from 65535 to 0.
            timestamp += 160;
            next += std::chrono::milliseconds(20);
            // Sleeping to an absolute deadline keeps the average at one packet per 20 ms. A late
            // wake-up sends the next packet at once instead of shifting every later one.
            std::this_thread::sleep_until(next);
        }
    }

    double m_hz;
    uint32_t m_ssrc;
    int m_fd = -1;
    sockaddr_in m_to{};
    std::atomic<bool> m_running{true};
    // Atomic because the test thread reads it through Sent() while Run increments it; it counts
    // every sendto call, whatever sendto returns.
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

}  // namespace zor_test
