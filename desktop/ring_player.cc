/*
 * Plays ring files through two slot players. PlayRingFile opens a regular sound file with
 * libsndfile, picks the first idle player (slot 0, else slot 1), and SetSound creates a float32
 * PulseAudio stream on the device's sink under the main-loop lock. The PulseAudio thread feeds the
 * stream in OnWritable, seeks back to the start for repeats, and drains the stream at the end. A
 * drained or failed stream posts an EndNotice, which EndOnUiThread hands to its player on the UI
 * thread. The playback's serial ties each notice to one playback, so a late notice for a file
 * already stopped or replaced is ignored.
 */
#include "desktop/ring_player.h"

#include <glib.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/utilities.h"
#include "desktop/pulse_service.h"
#include "desktop/system_events.h"

using desktop::PulseService;

namespace {

// One file being played. The PulseAudio thread reads it only under the main-loop lock; the UI
// thread frees it under the same lock after taking the stream's callbacks away.
struct Playback {
    // Index into g_players, so that the end notice reaches the player that owns this playback.
    int slot = 0;
    // Unique per SetSound call; OnEnded compares it with the player's current playback.
    uint64_t serial = 0;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    pa_stream* stream = nullptr;
    // Non-null once draining has begun, so OnWritable stops feeding; Close cancels it.
    pa_operation* drain = nullptr;
    // Plays left, counting the current one; each seek back to the start lowers it unless loop is
    // set.
    int playsLeft = 1;
    bool loop = false;
    // Set by PostEnd so that a playback reports its end at most once, even when both the drain and
    // a terminated state would report it.
    bool ended = false;
    pa_volume_t volume = PA_VOLUME_NORM;
    // A volume set before the stream was ready; OnStreamState applies it once the stream reaches
    // PA_STREAM_READY.
    bool volumeChanged = false;
};

struct EndNotice {
    int slot;
    uint64_t serial;
};

// Ends reported by the main-loop thread, taken by the UI thread.
std::mutex g_endsMutex;
std::vector<EndNotice> g_ends;

// Starts at 1 so that no playback has the serial 0 that Serial() gives for an idle player. Only
// SetSound on the UI thread increments it.
uint64_t g_nextSerial = 1;
// The target buffer length of 100 ms, turned into bytes for the stream's sample spec in SetSound.
constexpr pa_usec_t kBufferUsec = 100 * PA_USEC_PER_MSEC;

// Clamps to the range 0 to 100: -5 plays at 0 %, 150 plays at PA_VOLUME_NORM.
pa_volume_t RingVolume(int volume) {
    return volume > 100 ? PA_VOLUME_NORM : desktop::PercentToVolume(std::max(volume, 0));
}

gboolean EndOnUiThread(gpointer data);

// Main-loop thread: the file ended (or the stream died); the UI thread makes the player idle.
void PostEnd(Playback* playback) {
    if (playback->ended) return;
    playback->ended = true;
    std::lock_guard<std::mutex> lock(g_endsMutex);
    // Queues an idle callback only when the queue goes from empty to non-empty. EndOnUiThread
    // takes the whole vector, so one callback serves every notice posted before it runs.
    if (g_ends.empty()) g_idle_add(EndOnUiThread, nullptr);
    g_ends.push_back({playback->slot, playback->serial});
}

void OnDrained(pa_stream*, int, void* data) {
    PostEnd(static_cast<Playback*>(data));
}

// Feeds what the server asks for; at the end of the file starts it again while plays are left,
// else drains the stream.
void OnWritable(pa_stream* stream, size_t bytes, void* data) {
    auto* playback = static_cast<Playback*>(data);
    if (playback->drain || playback->ended) return;
    // Bytes per interleaved float frame; for 2 channels this is 8.
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(playback->info.channels);
    bool rewound = false;
    while (bytes >= frameBytes) {
        void* buffer = nullptr;
        size_t size = bytes;
        // The server may offer a smaller buffer than asked for. The read below counts whole frames
        // only, so a partial frame is never written.
        if (pa_stream_begin_write(stream, &buffer, &size) < 0 || !buffer || size < frameBytes) break;
        sf_count_t frames = sf_readf_float(playback->file, static_cast<float*>(buffer),
                                           static_cast<sf_count_t>(size / frameBytes));
        if (frames > 0) {
            pa_stream_write(stream, buffer, static_cast<size_t>(frames) * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            // The min keeps the unsigned count from wrapping when the written amount exceeds the
            // amount asked for.
            bytes -= std::min(bytes, static_cast<size_t>(frames) * frameBytes);
            // Data came, so a later empty read may seek back to the start again.
            rewound = false;
            continue;
        }
        // Nothing was read, so the buffer from begin_write is returned unused.
        pa_stream_cancel_write(stream);
        bool again = playback->loop || playback->playsLeft > 1;
        // A file that gives nothing even from its start ends rather than spinning.
        if (again && !rewound && sf_seek(playback->file, 0, SEEK_SET) == 0) {
            // With count 3, playsLeft goes from 3 to 2 to 1 and the file plays three times. The
            // next empty read then drains the stream.
            if (!playback->loop) --playback->playsLeft;
            rewound = true;
            continue;
        }
        // OnDrained posts the end once the server has played everything that was written.
        playback->drain = pa_stream_drain(stream, OnDrained, playback);
        // If the drain cannot start, the end is reported at once instead.
        if (!playback->drain) PostEnd(playback);
        return;
    }
}

void OnStreamState(pa_stream* stream, void* data) {
    auto* playback = static_cast<Playback*>(data);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && playback->volumeChanged) {
        pa_cvolume levels;
        pa_cvolume_set(&levels, playback->info.channels, playback->volume);
        pa_context* context = pa_stream_get_context(stream);
        if (pa_operation* op = pa_context_set_sink_input_volume(context, pa_stream_get_index(stream), &levels, nullptr, nullptr))
            pa_operation_unref(op);
        playback->volumeChanged = false;
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        // A stream that fails or is terminated by the server ends the playback like a natural end.
        PostEnd(playback);
    }
}

// State callback for a stream whose Playback is already freed, so it takes no user data.
// Disconnecting when the stream becomes ready leads to the terminated state, where the last
// reference is dropped.
void DisconnectWhenCreated(pa_stream* stream, void*) {
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        pa_stream_disconnect(stream);
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
    }
}

}  // namespace

// A ring-file player; busy exactly while it holds a file.
class ControleurLecteur {
public:
    explicit ControleurLecteur(int slot) : m_slot(slot) {}
    ~ControleurLecteur() { Close(); }
    ControleurLecteur(const ControleurLecteur&) = delete;
    ControleurLecteur& operator=(const ControleurLecteur&) = delete;

    bool SetRequestID(const std::string& requestId) {
        m_szRequestID = requestId;
        return true;
    }
    bool IsAudoRun() const { return m_playback != nullptr; }
    // 0 when idle, which no playback serial uses.
    uint64_t Serial() const { return m_playback ? m_playback->serial : 0; }

    // Takes the file (closed on failure) and starts the stream on the sink.
    bool SetSound(SNDFILE* file, const SF_INFO& info, const std::string& sink, pa_volume_t volume, bool loop, int count) {
        auto playback = std::make_unique<Playback>();
        playback->slot = m_slot;
        playback->serial = g_nextSerial++;
        playback->file = file;
        playback->info = info;
        // A count of 0 or less plays the file once.
        playback->playsLeft = std::max(count, 1);
        playback->loop = loop;
        playback->volume = volume;

        // The spec matches what sf_readf_float yields: native-endian float32 at the file's rate
        // and channel count.
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(info.samplerate), static_cast<uint8_t>(info.channels)};
        pa_channel_map map;
        PulseService& pulse = PulseService::Instance();
        // Stream creation and callback setup happen under the main-loop lock, so the PulseAudio
        // thread sees a complete stream.
        pulse.Lock();
        pa_stream* stream = nullptr;
        if (pulse.Context() && pa_sample_spec_valid(&spec) &&
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))
            stream = pa_stream_new(pulse.Context(), "Ring file", &spec, &map);
        if (stream) {
            // The callbacks hold a raw pointer to the Playback. Close detaches them under the same
            // lock before the Playback is freed.
            pa_stream_set_write_callback(stream, OnWritable, playback.get());
            pa_stream_set_state_callback(stream, OnStreamState, playback.get());
            pa_cvolume levels;
            pa_cvolume_set(&levels, spec.channels, volume);
            // A short buffer, so that the end is heard and reported when it is played.
            pa_buffer_attr buffer{static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec)),
                                  static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
            // The initial volume goes with the connect call; later changes go through sink-input
            // volume in AudioRingFileSetVolume or OnStreamState.
            if (pa_stream_connect_playback(stream, sink.c_str(), &buffer, PA_STREAM_ADJUST_LATENCY, &levels, nullptr) < 0) {
                pa_stream_set_write_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_unref(stream);
                stream = nullptr;
            }
        }
        // Counted on PulseService while alive, so that no reconnection replaces the context under
        // it; Close balances this with RemoveStream.
        if (stream) pulse.AddStream();
        pulse.Unlock();
        if (!stream) {
            // The file was handed over, so it is closed here on every failure path. The unique_ptr
            // frees the Playback.
            sf_close(file);
            return false;
        }
        playback->stream = stream;
        m_playback = std::move(playback);
        return true;
    }

    bool AudioRingFilePause() { return Cork(true); }
    bool AudioRingFileResume() { return Cork(false); }

    bool AudioRingFileSetVolume(int volume) {
        if (!m_playback) return false;
        PulseService& pulse = PulseService::Instance();
        pulse.Lock();
        m_playback->volume = RingVolume(volume);
        // A ready stream has a sink-input index and takes the volume now. Otherwise the volume
        // waits in volumeChanged.
        if (pa_stream_get_state(m_playback->stream) == PA_STREAM_READY) {
            pa_cvolume levels;
            pa_cvolume_set(&levels, m_playback->info.channels, m_playback->volume);
            if (pa_operation* op = pa_context_set_sink_input_volume(pulse.Context(), pa_stream_get_index(m_playback->stream),
                                                                    &levels, nullptr, nullptr))
                pa_operation_unref(op);
        } else {
            m_playback->volumeChanged = true;
        }
        pulse.Unlock();
        return true;
    }

    double GetDuration() const {
        if (!m_playback || m_playback->info.samplerate <= 0) return 0;
        // For example, 48000 frames at 8000 Hz give 6.0 seconds.
        return static_cast<double>(m_playback->info.frames) / m_playback->info.samplerate;
    }

    // Makes the player idle and reports the stop for a file with a request id. Always false.
    bool AudioRingFileStop() {
        if (!m_playback) return false;
        // Close runs first, so the player is idle before the stop event is reported.
        Close();
        if (!m_szRequestID.empty() && GetSystemEventCallback()) {
            ReportSystemEvent(NotifyRingFileStopped, "{\"result\":\"success\", \"RequestID\":\"" +
                                                         CUtilities::JsonEscaped(m_szRequestID) +
                                                         "\", \"reason\":\"stop audio file\"}");
        }
        return false;
    }

    // The end the main-loop thread reported, unless the player has moved on since.
    void OnEnded(uint64_t serial) {
        // A notice whose serial differs comes from an earlier playback and is dropped.
        if (m_playback && m_playback->serial == serial) AudioRingFileStop();
    }

private:
    bool Cork(bool pause) {
        if (!m_playback) return false;
        PulseService& pulse = PulseService::Instance();
        pulse.Lock();
        if (pa_operation* op = pa_stream_cork(m_playback->stream, pause ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(op);
        pulse.Unlock();
        return true;
    }

    void Close() {
        if (!m_playback) return;
        // m_playback is emptied first, so the player reads as idle from here on.
        std::unique_ptr<Playback> playback = std::move(m_playback);
        PulseService& pulse = PulseService::Instance();
        pulse.Lock();
        if (playback->drain) {
            // Cancelling the drain keeps OnDrained from running with the Playback freed below.
            pa_operation_cancel(playback->drain);
            pa_operation_unref(playback->drain);
        }
        pa_stream_set_write_callback(playback->stream, nullptr, nullptr);
        // Close checks the stream state under the lock, so the state cannot change between this
        // check and the callback swap.
        if (pa_stream_get_state(playback->stream) == PA_STREAM_CREATING) {
            // Not yet created on the server, which refuses to disconnect it now: that happens
            // once it is, and the callback then lets it go.
            pa_stream_set_state_callback(playback->stream, DisconnectWhenCreated, nullptr);
        } else {
            pa_stream_set_state_callback(playback->stream, nullptr, nullptr);
            pa_stream_disconnect(playback->stream);
            pa_stream_unref(playback->stream);
        }
        sf_close(playback->file);
        // Called only on a player that held a stream, matching the AddStream in SetSound.
        pulse.RemoveStream();
        pulse.Unlock();
    }

    int m_slot;
    std::unique_ptr<Playback> m_playback;
    std::string m_szRequestID;
};

namespace {

// Slot 0 and slot 1, as indexed by EndNotice::slot.
std::unique_ptr<ControleurLecteur> g_players[2];

gboolean EndOnUiThread(gpointer) {
    std::vector<EndNotice> ends;
    {
        std::lock_guard<std::mutex> lock(g_endsMutex);
        // The vector is swapped out under the mutex, and the notices are handled after it is
        // released. OnEnded leads to Close, which takes the main-loop lock, while PostEnd takes
        // g_endsMutex with the main-loop lock held.
        ends.swap(g_ends);
    }
    for (const EndNotice& end : ends)
        if (ControleurLecteur* player = g_players[end.slot].get()) player->OnEnded(end.serial);
    // One-shot source; PostEnd adds a new one when the queue fills again.
    return G_SOURCE_REMOVE;
}

// Only regular files: opening a FIFO or a device would hold the UI thread.
SNDFILE* OpenSoundFile(const std::string& path, SF_INFO* info) {
    struct stat status;
    if (path.empty() || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    *info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
    // Rejects channel counts and rates that PulseAudio cannot take, and negative frame counts,
    // before any stream exists.
    if (file && (info->channels < 1 || info->channels > static_cast<int>(PA_CHANNELS_MAX) || info->samplerate < 1 ||
                 static_cast<uint32_t>(info->samplerate) > PA_RATE_MAX || info->frames < 0)) {
        sf_close(file);
        file = nullptr;
    }
    return file;
}

}  // namespace

void CreateRingPlayers() {
    for (int slot = 0; slot < 2; ++slot) {
        // Creating the players again stops whatever the old players were playing, reporting the
        // stop where a request id is set.
        if (g_players[slot]) g_players[slot]->AudioRingFileStop();
        g_players[slot] = std::make_unique<ControleurLecteur>(slot);
    }
}

void ReleaseRingPlayers() {
    for (auto& player : g_players) {
        if (!player) continue;
        player->AudioRingFileStop();
        player.reset();
    }
}

bool PlayRingFile(const std::string& requestId, const std::string& deviceName, int volume, const std::string& path,
                  bool loop, double& duration, int repeat) {
    duration = 0;
    desktop::SoundDevice device;
    if (!PulseService::Instance().Find(deviceName, false, &device)) return false;
    if (!g_players[0]) return false;
    // The first idle player: slot 0, else slot 1.
    ControleurLecteur* player = g_players[0]->IsAudoRun() ? g_players[1].get() : g_players[0].get();
    if (!player || player->IsAudoRun()) {
        printf("No Empty Audio\n");
        return false;
    }
    SF_INFO info;
    SNDFILE* file = OpenSoundFile(path, &info);
    if (!file) {
        printf("Create Audio Fail\n");
        return false;
    }
    player->SetRequestID(requestId);
    if (!player->SetSound(file, info, device.pulseName, RingVolume(volume), loop, repeat)) {
        printf("Create Audio Fail\n");
        return false;
    }
    duration = player->GetDuration();
    return true;
}

bool GetRingFileDuration(const std::string& deviceName, const std::string& path, double& duration) {
    duration = 0;
    if (!PulseService::Instance().Find(deviceName, false, nullptr)) return false;
    SF_INFO info;
    SNDFILE* file = OpenSoundFile(path, &info);
    if (!file) {
        printf("Create Audio Fail\n");
        return false;
    }
    // OpenSoundFile guarantees a sample rate of at least 1, so the division is defined.
    duration = static_cast<double>(info.frames) / info.samplerate;
    sf_close(file);
    return true;
}

namespace {

template <class Action>
bool ForEachPlayer(Action action) {
    for (auto& player : g_players)
        if (player) action(*player);
    return true;
}

}  // namespace

bool PauseRingFile() {
    return ForEachPlayer([](ControleurLecteur& player) { player.AudioRingFilePause(); });
}

bool ResumeRingFile() {
    return ForEachPlayer([](ControleurLecteur& player) { player.AudioRingFileResume(); });
}

bool SetRingFileVolume(int volume) {
    return ForEachPlayer([volume](ControleurLecteur& player) { player.AudioRingFileSetVolume(volume); });
}

bool StopRingFile() {
    return ForEachPlayer([](ControleurLecteur& player) { player.AudioRingFileStop(); });
}
