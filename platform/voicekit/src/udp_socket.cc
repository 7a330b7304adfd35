/*
 * Wraps a non-blocking IPv4 UDP descriptor. The constructor creates and binds it, the move
 * operations hand over the single descriptor, and the option setters throw when the kernel
 * refuses. Send and receive calls report results rather than throwing. ReceiveBatch reads up to 16
 * datagrams into caller buffers with one recvmmsg and copies out any kernel receive timestamp.
 */
#include "platform/voicekit/src/udp_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/voicekit/error.h"

namespace voicekit::detail {

namespace {

// Reads errno when called, so nothing may change errno between the failing call and this one.
[[noreturn]] void Fail(const std::string& what) {
    throw NetworkError(what + ": " + std::strerror(errno));
}

}  // namespace

in_addr ParseIpv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) throw ArgumentError("not an IPv4 address: " + text);
    return address;
}

std::string Ipv4Text(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

UdpSocket::UdpSocket(const std::string& address, uint16_t port, bool reuse) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // An empty address binds to all interfaces.
    local.sin_addr = address.empty() ? in_addr{htonl(INADDR_ANY)} : ParseIpv4(address);
    // SOCK_NONBLOCK makes the receive calls return at once when nothing waits.
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) Fail("socket");
    int on = 1;
    // The result is ignored; if it fails, a bind to a port already in use then fails below.
    if (reuse) setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // A constructor that throws gets no destructor, so the descriptor is closed here. errno is
    // saved because close may overwrite it before Fail reads it.
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
        int saved = errno;
        close(m_fd);
        m_fd = -1;
        errno = saved;
        Fail("bind " + (address.empty() ? std::string("0.0.0.0") : address) + ":" + std::to_string(port));
    }
}

UdpSocket::~UdpSocket() {
    if (m_fd >= 0) close(m_fd);
}

// The source is left at -1 so only one object closes the descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

// The self-move check keeps the descriptor from being closed while still in use.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

// Reports the kernel-chosen port after binding to port 0, or 0 when the query fails.
uint16_t UdpSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) < 0) return 0;
    return ntohs(local.sin_port);
}

void UdpSocket::SetDscp(int dscp) {
    if (dscp < 0 || dscp > 63) throw ArgumentError("DSCP must be 0-63");
    // For example, DSCP 46 gives TOS byte 184.
    int tos = dscp << 2;
    if (setsockopt(m_fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) < 0) Fail("IP_TOS");
}

void UdpSocket::JoinGroup(in_addr group, in_addr interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr = group;
    request.imr_interface = interfaceAddress;
    if (setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) < 0)
        Fail("join " + Ipv4Text(group));
}

void UdpSocket::SetMulticastTtl(int ttl) {
    if (setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) < 0) Fail("IP_MULTICAST_TTL");
}

// True only when the whole datagram was sent. MSG_NOSIGNAL suppresses SIGPIPE.
bool UdpSocket::SendTo(const uint8_t* data, size_t length, const sockaddr_in& to) {
    return sendto(m_fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(length);
}

ssize_t UdpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity, sockaddr_in& from) {
    socklen_t length = sizeof(from);
    return recvfrom(m_fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &length);
}

// The result is ignored. Without the option, received simply stays zero.
void UdpSocket::EnableReceiveTimes() {
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
}

// count is capped at 16 because the header, vector and control arrays live on the stack.
size_t UdpSocket::ReceiveBatch(Datagram* datagrams, size_t count) {
    constexpr size_t kMaxBatch = 16;
    count = std::min(count, kMaxBatch);
    mmsghdr messages[kMaxBatch]{};
    iovec vectors[kMaxBatch]{};
    // The union gives the control buffer the alignment of cmsghdr.
    union Control {
        cmsghdr header;
        char space[CMSG_SPACE(sizeof(timespec))];
    } controls[kMaxBatch];
    for (size_t i = 0; i < count; ++i) {
        vectors[i] = {datagrams[i].data, datagrams[i].capacity};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &datagrams[i].from;
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages[i].msg_hdr.msg_control = controls[i].space;
        messages[i].msg_hdr.msg_controllen = sizeof(controls[i].space);
    }
    int got = recvmmsg(m_fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    // An error, including nothing waiting, reports zero datagrams.
    if (got <= 0) return 0;
    for (int i = 0; i < got; ++i) {
        datagrams[i].length = messages[i].msg_len;
        // Cleared so a datagram without a timestamp reports zero.
        datagrams[i].received = {};
        msghdr& header = messages[i].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            // The length check keeps the copy from reading beyond a short control message.
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec)))
                std::memcpy(&datagrams[i].received, CMSG_DATA(c), sizeof(timespec));
        }
    }
    return static_cast<size_t>(got);
}

}  // namespace voicekit::detail
