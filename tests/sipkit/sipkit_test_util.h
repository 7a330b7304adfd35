#pragma once
// Helpers of the SIP layer tests: a handler that keeps the log, loopback configuration, ports.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/sipkit/sipkit.h"

namespace sipkit_test {

class NullHandler : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override { return true; }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
    void OnLog(const std::string& line) override { m_log += line + "\n"; }
    std::string m_log;  // stack thread only, read after Stop
};

// A UDP or TCP socket holding a loopback port.
inline int Occupy(int type, uint16_t port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline sipkit::Config LoopbackConfig(sipkit::Transport transport) {
    sipkit::Config config;
    config.m_strLocalAddress = "127.0.0.1";
    config.m_eTransport = transport;
    config.m_strGatewayAddress = "127.0.0.1";
    return config;
}

}  // namespace sipkit_test
