#pragma once
// A UDP socket over IPv4, closed on destruction. Errors of set-up throw NetworkError; sending and
// receiving report results.
#include <netinet/in.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace voicekit::detail {

// Parses dotted IPv4 text; throws ArgumentError when it is not one.
in_addr ParseIpv4(const std::string& text);
std::string Ipv4Text(in_addr address);

// One datagram of a batch: the caller's buffer, then what arrived in it.
struct Datagram {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    sockaddr_in from{};
    timespec received{};  // when the kernel took it in (CLOCK_REALTIME); zero unless asked for
};

class UdpSocket {
public:
    UdpSocket() = default;
    // Binds to address:port (port 0: any); reuse allows other sockets on the same port (multicast).
    UdpSocket(const std::string& address, uint16_t port, bool reuse = false);
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int Fd() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    uint16_t LocalPort() const;

    // Type-of-service byte of sent packets: the DSCP shifted left by two.
    void SetDscp(int dscp);
    void JoinGroup(in_addr group, in_addr interfaceAddress);
    void SetMulticastTtl(int ttl);
    // Datagrams of ReceiveBatch then carry the time they arrived at the host.
    void EnableReceiveTimes();

    bool SendTo(const uint8_t* data, size_t length, const sockaddr_in& to);
    // Non-blocking; returns the length, or -1 when nothing waits.
    ssize_t ReceiveFrom(uint8_t* buffer, size_t capacity, sockaddr_in& from);
    // Non-blocking; whatever waits, up to `count` datagrams, in one call. Returns how many.
    size_t ReceiveBatch(Datagram* datagrams, size_t count);

private:
    int m_fd = -1;
};

}  // namespace voicekit::detail
