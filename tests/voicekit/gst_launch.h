#pragma once
// Test helper shared by the voice and media interop tests.
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// Size of a file, or -1 when there is none.
inline int64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// Waits until a WAVE file of 16-bit mono at 8 kHz that a far end writes unbuffered holds more than
// the given seconds: the far end starts and decodes on its own time, later on a busy machine.
inline bool WaitWaveHolds(const std::string& path, double seconds,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto bytes = static_cast<int64_t>(44 + seconds * 8000 * 2);
    return WaitFor([&] { return FileSize(path) > bytes; }, limit);
}

// The samples of a WAVE file (empty when it cannot be read) and its rate.
inline std::vector<int16_t> ReadWave(const std::string& path, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    rate = info.samplerate;
    return samples;
}

}  // namespace zor_test
