#pragma once
// Test helper shared by the voice and media interop tests.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/test_support.h"

namespace zor_test {

// gst-launch-1.0 with a pipeline given element by element (no shell); stopped with an end of
// stream (SIGINT with -e) so that files are finished.
class GstLaunch {
public:
    explicit GstLaunch(std::vector<std::string> pipeline) {
        std::vector<std::string> args = {"gst-launch-1.0", "-q", "-e"};
        args.insert(args.end(), pipeline.begin(), pipeline.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    }
    ~GstLaunch() { Finish(); }

    bool Started() const { return m_pid > 0; }

    // True when the pipeline ended by itself within the time.
    bool WaitEnd(std::chrono::milliseconds limit) {
        return WaitFor([this] { return Reap(false); }, limit);
    }

    // Asks for an end of stream and waits for the program to finish.
    int Finish() {
        if (m_pid <= 0) return m_status;
        kill(m_pid, SIGINT);
        if (!WaitEnd(std::chrono::seconds(5))) {
            kill(m_pid, SIGKILL);
            Reap(true);
        }
        return m_status;
    }

private:
    bool Reap(bool block) {
        if (m_pid <= 0) return true;
        int status = 0;
        if (waitpid(m_pid, &status, block ? 0 : WNOHANG) != m_pid) return false;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
        return true;
    }

    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace zor_test
