// Listening for multicast pages on a real private PulseAudio daemon: while no page comes, the
// play-out holds no stream on the daemon and the process sleeps; a page opens the devices and is
// heard; once it has been silent for the bound the streams close, and the next page opens them
// again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/ve_lib.h"
#include "media/voice_engine_handler.h"
#include "tests/common/spawn_process.h"
#include "tests/common/test_support.h"
#include "tests/media/group_tone_sender.h"
#include "tests/media/media_fixture.h"
#include "tests/media/pulse_media_fixture.h"
#include "tests/voicekit/tone_analysis.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kGroup = 0xEF140002;  // 239.20.0.2
constexpr char kGroupText[] = "239.20.0.2";
constexpr int kRate = 16000;

class MediaPagingTest : public media_test::PulseMediaFixture {
protected:
    void SetUp() override {
        PulseMediaFixture::SetUp();
        if (HasFatalFailure()) return;
        Initialize();
        ASSERT_TRUE(lib.SelectAudioDevices("Mic", "Speaker"));
    }

    // Entries of `pactl list short <kind>` on the private daemon.
    int DaemonStreams(const char* kind) {
        const std::string listing = m_dir / "streams.txt";
        pid_t pid = zor_test::SpawnProcess({"pactl", "--server=" + m_server->Address(), "list", "short", kind},
                                           {"PATH=/usr/bin:/bin"}, listing, "/dev/null");
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        std::ifstream text(listing);
        int count = 0;
        for (std::string line; std::getline(text, line);) count += !line.empty();
        return count;
    }
    bool NoStreams() { return DaemonStreams("sink-inputs") == 0 && DaemonStreams("source-outputs") == 0; }

    // What the speaker plays, a second and a half of it, through the sink's monitor.
    std::vector<int16_t> RecordSpeaker() {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        int error = 0;
        std::unique_ptr<pa_simple, void (*)(pa_simple*)> stream(
            pa_simple_new(nullptr, "test", PA_STREAM_RECORD, "spk.monitor", "speaker", &spec, nullptr, nullptr,
                          &error),
            pa_simple_free);
        std::vector<int16_t> samples(kRate * 3 / 2);
        if (!stream || pa_simple_read(stream.get(), samples.data(), samples.size() * sizeof(int16_t), &error) < 0)
            return {};
        return samples;
    }

    // Voluntary context switches (each one a thread going to sleep, so one per wake-up) of every
    // thread of this process but the calling one, over two seconds.
    double OtherThreadsWakeupsPerSecond() {
        auto count = [] {
            double total = 0;
            const std::string self = std::to_string(syscall(SYS_gettid));
            DIR* tasks = opendir("/proc/self/task");
            while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
                if (entry->d_name[0] == '.' || self == entry->d_name) continue;
                std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stod(line.substr(24));
            }
            if (tasks) closedir(tasks);
            return total;
        };
        const double before = count();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return (count() - before) / 2;
    }

    zor_test::TempDir m_dir;
};

TEST_F(MediaPagingTest, DevicesOpenOnlyWhileAPageArrives) {
    const uint16_t port = media_test::FreePortPair();
    MediaCommand listen = media_test::StartCommand(1, 1, kGroup, port);
    ASSERT_EQ(lib.ProcessMediaCommand(&listen), 0);
    // The play-out joins on the system's choice of interface; a network namespace with only a
    // loopback and no route for 224.0.0.0/4 has none.
    if (!g_pVEHandler->MulticastChannel()) GTEST_SKIP() << "no route for multicast on this host";

    // Listening: nothing on the daemon, and the voice threads asleep.
    EXPECT_TRUE(NoStreams());
    EXPECT_LT(OtherThreadsWakeupsPerSecond(), 5);

    for (int page = 0; page < 2; ++page) {
        Clock::time_point ended;
        {
            media_test::GroupToneSender sender(kGroupText, port);
            ASSERT_TRUE(zor_test::WaitFor([&] { return DaemonStreams("sink-inputs") == 1; }, std::chrono::seconds(10)))
                << "page " << page;
            EXPECT_EQ(DaemonStreams("source-outputs"), 1);
            const auto heard = zor_test::Tail(RecordSpeaker(), kRate, 0.5);
            EXPECT_TRUE(zor_test::HasTone(heard, kRate, 1000)) << zor_test::ToneDb(heard, kRate, 1000);
            ended = Clock::now();
        }
        // The streams close once the page has been silent for the bound, not before.
        ASSERT_TRUE(zor_test::WaitFor([&] { return NoStreams(); }, std::chrono::seconds(15))) << "page " << page;
        EXPECT_GE(Clock::now() - ended,
                  std::chrono::milliseconds(CUnicoiVoiceEngineHandler::kPageSilenceMs - 100));
        EXPECT_LT(OtherThreadsWakeupsPerSecond(), 5) << "page " << page;
    }

    MediaCommand stop = media_test::StopCommand(1, 1);
    EXPECT_EQ(lib.ProcessMediaCommand(&stop), 0);
    EXPECT_EQ(g_pVEHandler->MulticastChannel(), nullptr);
}

}  // namespace
