#pragma once
// Runs the fake call server (tests/peers/ipkts/call_server.py) as a child process, sends it
// commands and waits for the events it prints, one a line ("RX 5 22 04 0102 1234.5").
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/peer_process.h"

namespace ipkts_test {

class CallServerPeer {
public:
    using Event = zor_test::PeerProcess::Event;

    explicit CallServerPeer(const std::vector<std::string>& args = {})
        : m_process("tests/peers/ipkts/call_server.py", args) {
        if (const auto& ready = m_process.Ready()) {
            m_port = static_cast<uint16_t>(std::stoi((*ready)[1]));
            m_echoPort = static_cast<uint16_t>(std::stoi((*ready)[2]));
        }
    }

    bool Ready() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }
    uint16_t EchoPort() const { return m_echoPort; }

    // Sends a command and waits until the peer confirms that it has taken effect.
    bool Command(const std::string& line) { return m_process.Command(line); }

    // The next event of that kind not taken yet, or nothing when none comes in time.
    std::optional<Event> Wait(const std::string& kind,
                              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return m_process.Wait(kind, limit);
    }

    // Every event of that kind seen so far.
    int Count(const std::string& kind) { return m_process.Count({kind}); }

private:
    zor_test::PeerProcess m_process;
    uint16_t m_port = 0;
    uint16_t m_echoPort = 0;
};

}  // namespace ipkts_test
