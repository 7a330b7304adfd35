#pragma once
// A sender that is not the gateway: a UDP socket on a loopback address of its own choosing that
// sends SIP requests to the client and counts what comes back. Also the process's resident memory,
// with which floods are judged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/common/test_support.h"

namespace sip_test {

// The process's resident memory in KiB (VmRSS).
inline long ResidentKiB() { return zor_test::StatusKiB("VmRSS"); }

// The peak of resident memory since the last zor_test::ResetPeakResident (or the start).
inline long PeakResidentKiB() { return zor_test::StatusKiB("VmHWM"); }

// CPU time in ms of every thread of the process but the calling one: the client's share while
// the test's own thread plays the stranger.
inline long ClientCpuMs() {
    rusage all{}, self{};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &self);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000; };
    return ms(all.ru_utime) + ms(all.ru_stime) - ms(self.ru_utime) - ms(self.ru_stime);
}

// A TCP connection attempt from a loopback address to the client on 127.0.0.1, not waited for.
// Returns the descriptor (non-blocking), or -1.
inline int ConnectFrom(const char* address, uint16_t clientPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, address, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(clientPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the connection attempt has been established (the client's kernel took it).
inline bool Established(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// True when the client has ended the connection (end of stream or reset), read without waiting.
inline bool EndedByClient(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
}

// One request without a body as a peer on this address sends it over TCP.
inline std::string StreamRequest(const std::string& method, const std::string& address, long n,
                                 uint16_t clientPort) {
    const std::string tag = address + "-" + std::to_string(n);
    return method + " sip:00000000@127.0.0.1:" + std::to_string(clientPort) + ";transport=tcp SIP/2.0\r\n" +
           "Via: SIP/2.0/TCP " + address + ";branch=z9hG4bK-" + tag + "\r\n" +
           "Max-Forwards: 70\r\nFrom: <sip:x@" + address + ">;tag=" + tag + "\r\n" +
           "To: <sip:00000000@127.0.0.1>\r\nCall-ID: " + tag + "@peer\r\nCSeq: 1 " + method + "\r\n" +
           "Contact: <sip:x@" + address + ";transport=tcp>\r\nContent-Length: 0\r\n\r\n";
}

class StrangerSocket {
public:
    StrangerSocket(const char* address, uint16_t port) : m_strAddress(address) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, address, &addr.sin_addr);
        m_bBound = bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t length = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_nPort = ntohs(addr.sin_port);
    }
    ~StrangerSocket() { close(m_fd); }
    StrangerSocket(const StrangerSocket&) = delete;
    StrangerSocket& operator=(const StrangerSocket&) = delete;
    bool Bound() const { return m_bBound; }
    uint16_t Port() const { return m_nPort; }

    // One request of the method, a new transaction for each n, to the client on 127.0.0.1.
    void Send(const std::string& method, long n, uint16_t clientPort) {
        const std::string tag = m_strAddress + "-" + std::to_string(n);
        const std::string body = method == "MESSAGE" ? "hello" : "";
        const std::string text =
            method + " sip:00000000@127.0.0.1:" + std::to_string(clientPort) + " SIP/2.0\r\n" +
            "Via: SIP/2.0/UDP " + m_strAddress + ":" + std::to_string(m_nPort) + ";branch=z9hG4bK-" + tag + "\r\n" +
            "Max-Forwards: 70\r\nFrom: <sip:x@" + m_strAddress + ">;tag=" + tag + "\r\n" +
            "To: <sip:00000000@127.0.0.1>\r\nCall-ID: " + tag + "@stranger\r\nCSeq: 1 " + method +
            "\r\nContact: <sip:x@" + m_strAddress + ">\r\nContent-Type: application/zor\r\n" +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(clientPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The status code of the next answer, waited for up to five seconds; 0 when none came.
    int NextStatus() {
        pollfd p{m_fd, POLLIN, 0};
        char buf[4096] = "";
        if (poll(&p, 1, 5000) != 1 || recv(m_fd, buf, sizeof buf - 1, 0) < 12) return 0;
        ++m_nAnswers;
        return atoi(buf + 8);
    }

    // Datagrams that came back (answers), read without waiting.
    long Answers() {
        char buf[4096];
        while (recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++m_nAnswers;
        return m_nAnswers;
    }

private:
    std::string m_strAddress;
    int m_fd = -1;
    bool m_bBound = false;
    uint16_t m_nPort = 0;
    long m_nAnswers = 0;
};

}  // namespace sip_test
