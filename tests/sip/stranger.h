#pragma once
// A sender that is not the gateway: a UDP socket on a loopback address of its own choosing that
// sends SIP requests to the client and counts what comes back. Also the process's resident memory,
// with which floods are judged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace sip_test {

// The process's resident memory in KiB (VmRSS), 0 when unknown.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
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
    }
    ~StrangerSocket() { close(m_fd); }
    StrangerSocket(const StrangerSocket&) = delete;
    StrangerSocket& operator=(const StrangerSocket&) = delete;
    bool Bound() const { return m_bBound; }

    // One request of the method, a new transaction for each n, to the client on 127.0.0.1.
    void Send(const std::string& method, long n, uint16_t clientPort) {
        const std::string tag = m_strAddress + "-" + std::to_string(n);
        const std::string body = method == "MESSAGE" ? "hello" : "";
        const std::string text =
            method + " sip:00000000@127.0.0.1:" + std::to_string(clientPort) + " SIP/2.0\r\n" +
            "Via: SIP/2.0/UDP " + m_strAddress + ";branch=z9hG4bK-" + tag + "\r\n" +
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
    long m_nAnswers = 0;
};

}  // namespace sip_test
