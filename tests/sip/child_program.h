#pragma once
// Runs a program nobody here wrote (kamailio, sipp) as a child in its own process group, with its
// output in a log file; the group is ended at the end. Exit() waits for it to end by itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace sip_test {

class ChildProgram {
public:
    ChildProgram(std::vector<std::string> argv, const std::string& logPath) : m_log(logPath) {
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            FILE* out = fopen(logPath.c_str(), "w");
            if (out != nullptr) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            execvp(cargv[0], cargv.data());
            _exit(127);
        }
        if (m_pid > 0) setpgid(m_pid, m_pid);
    }
    ~ChildProgram() {
        if (m_pid <= 0 || m_bEnded) return;
        kill(-m_pid, SIGTERM);
        if (!zor_test::WaitFor([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                               std::chrono::seconds(5))) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    // The exit status once the program has ended by itself, or -1 when it did not in time.
    int Exit(std::chrono::milliseconds limit) {
        int status = 0;
        if (!zor_test::WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit)) {
            return -1;
        }
        m_bEnded = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    std::string Log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    bool m_bEnded = false;
};

}  // namespace sip_test
