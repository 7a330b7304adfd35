#pragma once
// Runs the fake call server (tests/peers/ipkts/call_server.py) as a child process, sends it
// commands and waits for the events it prints, one a line ("RX 5 22 04 0102 1234.5").
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace ipkts_test {

class CallServerPeer {
public:
    using Event = std::vector<std::string>;

    explicit CallServerPeer(const std::vector<std::string>& args = {}) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        const std::string script = zor_test::SourceDir() + "/tests/peers/ipkts/call_server.py";
        std::vector<std::string> argv = {"python3", "-u", script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;  // made before fork: the child only execs
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        signal(SIGPIPE, SIG_IGN);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execvp("python3", cargv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        if (auto ready = Wait("READY", std::chrono::seconds(10))) {
            m_port = static_cast<uint16_t>(std::stoi((*ready)[1]));
            m_echoPort = static_cast<uint16_t>(std::stoi((*ready)[2]));
        }
    }

    ~CallServerPeer() {
        if (m_in >= 0) {
            Command("quit");
            close(m_in);
        }
        if (m_pid > 0) {
            bool ended = zor_test::WaitFor([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                                           std::chrono::seconds(5));
            if (!ended) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0) close(m_out);
    }

    CallServerPeer(const CallServerPeer&) = delete;
    CallServerPeer& operator=(const CallServerPeer&) = delete;

    bool Ready() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }
    uint16_t EchoPort() const { return m_echoPort; }

    // Sends a command and waits until the peer confirms that it has taken effect.
    bool Command(const std::string& line) {
        const std::string text = line + "\n";
        if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        return line == "quit" || Wait("OK").has_value();
    }

    // The next event of that kind not taken yet, or nothing when none comes in time.
    std::optional<Event> Wait(const std::string& kind,
                              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < m_events.size(); ++i) {
                if (!m_taken[i] && !m_events[i].empty() && m_events[i][0] == kind) {
                    m_taken[i] = true;
                    return m_events[i];
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // Every event of that kind seen so far (reads what is waiting first).
    int Count(const std::string& kind) {
        while (ReadSome(0)) {
        }
        int n = 0;
        for (const Event& e : m_events) n += !e.empty() && e[0] == kind;
        return n;
    }

private:
    bool ReadSome(int timeoutMs) {
        pollfd pfd{m_out, POLLIN, 0};
        if (poll(&pfd, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0) return false;
        m_partial.append(buf, static_cast<size_t>(n));
        size_t pos;
        while ((pos = m_partial.find('\n')) != std::string::npos) {
            std::istringstream words(m_partial.substr(0, pos));
            m_partial.erase(0, pos + 1);
            Event event;
            for (std::string w; words >> w;) event.push_back(w);
            m_events.push_back(event);
            m_taken.push_back(false);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    uint16_t m_port = 0;
    uint16_t m_echoPort = 0;
    std::string m_partial;
    std::vector<Event> m_events;
    std::vector<bool> m_taken;
};

}  // namespace ipkts_test
