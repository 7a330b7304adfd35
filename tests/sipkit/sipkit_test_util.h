#pragma once
// Helpers of the SIP layer tests: handlers that keep the log, loopback configuration, ports.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sipkit/sipkit.h"

namespace sipkit_test {

class NullHandler : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override { return true; }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
    void OnLog(const std::string& line) override { m_log += line + "\n"; }
    std::string m_log;  // stack thread only, read after Stop
};

// Takes every message and refuses every call; keeps its trace lines, the REGISTER answers and
// the messages taken for any thread to read while the stack runs.
class WatchingHandler : public sipkit::Handler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override {
        ++m_nMessages;
        return true;
    }
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
    void OnRegisterAnswered(int status) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_answers.push_back(status);
    }
    void OnLog(const std::string& line) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_lines.push_back(line);
    }
    // A line traced exactly so.
    bool HasLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mtx);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    // A line that holds this text.
    bool HasLineWith(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mtx);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    size_t Answered(int status) {
        std::lock_guard<std::mutex> lock(m_mtx);
        return static_cast<size_t>(std::count(m_answers.begin(), m_answers.end(), status));
    }
    std::string Lines() {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }
    std::atomic<int> m_nMessages{0};

private:
    std::mutex m_mtx;
    std::vector<int> m_answers;
    std::vector<std::string> m_lines;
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
