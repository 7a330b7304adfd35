#pragma once
// The window-less controller with the life cycle's clock replaced: time stands still except
// when the controller sleeps, and every sleep is recorded instead of taken, so guard waits run
// in no time and can be compared step by step. Kept logout queries are recorded (with which
// interfaces were up at that moment) and then run as the controller would run them. The voice
// engine runs on a virtual sound device whose start can be made to fail.
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controller/controller_state.h"
#include "platform/voicekit/audio_backend.h"
#include "platform/voicekit/virtual_audio.h"
#include "tests/controller/controller_fixture.h"
#include "tests/controller/handler_access.h"
#include "tests/voicekit/forwarding_backend.h"

namespace zor_test {

using Access = CQueryHandlerTestAccess;

inline constexpr char kSoundDevice[] = "Lifecycle Test Device";
inline constexpr uint32_t kLoopbackIPv4 = 0x7F000001;

// A virtual sound system whose start fails while `failing` is set.
class SwitchableAudio : public ForwardingAudioBackend {
public:
    static std::atomic<bool>& Failing() {
        static std::atomic<bool> failing{false};
        return failing;
    }
    using ForwardingAudioBackend::ForwardingAudioBackend;
    void Initialize() override {
        if (Failing().load()) throw std::runtime_error("no sound system");
        ForwardingAudioBackend::Initialize();
    }
};

// Registered before the process's voice engine is first made, which reads the backend's name.
inline void UseSwitchableAudio() {
    static bool registered = [] {
        voicekit::VirtualAudioConfig config;
        config.devices = {{kSoundDevice, 1, 1}};
        auto room = std::make_shared<voicekit::VirtualAudio>(config);
        voicekit::AudioBackendRegistry::Instance().Register("lifecycle-test", [room] {
            return std::make_unique<SwitchableAudio>(room->MakeBackend());
        });
        setenv("VOICEKIT_AUDIO_BACKEND", "lifecycle-test", 1);
        return true;
    }();
    (void)registered;
}

struct LogoutSent {
    bool ipkts;
    std::wstring query;
    bool ipktsUp;
    bool sipUp;
    bool mediaUp;
    bool operationsUp;
};

class LifecycleTest : public ControllerTest {
protected:
    void SetUp() override {
        UseSwitchableAudio();
        SwitchableAudio::Failing() = false;
        ControllerTest::SetUp();
        InstallHooks();
    }

    void InstallHooks() {
        Access::LifecycleHooks& hooks = Access::Hooks(*handler);
        hooks.now = [this] { return m_now; };
        CQueryHandler* h = handler;
        hooks.sleep = [this, h](int ms) {
            m_sleeps.push_back(ms);
            m_upAtSleep.push_back(InterfacesUp(*h));
            m_now += ms;
        };
        hooks.sendLogout = [this, h, send = hooks.sendLogout](bool ipkts, const std::wstring& query) {
            m_logouts.push_back({ipkts, query, Access::IPKTS(*h) != nullptr, Access::SIP(*h) != nullptr,
                                 Access::Media(*h) != nullptr, Access::HttpOperations(*h) != nullptr});
            send(ipkts, query);
        };
    }

    // The interfaces that are up, in the order of their release at shut-down.
    static std::string InterfacesUp(CQueryHandler& h) {
        std::string up;
        if (Access::Media(h)) up += "media ";
        if (Access::SIP(h)) up += "sip ";
        if (Access::HttpOperations(h)) up += "operations ";
        if (Access::IPKTS(h)) up += "ipkts ";
        if (Access::SOAP(h)) up += "soap ";
        return up;
    }

    // The sleeps since the last call.
    std::vector<int> TakeSleeps() {
        std::vector<int> taken;
        taken.swap(m_sleeps);
        m_upAtSleep.clear();
        return taken;
    }

    static std::vector<int> Steps(int count, int extra = -1) {
        std::vector<int> steps(static_cast<size_t>(count), 500);
        if (extra >= 0) steps.push_back(extra);
        return steps;
    }

    std::string AppDataDir() const { return folder.path() + "/ZOR Client"; }

    static size_t Occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    int64_t m_now = 1800000000000;
    std::vector<int> m_sleeps;
    std::vector<std::string> m_upAtSleep;  // what was up at each sleep
    std::vector<LogoutSent> m_logouts;
};

// Threads of this process by name (a name is cut to 15 characters).
inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

inline bool HasThread(const std::string& name) {
    for (const std::string& n : ThreadNames()) {
        if (n == name) return true;
    }
    return false;
}

// Named pipes (the IPKTS stack's queues) anywhere under the folder.
inline int CountFifos(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return 0;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = path + "/" + name;
        struct stat st {};
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISFIFO(st.st_mode)) ++count;
        if (S_ISDIR(st.st_mode)) count += CountFifos(full);
    }
    closedir(dir);
    return count;
}

}  // namespace zor_test
