#pragma once
// Private to the desktop folder: the one connection to the PulseAudio server shared by the
// device functions and the ring-file player. It runs on PulseAudio's threaded main loop (one
// thread, asleep in poll until the server says something). A cache of the sinks and sources,
// with their display names, volumes and mute states, is kept current from the server's
// subscription events and read under its own mutex, so readers never wait on the server.
//
// Lock order: the main-loop lock before the cache mutex, never the other way round.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace desktop {

struct PendingWrite;

// One device of one direction under its display name.
struct SoundDevice {
    std::string displayName;
    std::string pulseName;  // sink or source name, the device's unique identifier
    std::string manufacturer;
    uint32_t index = PA_INVALID_INDEX;
    bool isDefault = false;
    pa_cvolume volume{};
    bool mute = false;
};

// Percentages of the page to PulseAudio volumes and back, rounded so that a value set reads back
// the same. Readings above 100 % give 100.
pa_volume_t PercentToVolume(int percent);
int VolumeToPercent(pa_volume_t volume);

class PulseService {
public:
    static PulseService& Instance();

    // Connects when not connected (at most one attempt every few seconds after a failure) and
    // waits, bounded, for the first device list. False without a server.
    bool Ready();
    std::vector<SoundDevice> Devices(bool input);
    bool Find(const std::string& displayName, bool input, SoundDevice* out);
    // Asynchronous; the cache takes the new value at once.
    bool SetVolume(const std::string& displayName, bool input, pa_volume_t volume);
    bool SetMute(const std::string& displayName, bool input, bool mute);

    // The main loop's lock and context, for stream work (the ring-file player).
    void Lock() { pa_threaded_mainloop_lock(m_loop); }
    void Unlock() { pa_threaded_mainloop_unlock(m_loop); }
    pa_context* Context() const { return m_context; }

    // Streams alive on the context; no reconnection replaces the context under them.
    void AddStream() { ++m_streams; }
    void RemoveStream() { --m_streams; }

    // Disconnects and ends the thread. Every stream must be gone first.
    void Stop();

    // The answer of a volume or mute write (main-loop thread).
    void WriteDone(const std::string& key, bool ok);

private:
    PulseService() = default;
    ~PulseService() = delete;

    struct RawDevice {
        std::string name, description, vendor;
        uint32_t index = PA_INVALID_INDEX;
        bool sink = false;
        pa_cvolume volume{};
        bool mute = false;
    };

    bool Connect();
    void OnState();
    void RequestList();
    void ListDone();
    void Apply();
    static std::string Key(bool input, const std::string& pulseName) { return (input ? "in:" : "out:") + pulseName; }
    template <class Change, class Send>
    bool Write(const std::string& displayName, bool input, const char* what, Change change, Send send);
    void ClearLocked(bool failed);
    SoundDevice* CachedLocked(const std::string& displayName, bool input);

    static void StateCallback(pa_context*, void* self);
    static void SubscribeCallback(pa_context*, pa_subscription_event_type_t, uint32_t, void* self);
    static void ServerCallback(pa_context*, const pa_server_info*, void* self);
    static void SinkCallback(pa_context*, const pa_sink_info*, int eol, void* self);
    static void SourceCallback(pa_context*, const pa_source_info*, int eol, void* self);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::chrono::steady_clock::time_point m_lastAttempt{};
    bool m_attempted = false;
    std::atomic<bool> m_loggedFailure{false};
    int m_streams = 0;  // UI thread

    // Main-loop thread only (under the main-loop lock).
    bool m_listing = false;
    bool m_dirty = false;
    int m_pendingReplies = 0;
    std::vector<RawDevice> m_nextSinks, m_nextSources;
    std::string m_nextDefaultSink, m_nextDefaultSource;
    std::set<std::string> m_alsaNames;
    bool m_alsaNamesRead = false;

    // Under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_failed = false;
    std::vector<SoundDevice> m_inputs, m_outputs;
    std::map<std::string, int> m_pendingSets;  // Key() -> volume or mute writes not yet answered
};

}  // namespace desktop
