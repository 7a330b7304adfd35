#pragma once
// Runs a test peer (a python3 script under tests/peers/) as a child process, sends it commands on
// its standard input and waits for the events it prints, one a line of blank-separated words
// ("REQ MESSAGE udp ct=... len=31"). The peer confirms each command with "OK <command>" and
// announces itself with "READY ...".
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

namespace zor_test {

class PeerProcess {
public:
    using Event = std::vector<std::string>;

    // script: path under the source folder; READY is awaited (its event is kept in Ready()).
    PeerProcess(const std::string& script, const std::vector<std::string>& args = {}) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        std::vector<std::string> argv = {"python3", "-u", SourceDir() + "/" + script};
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
        // The peer says READY once its sockets listen; a Python start on a busy machine takes seconds.
        m_ready = Wait("READY", std::chrono::seconds(30));
    }

    ~PeerProcess() {
        if (m_in >= 0) {
            Command("quit");
            close(m_in);
        }
        if (m_pid > 0) {
            bool ended = WaitFor([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                                 std::chrono::seconds(5));
            if (!ended) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0) close(m_out);
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::optional<Event>& Ready() const { return m_ready; }

    // Sends a command and waits until the peer confirms that it has taken effect.
    bool Command(const std::string& line) {
        const std::string text = line + "\n";
        if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        return line == "quit" || Wait("OK").has_value();
    }

    // The next event not taken yet that begins with these words.
    std::optional<Event> Await(const std::vector<std::string>& prefix,
                              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (size_t i = 0; i < m_events.size(); ++i) {
                if (!m_taken[i] && Matches(m_events[i], prefix)) {
                    m_taken[i] = true;
                    return m_events[i];
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    std::optional<Event> Wait(const std::string& kind,
                              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return Await({kind}, limit);
    }

    // Reads the peer's events until the time given: a peer whose output is not read stops once
    // its pipe is full.
    void ReadUntil(std::chrono::steady_clock::time_point end) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            ReadSome(static_cast<int>(left.count()));
        }
    }

    // Every event seen so far that begins with these words (reads what is waiting first).
    int Count(const std::vector<std::string>& prefix) {
        while (ReadSome(0)) {
        }
        int n = 0;
        for (const Event& e : m_events) n += Matches(e, prefix);
        return n;
    }

    // Every event line seen so far, for failure messages.
    std::string Transcript() {
        while (ReadSome(0)) {
        }
        std::string all;
        for (const Event& e : m_events) {
            for (const std::string& w : e) all += w + " ";
            all += "\n";
        }
        return all;
    }

    // The value of "name=value" in an event, or empty.
    static std::string Field(const Event& event, const std::string& name) {
        const std::string prefix = name + "=";
        for (const std::string& word : event) {
            if (word.compare(0, prefix.size(), prefix) == 0) return word.substr(prefix.size());
        }
        return "";
    }

private:
    static bool Matches(const Event& e, const std::vector<std::string>& prefix) {
        if (e.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (e[i] != prefix[i]) return false;
        }
        return !prefix.empty();
    }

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
    std::optional<Event> m_ready;
    std::string m_partial;
    std::vector<Event> m_events;
    std::vector<bool> m_taken;
};

}  // namespace zor_test
