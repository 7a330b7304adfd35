#pragma once
// Test fixture: a private PulseAudio daemon in a temporary runtime folder, with only the devices
// the test loads (null sinks and the like), at the priority a desktop's daemon has (real-time where
// the process may have it). Clients of this process reach it through PULSE_SERVER.
// The daemon is stopped (by its process id) and its folder removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/spawn_process.h"
#include "tests/common/test_support.h"

namespace zor_test {

class PulseServer {
public:
    // modules: the arguments of each -L, after the protocol module this fixture loads itself.
    explicit PulseServer(const std::vector<std::string>& modules) {
        std::string runtime = m_dir / "runtime";
        mkdir(runtime.c_str(), 0700);
        m_socket = runtime + "/native";
        m_args = {
            "pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=no",
            "--realtime=yes", "--high-priority=yes", "--log-target=stderr", "--log-level=error",
            "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket,
        };
        for (const auto& module : modules) {
            m_args.push_back("-L");
            m_args.push_back(module);
        }
        m_env = {"XDG_RUNTIME_DIR=" + runtime, "PULSE_RUNTIME_PATH=" + runtime, "HOME=" + m_dir.path(),
                 "PATH=/usr/bin:/bin"};
        Restart();
    }

    ~PulseServer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(m_pid, &status, WNOHANG) == 0) Kill();
    }

    // The daemon dies at once (SIGKILL), as a crashed one does; its socket file stays behind.
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_ready = false;
    }

    // Starts the daemon (again) with the same devices on the same socket; true once it answers.
    bool Restart() {
        unlink(m_socket.c_str());
        m_pid = SpawnProcess(m_args, m_env, "/dev/null", m_dir / "pulseaudio.log");
        // The socket appears while the modules are still loading; the daemon answers once all are
        // loaded, which on a busy machine can take seconds.
        m_ready = m_pid > 0 && WaitFor([this] { return access(m_socket.c_str(), F_OK) == 0 && Answers(); },
                                       std::chrono::seconds(20));
        return m_ready;
    }

    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }
    std::string Address() const { return "unix:" + m_socket; }
    std::string LogPath() const { return m_dir / "pulseaudio.log"; }

private:
    bool Answers() const {
        pid_t pid = SpawnProcess({"pactl", "--server=" + Address(), "info"}, {"PATH=/usr/bin:/bin"}, "/dev/null",
                                 "/dev/null");
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    TempDir m_dir;
    std::string m_socket;
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    pid_t m_pid = -1;
    bool m_ready = false;
};

}  // namespace zor_test
