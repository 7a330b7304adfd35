#pragma once
// Helpers of the network suites: a child process with its standard output readable line by
// line (the scripted HTTP server, openssl s_server), and a loopback TCP listener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace net_test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program (looked up in PATH) with its output and error on a pipe and its input
    // on another pipe that stays open until Stop.
    bool Start(const std::vector<std::string>& args) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        if (pipe2(in, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        m_nOut = out[0];
        m_nIn = in[1];
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }

    // The next line of output (without its line end) within the time limit; false at its end.
    bool ReadLine(std::string& line, int timeoutMs = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t at = m_strPending.find('\n');
            if (at != std::string::npos) {
                line = m_strPending.substr(0, at);
                m_strPending.erase(0, at + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_nOut < 0) return false;
            pollfd entry{m_nOut, POLLIN, 0};
            if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
            char block[512];
            ssize_t n = read(m_nOut, block, sizeof(block));
            if (n <= 0) return false;
            m_strPending.append(block, static_cast<size_t>(n));
        }
    }

    // Reads the output to its end and gives the exit status (-1 when it did not exit normally).
    int Wait() {
        std::string line;
        while (ReadLine(line, 60000)) {
        }
        int status = 0;
        pid_t pid = m_pid;
        m_pid = -1;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_nOut >= 0) close(m_nOut);
        if (m_nIn >= 0) close(m_nIn);
        m_nOut = m_nIn = -1;
    }

private:
    pid_t m_pid = -1;
    int m_nOut = -1;
    int m_nIn = -1;
    std::string m_strPending;
};

// Runs a program to its end; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args) {
    ChildProcess child;
    if (!child.Start(args)) return -1;
    return child.Wait();
}

// A TCP listener on 127.0.0.1 at a port the system picks.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16) {
        m_nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_nFd, backlog);
        socklen_t length = sizeof(address);
        getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &length);
        m_wPort = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (m_nFd >= 0) close(m_nFd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return m_wPort; }
    // An accepted connection, or -1 when none arrives in time.
    int Accept(int timeoutMs = 5000) {
        pollfd entry{m_nFd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) return -1;
        return accept4(m_nFd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_nFd = -1;
    uint16_t m_wPort = 0;
};

// A listener whose accept queue is full: a further connect is never answered.
class FullListener {
public:
    FullListener() : m_listener(0) {
        for (int i = 0; i < 4; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(m_listener.Port());
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.push_back(fd);
        }
        poll(nullptr, 0, 50);  // the handshakes of the fillers complete
    }
    ~FullListener() {
        for (int fd : m_fillers) close(fd);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    uint16_t Port() const { return m_listener.Port(); }

private:
    LoopbackListener m_listener;
    std::vector<int> m_fillers;
};

// Closes a connection with a reset instead of a FIN.
inline void ResetConnection(int fd) {
    linger option{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    close(fd);
}

// A plain blocking client connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace net_test
