// Sound devices and the ring-file player against a private PulseAudio daemon whose devices are
// null sinks and sources: the device records under the voice layer's names, volume and mute
// written to and read from the server, device changes followed from the server's events, and ring
// files played in real time to their end.
#include <glib.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "core/constants.h"
#include "desktop/audio_devices.h"
#include "desktop/pulse_service.h"
#include "desktop/ring_player.h"
#include "desktop/system_events.h"
#include "platform/voicekit/sound_device_names.h"
#include "tests/common/test_support.h"
#include "tests/desktop/command.h"
#include "tests/desktop/main_loop.h"
#include "tests/voicekit/pulse_server.h"

namespace {

using namespace zor_test;

// One system event as delivered to the callback, with the thread it arrived on, so tests can check
// that reports come on the UI thread.
struct Event {
    int kind;
    std::wstring json;
    std::thread::id thread;
};
// Filled by Record, a plain function usable as the callback, and cleared in each SetUp.
std::vector<Event> g_events;

void Record(int kind, const std::wstring& json) {
    g_events.push_back({kind, json, std::this_thread::get_id()});
}


// A mono sine tone of the given length, as a WAVE file.
void WriteTone(const std::string& path, double seconds) {
    // 8000 samples a second, mono, 16-bit PCM: 0.3 seconds makes 2400 samples of a sine at
    // amplitude 8000.
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a void function only returns from it, so the calling suite setup carries on.
    ASSERT_NE(file, nullptr);
    std::vector<short> samples(static_cast<size_t>(seconds * info.samplerate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(8000 * std::sin(i * 0.3));
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// Runs pactl with the test's environment, so it reaches the server named by PULSE_SERVER; only
// standard output is returned.
std::string Pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    return RunCommand(args).out;
}

class Audio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Three null sinks and one null source. The USB sink is expected to be listed neither here
        // nor by the voice layer.
        s_server = new PulseServer({
            "module-null-sink sink_name=speaker sink_properties=device.description=Speaker",
            "module-null-sink sink_name=headset_out sink_properties=device.description=Headset",
            "module-null-source source_name=headset_in description=Headset",
            "module-null-sink sink_name=usb sink_properties=device.description=USB:Audio.2",
        });
        // Set before any connection, so the service and every pactl run use this server.
        s_env = new ScopedEnv("PULSE_SERVER", s_server->Address().c_str());
        s_files = new TempDir;
        WriteTone(*s_files / "short.wav", 0.3);
        WriteTone(*s_files / "long.wav", 5);
    }
    static void TearDownTestSuite() {
        // Players and the service end before the server and its environment go, in reverse of the
        // setup order.
        ReleaseRingPlayers();
        desktop::PulseService::Instance().Stop();
        delete s_files;
        delete s_env;
        delete s_server;
    }

    void SetUp() override {
        ASSERT_TRUE(s_server->Ready());
        g_events.clear();
        SetSystemEventCallback(Record);
        // Players are made after the callback is set, and TearDown releases them before clearing
        // it, so the stop reports of a release are recorded.
        CreateRingPlayers();
    }
    void TearDown() override {
        ReleaseRingPlayers();
        SetSystemEventCallback(nullptr);
    }

    // The ring-file stop reports, in order.
    static std::vector<std::wstring> Stops() {
        std::vector<std::wstring> stops;
        for (const auto& event : g_events)
            if (event.kind == NotifyRingFileStopped) stops.push_back(event.json);
        return stops;
    }
    static std::wstring StopText(const std::wstring& id) {
        // The id is inserted as given, so callers pass it already JSON-escaped.
        return L"{\"result\":\"success\", \"RequestID\":\"" + id + L"\", \"reason\":\"stop audio file\"}";
    }

    static PulseServer* s_server;
    static ScopedEnv* s_env;
    static TempDir* s_files;
};
PulseServer* Audio::s_server;
ScopedEnv* Audio::s_env;
TempDir* Audio::s_files;

TEST_F(Audio, ListsDevicesUnderTheVoiceLayersNames) {
    Pactl({"set-default-sink", "speaker"});
    Pactl({"set-default-source", "headset_in"});
    // The service learns of new defaults from server events handled on the main loop, so the loop
    // is pumped until Speaker shows as default.
    ASSERT_TRUE(PumpUntil([] {
        AudioDeviceList outputs;
        ListAudioDevices(false, outputs);
        return outputs.count("Speaker") && outputs["Speaker"][DEVICE_KEY_DEFAULT] == "1";
    }));

    AudioDeviceList inputs, outputs;
    // 3 counts Speaker and Headset as outputs and the Headset source as the one input.
    EXPECT_EQ(GetAudioDeviceLists(inputs, outputs), 3);
    EXPECT_EQ(outputs["Speaker"], (std::map<std::string, std::string>{
                                      {DEVICE_KEY_MANUFACTURE, ""}, {DEVICE_KEY_UID, "speaker"}, {DEVICE_KEY_DEFAULT, "1"}}));
    EXPECT_EQ(outputs["Headset"][DEVICE_KEY_UID], "headset_out");
    EXPECT_EQ(outputs["Headset"][DEVICE_KEY_DEFAULT], "0");
    // Monitors are no microphones; the headset's source is.
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs["Headset"][DEVICE_KEY_UID], "headset_in");
    EXPECT_EQ(inputs["Headset"][DEVICE_KEY_DEFAULT], "1");

    // The very names the voice layer gives its PCMs.
    std::set<std::string> voiceNames, listed;
    // The display names the voice layer assigns must be exactly the names listed here.
    for (const auto& name : voicekit::AssignSoundDeviceNames(voicekit::ListPulseDevices(), voicekit::AlsaPcmNames()))
        voiceNames.insert(name.displayName);
    for (const auto& list : {inputs, outputs})
        for (const auto& entry : list) listed.insert(entry.first);
    EXPECT_EQ(listed, voiceNames);
    EXPECT_EQ(listed.count("USB:Audio.2"), 0u);

    // A device with both directions is found in both; a speaker only as an output.
    uint32_t id = PA_INVALID_INDEX;
    EXPECT_TRUE(FindAudioDevice("Headset", true, &id));
    EXPECT_NE(id, PA_INVALID_INDEX);
    EXPECT_TRUE(FindAudioDevice("Headset", false, &id));
    EXPECT_TRUE(FindAudioDevice("Speaker", false, &id));
    EXPECT_FALSE(FindAudioDevice("Speaker", true, &id));
    EXPECT_FALSE(FindAudioDevice("", false, &id));
    // Lookup is by exact display name: the sink name "speaker" and the empty name find nothing.
    EXPECT_FALSE(FindAudioDevice("speaker", false, &id));
}

TEST_F(Audio, VolumeAndMuteReachTheServerAndReadBackTheSame) {
    for (int volume : {0, 1, 33, 55, 99, 100}) {
        SCOPED_TRACE(volume);
        SetOutputVolume("Speaker", volume);
        bool mute = true;
        EXPECT_EQ(GetOutputVolume("Speaker", mute), volume);
        std::string percent = " " + std::to_string(volume) + "% ";
        // pactl prints each channel as " N% ", so the spaces keep 5 from matching 55.
        EXPECT_TRUE(WaitFor([&] { return Pactl({"get-sink-volume", "speaker"}).find(percent) != std::string::npos; }));
        // A fresh connection reads what the server holds.
        desktop::PulseService::Instance().Stop();
        EXPECT_EQ(GetOutputVolume("Speaker", mute), volume);
    }
    bool mute = true;
    SetOutputVolume("Speaker", 101);
    SetOutputVolume("Speaker", -1);
    // The loop left 100: neither -1 nor 101 moves it, and an unknown device gives -1.
    EXPECT_EQ(GetOutputVolume("Speaker", mute), 100);
    EXPECT_EQ(GetOutputVolume("Nothing", mute), -1);

    SetInputVolume("Headset", 55);
    SetInputMute("Headset", true);
    EXPECT_EQ(GetInputVolume("Headset", mute), 55);
    EXPECT_TRUE(mute);
    EXPECT_TRUE(WaitFor([] { return Pactl({"get-source-mute", "headset_in"}).find("yes") != std::string::npos; }));
    desktop::PulseService::Instance().Stop();
    // Cleared first, so the true read below comes from the server over the fresh connection.
    mute = false;
    EXPECT_EQ(GetInputVolume("Headset", mute), 55);
    EXPECT_TRUE(mute);
    SetInputMute("Headset", false);
    EXPECT_EQ(GetInputVolume("Headset", mute), 55);
    EXPECT_FALSE(mute);
}

TEST_F(Audio, FollowsTheServersDeviceEvents) {
    AudioDeviceList before;
    ListAudioDevices(false, before);
    // pactl prints the new module's index on its first line, which is used below to unload it.
    std::string module = Pactl({"load-module", "module-null-sink", "sink_name=later",
                                "sink_properties=device.description=Later"});
    auto has = [](const char* name) {
        AudioDeviceList outputs;
        ListAudioDevices(false, outputs);
        return outputs.count(name) > 0;
    };
    EXPECT_TRUE(WaitFor([&] { return has("Later"); }));
    // A volume set by another program: 36044 of 65536 is 55.0 %, shown as 55.
    Pactl({"set-sink-volume", "later", "36044"});
    bool mute = false;
    EXPECT_TRUE(WaitFor([&] { return GetOutputVolume("Later", mute) == 55; }));
    Pactl({"unload-module", module.substr(0, module.find('\n'))});
    EXPECT_TRUE(WaitFor([&] { return !has("Later"); }));
}

TEST_F(Audio, RingFilePlaysToItsEndAndReportsOnTheUiThread) {
    double duration = 0;
    // The id holds quotes, which come back escaped in the stop report. duration is filled with the
    // file's length.
    ASSERT_TRUE(PlayRingFile("ring \"1\"", "Speaker", 80, *s_files / "short.wav", false, duration, 1));
    EXPECT_NEAR(duration, 0.3, 0.001);
    ASSERT_TRUE(PumpUntil([] { return !Stops().empty(); }));
    EXPECT_EQ(Stops(), std::vector<std::wstring>{StopText(L"ring \\\"1\\\"")});
    // The report is recorded on the thread that pumps the loop, which is this test's thread.
    EXPECT_EQ(g_events[0].thread, std::this_thread::get_id());

    double length = 0;
    // The length is read without playing the file.
    EXPECT_TRUE(GetRingFileDuration("Speaker", *s_files / "long.wav", length));
    EXPECT_NEAR(length, 5, 0.001);
}

TEST_F(Audio, RepeatCountPlaysTheFileThatOftenAndReportsOnce) {
    double duration = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PlayRingFile("thrice", "Speaker", 50, *s_files / "short.wav", false, duration, 3));
    ASSERT_TRUE(PumpUntil([] { return !Stops().empty(); }));
    // The null sink plays in real time: three plays of 0.3 s cannot end sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850));
    // A further wait shows that the repeats add no second report.
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(Stops(), std::vector<std::wstring>{StopText(L"thrice")});
}

TEST_F(Audio, TwoPlayersAtOnceAThirdIsRefused) {
    double duration = 0;
    ASSERT_TRUE(PlayRingFile("a", "Speaker", 100, *s_files / "short.wav", false, duration, 1));
    ASSERT_TRUE(PlayRingFile("b", "Headset", 100, *s_files / "long.wav", true, duration, 1));
    // Both players are busy, so the third request is refused and duration is reset to 0.
    EXPECT_FALSE(PlayRingFile("c", "Speaker", 100, *s_files / "short.wav", false, duration, 1));
    EXPECT_EQ(duration, 0);
    // The end of the first frees its player for the next.
    ASSERT_TRUE(PumpUntil([] { return !Stops().empty(); }));
    EXPECT_EQ(Stops(), std::vector<std::wstring>{StopText(L"a")});
    EXPECT_TRUE(PlayRingFile("c", "Speaker", 100, *s_files / "long.wav", false, duration, 1));
    // One stop ends both playing files, reporting c and then b before it returns.
    EXPECT_TRUE(StopRingFile());
    EXPECT_EQ(Stops(), (std::vector<std::wstring>{StopText(L"a"), StopText(L"c"), StopText(L"b")}));
    // Nothing late arrives from the stopped streams.
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(Stops().size(), 3u);
}

// Reads "Corked" and the volume percentages of every ring stream from the server.
struct StreamState {
    bool corked;
    std::string volume;
};
std::vector<StreamState> RingStreams() {
    std::vector<StreamState> streams;
    std::string text = Pactl({"list", "sink-inputs"});
    // Each sink input is found by its "Corked: " line, 8 characters long. Its volume is the number
    // before the first '%' after the following "Volume: ". From "front-left: 65536 / 100% / 0.00
    // dB", the text between the last '/' before '%' and the '%' is " 100", trimmed to "100".
    for (size_t at = text.find("Corked: "); at != std::string::npos; at = text.find("Corked: ", at + 1)) {
        StreamState state{text.compare(at + 8, 3, "yes") == 0, ""};
        size_t volume = text.find("Volume: ", at);
        size_t percent = text.find('%', volume);
        size_t slash = text.rfind('/', percent);
        if (volume != std::string::npos && percent != std::string::npos && slash != std::string::npos)
            state.volume = text.substr(slash + 1, percent - slash - 1);
        while (!state.volume.empty() && state.volume[0] == ' ') state.volume.erase(0, 1);
        streams.push_back(state);
    }
    return streams;
}

TEST_F(Audio, PauseVolumeAndResumeActOnBothPlayers) {
    double duration = 0;
    // A volume of 150 shows on the server as 100, while 20 passes through. The two streams may be
    // listed in either order.
    ASSERT_TRUE(PlayRingFile("a", "Speaker", 150, *s_files / "long.wav", true, duration, 1));
    ASSERT_TRUE(PlayRingFile("b", "Headset", 20, *s_files / "long.wav", true, duration, 1));
    EXPECT_TRUE(WaitFor([] {
        auto streams = RingStreams();
        return streams.size() == 2 && ((streams[0].volume == "100" && streams[1].volume == "20") ||
                                       (streams[0].volume == "20" && streams[1].volume == "100"));
    }));
    // Volume and pause act on both players; a paused stream shows as corked.
    EXPECT_TRUE(SetRingFileVolume(50));
    EXPECT_TRUE(PauseRingFile());
    EXPECT_TRUE(WaitFor([] {
        auto streams = RingStreams();
        return streams.size() == 2 && streams[0].corked && streams[1].corked && streams[0].volume == "50" &&
               streams[1].volume == "50";
    }));
    EXPECT_TRUE(ResumeRingFile());
    EXPECT_TRUE(WaitFor([] {
        auto streams = RingStreams();
        return streams.size() == 2 && !streams[0].corked && !streams[1].corked;
    }));
    StopRingFile();
    // Stopping removes both streams from the server.
    EXPECT_TRUE(WaitFor([] { return RingStreams().empty(); }));
}

TEST_F(Audio, EmptyRequestIdReportsNothingAndBadRequestsFail) {
    double duration = 0;
    // An empty id plays but sends no stop report.
    ASSERT_TRUE(PlayRingFile("", "Speaker", 100, *s_files / "long.wav", true, duration, 1));
    StopRingFile();
    Pump(std::chrono::milliseconds(200));
    EXPECT_TRUE(Stops().empty());

    EXPECT_FALSE(PlayRingFile("x", "Nothing", 100, *s_files / "short.wav", false, duration, 1));
    EXPECT_FALSE(PlayRingFile("x", "Speaker", 100, *s_files / "missing.wav", false, duration, 1));
    std::string text = *s_files / "text.wav";
    FILE* file = fopen(text.c_str(), "w");
    fputs("not a sound", file);
    fclose(file);
    EXPECT_FALSE(PlayRingFile("x", "Speaker", 100, text, false, duration, 1));
    // A FIFO is refused before it could hold the UI thread in open.
    std::string fifo = *s_files / "fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(PlayRingFile("x", "Speaker", 100, fifo, false, duration, 1));
    EXPECT_FALSE(GetRingFileDuration("Speaker", fifo, duration));
    // A failed request leaves duration at 0.
    EXPECT_EQ(duration, 0);

    ReleaseRingPlayers();
    // Once released, the players refuse to play until they are created again.
    EXPECT_FALSE(PlayRingFile("x", "Speaker", 100, *s_files / "short.wav", false, duration, 1));
}

TEST_F(Audio, ReleaseStopsAndReportsWhileTheCallbackIsSet) {
    double duration = 0;
    ASSERT_TRUE(PlayRingFile("kept", "Speaker", 100, *s_files / "long.wav", true, duration, 1));
    ReleaseRingPlayers();
    // The report is recorded before ReleaseRingPlayers returns, without any pumping.
    EXPECT_EQ(Stops(), std::vector<std::wstring>{StopText(L"kept")});
}

TEST(AudioWithoutServer, ListsNothingAndRefuses) {
    TempDir dir;
    // The socket path lies in an empty folder, so every connection fails at once. Stop drops any
    // connection left over from the other suite.
    ScopedEnv env("PULSE_SERVER", ("unix:" + dir / "none").c_str());
    desktop::PulseService::Instance().Stop();
    AudioDeviceList inputs, outputs;
    EXPECT_EQ(GetAudioDeviceLists(inputs, outputs), 0);
    EXPECT_TRUE(inputs.empty());
    bool mute = false;
    EXPECT_EQ(GetOutputVolume("Speaker", mute), -1);
    CreateRingPlayers();
    double duration = 1;
    // Playing fails without a server, and the duration passed in as 1 is reset to 0.
    EXPECT_FALSE(PlayRingFile("x", "Speaker", 100, "/nonexistent.wav", false, duration, 1));
    EXPECT_EQ(duration, 0);
    ReleaseRingPlayers();
    desktop::PulseService::Instance().Stop();
}

// A socket that takes the connection and never answers: only the first call waits, boundedly.
TEST(AudioWithoutServer, ASilentServerHoldsTheUiThreadOnce) {
    TempDir dir;
    std::string path = dir / "silent";
    // The listener takes connections into its backlog of 4 but never reads or answers them.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ScopedEnv env("PULSE_SERVER", ("unix:" + path).c_str());
    desktop::PulseService::Instance().Stop();

    auto start = std::chrono::steady_clock::now();
    AudioDeviceList outputs;
    EXPECT_EQ(ListAudioDevices(false, outputs), 0);
    auto first = std::chrono::steady_clock::now() - start;
    EXPECT_LT(first, std::chrono::seconds(8));
    start = std::chrono::steady_clock::now();
    bool mute = false;
    EXPECT_EQ(GetOutputVolume("Speaker", mute), -1);
    EXPECT_EQ(ListAudioDevices(false, outputs), 0);
    // The next two calls together must take less than half of the first call's time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, first / 2);
    desktop::PulseService::Instance().Stop();
    close(listener);
}

}  // namespace
