#include "platform/voicekit/src/pulse_backend.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/voicekit/error.h"
#include "platform/voicekit/sound_device_names.h"
#include "platform/voicekit/src/lost_server.h"
#include "platform/voicekit/src/thread_priority.h"
#include "platform/voicekit/types.h"

namespace voicekit {

namespace {

// The server's own default sink and source, as ALSA's "default" PCM is for the PortAudio backend.
constexpr char kDefaultDevice[] = "default";
constexpr pa_usec_t kConnectTimeoutUs = 5 * PA_USEC_PER_SEC;
constexpr pa_usec_t Usec(std::chrono::microseconds time) {
    return static_cast<pa_usec_t>(time.count());
}
// Playback's buffer as asked of the server: the device's latency is half of what lies beyond two
// requests' worth (20 ms with four frames), and the server asks for a frame each time the device
// took one. One frame of what it asks for is never written, so three frames are queued. Four let
// the server wake for the device half as often as three would, for 10 ms more delay; two would
// leave a single frame queued, and the speaker would run dry. The setting
// VOICEKIT_PULSE_PLAYBACK_FRAMES (3-10) asks for another size.
constexpr uint32_t kPlaybackFrames = 4;
constexpr unsigned long kFewestPlaybackFrames = 3, kMostPlaybackFrames = 10;
constexpr uint32_t kPrebufferFrames = 1;
// Capture is handed over as it comes, so it is sent on the microphone's own clock, unless it comes
// in a block of more than kPromptFrames: then it waits, and each request of the speaker takes its
// worth, so that a source that delivers seconds at a time is still sent at a steady pace. Capture
// more than kOwedFrames behind what the speaker took counts as silence, so the far end is still sent
// a frame for every one the speaker takes while the microphone lags or stalls.
constexpr size_t kPromptFrames = 3;
constexpr size_t kOwedFrames = 3;
// Beyond kCaptureFrames (two seconds: a source that delivers in blocks of seconds must fit) the
// oldest capture is dropped; what stayed waiting beyond a quarter frame through a whole window of
// kCaptureFrames hand-overs (a microphone whose clock runs faster, or what came late after a stall)
// is dropped at its end. A window lasts at least as long as spending the largest block of capture
// that came at once, so that it sees a block spent before the next one comes: until then what is
// left waiting is the rest of the block, not a surplus.
constexpr size_t kCaptureFrames = 100;
constexpr size_t kMarginDivisor = 4;
// The first window is shorter: capture that piled up while the speaker was slow to start asking
// would otherwise be heard late for its first two seconds.
constexpr size_t kFirstWindowFrames = 25;

uint32_t PlaybackFrames() {
    static const uint32_t frames = [] {
        const char* text = getenv("VOICEKIT_PULSE_PLAYBACK_FRAMES");
        char* end = nullptr;
        const unsigned long value = text ? strtoul(text, &end, 10) : 0;
        const bool valid = text && *text && end && *end == '\0' && value >= kFewestPlaybackFrames &&
                           value <= kMostPlaybackFrames;
        return valid ? static_cast<uint32_t>(value) : kPlaybackFrames;
    }();
    return frames;
}

struct NamedDevice {
    DeviceInfo info;
    std::string sink;    // empty: none, or the server's default for the default device
    std::string source;
};

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* loop) const {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

// One PulseAudio connection with a record stream and a playback stream, run by one thread. Capture
// is handed over as it comes (see kPromptFrames), and playback is made as the playback stream asks
// for it: neither waits for the other. Without a playback stream, capture is handed over as it comes.
class PulseStream : public AudioStream {
public:
    PulseStream(const NamedDevice* input, const NamedDevice* output, const StreamConfig& config,
                AudioStreamCallback& callback)
        : m_callback(callback),
          m_frameSamples(static_cast<size_t>(config.framesPerBuffer)),
          m_frameBytes(m_frameSamples * sizeof(int16_t)),
          m_spec{PA_SAMPLE_S16NE, static_cast<uint32_t>(config.sampleRate), 1},
          m_hasInput(input != nullptr),
          m_hasOutput(output != nullptr),
          m_source(input ? input->source : std::string()),
          m_sink(output ? output->sink : std::string()) {
        m_loop.reset(pa_threaded_mainloop_new());
        if (!m_loop) throw DeviceError("PulseAudio main loop");
        pa_threaded_mainloop_set_name(m_loop.get(), "vk-pulse");
        // Room for all that is kept, so the audio thread does not allocate.
        m_captured.reserve(kCaptureFrames * m_frameSamples);
        m_zeros.assign(m_frameSamples, 0);
        m_unheard.assign(m_frameSamples, 0);
        Lock lock(m_loop.get());
        if (pa_threaded_mainloop_start(m_loop.get()) < 0) throw DeviceError("PulseAudio main loop");
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop.get());
        pa_time_event* deadline = nullptr;
        try {
            if (!NewContext()) Fail("connect");
            deadline = pa_context_rttime_new(m_context, pa_rtclock_now() + kConnectTimeoutUs,
                                             &PulseStream::OnDeadline, this);
            WaitUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                      [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); }, "connect");
            if (!OpenStreams(true)) Fail("open sound device");
            WaitUntil([this] { return StreamsReady(); }, [this] { return Broken(); }, "open sound device");
        } catch (...) {
            if (deadline) api->time_free(deadline);
            Release();
            throw;
        }
        api->time_free(deadline);
        m_established = true;
        // The context's first state change ran on the loop's thread, which runs both directions.
        detail::RaiseAudioThreadPriority(m_loopThread);
    }

    ~PulseStream() override {
        Lock lock(m_loop.get());
        if (m_tick) pa_threaded_mainloop_get_api(m_loop.get())->time_free(m_tick);
        Release();
    }

    void Start() override {
        Lock lock(m_loop.get());
        m_running = true;
        Resume();
    }
    void Stop() override {
        Lock lock(m_loop.get());
        m_running = false;
        Cork(true);
    }

private:
    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    [[noreturn]] void Fail(const char* what) {
        std::string reason = m_timedOut   ? "no answer in time"
                             : m_context ? pa_strerror(pa_context_errno(m_context))
                                         : "out of memory";
        throw DeviceError(std::string("PulseAudio ") + what + ": " + reason);
    }

    // Waits, with the loop locked, until done() or failed() or the connection's deadline.
    template <typename Done, typename Failed>
    void WaitUntil(Done done, Failed failed, const char* what) {
        while (!done()) {
            if (failed() || m_timedOut) Fail(what);
            pa_threaded_mainloop_wait(m_loop.get());
        }
    }

    // Makes a context and starts connecting it; false when it could not even start.
    bool NewContext() {
        // Audio goes through the socket rather than shared memory: at one frame each way per 20 ms
        // the copies cost nothing, while each shared block the server is done with would cost a
        // release message, and so a wake-up of this thread, per frame.
        std::unique_ptr<pa_proplist, void (*)(pa_proplist*)> properties(pa_proplist_new(), pa_proplist_free);
        if (!properties || pa_proplist_sets(properties.get(), PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes") < 0)
            return false;
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop.get()), "voice", properties.get());
        if (!m_context) return false;
        pa_context_set_state_callback(m_context, &PulseStream::Notify, this);
        return pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    // Makes the streams on the ready context and starts connecting them; false when one could not
    // even start.
    bool OpenStreams(bool corked) {
        m_streamsOpened = true;
        const uint32_t frame = static_cast<uint32_t>(m_frameBytes);
        if (m_hasOutput) {
            pa_buffer_attr attributes{static_cast<uint32_t>(-1), PlaybackFrames() * frame, kPrebufferFrames * frame,
                                      frame, static_cast<uint32_t>(-1)};
            m_playback = Connect(false, m_sink, attributes, corked);
            if (!m_playback) return false;
            pa_stream_set_write_callback(m_playback, &PulseStream::OnWrite, this);
        }
        if (m_hasInput) {
            // The server gives the device half of this as its latency: a frame, so that it hands
            // over about a frame per wake-up rather than half of one.
            pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                      static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 2 * frame};
            m_record = Connect(true, m_source, attributes, corked);
            if (!m_record) return false;
            pa_stream_set_read_callback(m_record, &PulseStream::OnRead, this);
        }
        return true;
    }

    pa_stream* Connect(bool record, const std::string& device, const pa_buffer_attr& attributes, bool corked) {
        pa_stream* stream = pa_stream_new(m_context, record ? "voice capture" : "voice playback", &m_spec, nullptr);
        if (!stream) return nullptr;
        (record ? m_record : m_playback) = stream;
        pa_stream_set_state_callback(stream, &PulseStream::Notify, this);
        const char* name = device.empty() ? nullptr : device.c_str();
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
        const int result = record ? pa_stream_connect_record(stream, name, &attributes, flags)
                                  : pa_stream_connect_playback(stream, name, &attributes, flags, nullptr, nullptr);
        return result < 0 ? nullptr : stream;
    }

    bool StreamsReady() const {
        for (pa_stream* stream : {m_playback, m_record})
            if (stream && pa_stream_get_state(stream) != PA_STREAM_READY) return false;
        return true;
    }
    bool Broken() const {
        if (!m_context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) return true;
        for (pa_stream* stream : {m_playback, m_record})
            if (stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return true;
        return false;
    }

    // With the loop locked: capture starts afresh, and the streams run if the stream was started.
    void Resume() {
        m_captured.clear();
        m_capturedFrom = 0;
        m_lowestKept = SIZE_MAX;
        m_largestBlock = 0;
        m_cameSinceHandOver = 0;
        m_handedOver = 0;
        m_window = kFirstWindowFrames;
        m_owed = 0;
        m_flowing = false;
        if (!m_running) return;
        Cork(false);
        // The server asks for its first buffer as the stream opens, before this could answer.
        if (m_playback && pa_stream_get_state(m_playback) == PA_STREAM_READY) Answer();
    }

    // The connection's state changed, on the loop's thread. A server that went away, or a stream
    // it failed, is told and then reconnected with growing pauses; once both streams are ready on
    // a new connection, the stream goes on where it was.
    void Watch() {
        if (!m_established) return;
        if (Broken()) {
            if (!m_lost) {
                m_lost = true;
                m_retryPause = detail::kFirstRetry;
                m_callback.OnDevicesLost();
                ArmTick();
            }
            if (m_retryAt == 0) {
                m_retryAt = pa_rtclock_now() + Usec(m_retryPause);
                m_retryPause = detail::NextRetry(m_retryPause);
            }
            return;
        }
        if (!m_lost) return;
        if (!m_streamsOpened && pa_context_get_state(m_context) == PA_CONTEXT_READY) {
            if (!OpenStreams(!m_running)) m_retryAt = pa_rtclock_now();
        } else if (m_streamsOpened && StreamsReady()) {
            m_lost = false;
            m_retryAt = 0;
            Resume();
        }
    }

    void ArmTick() {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop.get());
        timeval due{};
        pa_timeval_add(pa_gettimeofday(&due), Usec(detail::kLostFrame));
        if (m_tick)
            api->time_restart(m_tick, &due);
        else
            m_tick = api->time_new(api, &due, &PulseStream::OnTick, this);
    }

    // While the server is away, every 20 ms: the far end is still sent a frame (silence) and the
    // speaker's frames are still taken, so the call goes on, and a reconnection is tried when due.
    void Tick() {
        if (!m_lost) return;
        if (m_running) {
            HandOverSilence(m_frameSamples);
            m_callback.OnPlayback(m_unheard.data(), m_frameSamples);
        }
        if (m_retryAt != 0 && pa_rtclock_now() >= m_retryAt) {
            m_retryAt = 0;
            Release();
            if (!NewContext()) Watch();
        }
        ArmTick();
    }

    // With the loop locked.
    void Cork(bool cork) {
        for (pa_stream* stream : {m_playback, m_record}) {
            if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) continue;
            if (cork && stream == m_playback) {
                if (pa_operation* flush = pa_stream_flush(stream, nullptr, nullptr)) pa_operation_unref(flush);
            }
            if (pa_operation* operation = pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr))
                pa_operation_unref(operation);
        }
    }

    void Release() {
        m_streamsOpened = false;
        for (pa_stream** stream : {&m_record, &m_playback}) {
            if (!*stream) continue;
            pa_stream_set_state_callback(*stream, nullptr, nullptr);
            pa_stream_set_read_callback(*stream, nullptr, nullptr);
            pa_stream_set_write_callback(*stream, nullptr, nullptr);
            pa_stream_disconnect(*stream);
            pa_stream_unref(*stream);
            *stream = nullptr;
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }

    // Answers the server's request for playback, less the frame kept unwritten: capture still waiting
    // is handed over for its worth, then the speaker's frames are written.
    void Answer() {
        const size_t writable = pa_stream_writable_size(m_playback);
        size_t bytes = writable > m_frameBytes ? writable - m_frameBytes : 0;
        const size_t asked = bytes / sizeof(int16_t);
        m_owed += static_cast<std::ptrdiff_t>(asked);
        HandOver(asked);
        const auto most = static_cast<std::ptrdiff_t>(kOwedFrames * m_frameSamples);
        if (m_owed > most) {
            // Capture that did not come in time counts as silence, as a hole in the recording does.
            // What comes late is sent too, and the far end's jitter buffer takes the excess out; a
            // block of it waits, and what stays waiting is trimmed with the window's surplus.
            if (m_flowing) {
                HandOverSilence(static_cast<size_t>(m_owed - most));
                m_callback.OnCaptureSlip(-(m_owed - most));
                m_lowestKept = 0;
            }
            m_owed = most;
        }
        while (bytes >= sizeof(int16_t)) {
            void* buffer = nullptr;
            size_t size = std::min(bytes, m_frameBytes);
            if (pa_stream_begin_write(m_playback, &buffer, &size) < 0 || !buffer) return;
            size = std::min(size, std::min(bytes, m_frameBytes)) / sizeof(int16_t) * sizeof(int16_t);
            if (size == 0) {
                pa_stream_cancel_write(m_playback);
                return;
            }
            m_callback.OnPlayback(static_cast<int16_t*>(buffer), size / sizeof(int16_t));
            pa_stream_write(m_playback, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= size;
        }
    }

    // Hands over up to `most` of the capture kept.
    void HandOver(size_t most) {
        const size_t handed = std::min(most, Kept());
        if (handed == 0) return;
        m_callback.OnCapture(m_captured.data() + m_capturedFrom, handed);
        m_capturedFrom += handed;
        m_owed = std::max(m_owed - static_cast<std::ptrdiff_t>(handed),
                          -static_cast<std::ptrdiff_t>(kOwedFrames * m_frameSamples));
        m_flowing = true;
        m_lowestKept = std::min(m_lowestKept, Kept());
        m_largestBlock = std::max(m_largestBlock, m_cameSinceHandOver);
        m_cameSinceHandOver = 0;
        m_handedOver += handed;
        if (m_handedOver >= std::max(m_window * m_frameSamples, m_largestBlock + m_frameSamples)) {
            const size_t margin = m_frameSamples / kMarginDivisor;
            if (m_lowestKept > margin) {
                m_capturedFrom += m_lowestKept - margin;
                m_callback.OnCaptureSlip(static_cast<std::ptrdiff_t>(m_lowestKept - margin));
            }
            m_lowestKept = SIZE_MAX;
            m_largestBlock = 0;
            m_handedOver = 0;
            m_window = kCaptureFrames;
        }
        if (m_capturedFrom == m_captured.size()) m_captured.clear(), m_capturedFrom = 0;
    }

    void HandOverSilence(size_t count) {
        for (size_t step = 0; count > 0; count -= step) {
            step = std::min(count, m_zeros.size());
            m_callback.OnCapture(m_zeros.data(), step);
        }
    }

    // Capture not yet handed over.
    size_t Kept() const { return m_captured.size() - m_capturedFrom; }

    // Keeps capture for the speaker's next request, the newest kCaptureFrames of it.
    void Keep(const int16_t* samples, size_t count) {
        const size_t limit = kCaptureFrames * m_frameSamples;
        size_t skipped = 0;
        if (count > limit) {
            if (samples) samples += count - limit;
            skipped = count - limit;
            count = limit;
        }
        m_cameSinceHandOver = std::min(m_cameSinceHandOver + count, limit);
        const size_t beyond = Kept() + count > limit ? Kept() + count - limit : 0;
        skipped += beyond;
        if (skipped > 0) m_callback.OnCaptureSlip(static_cast<std::ptrdiff_t>(skipped));
        const size_t drop = m_capturedFrom + beyond;
        m_captured.erase(m_captured.begin(), m_captured.begin() + static_cast<std::ptrdiff_t>(drop));
        m_capturedFrom = 0;
        if (samples)
            m_captured.insert(m_captured.end(), samples, samples + count);
        else
            m_captured.insert(m_captured.end(), count, 0);
    }

    static void Notify(pa_context*, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        self->m_loopThread = detail::CurrentThreadId();
        pa_threaded_mainloop_signal(self->m_loop.get(), 0);
        self->Watch();
    }
    static void Notify(pa_stream*, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        pa_threaded_mainloop_signal(self->m_loop.get(), 0);
        self->Watch();
    }
    static void OnTick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseStream*>(self)->Tick();
    }
    static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseStream*>(self)->m_timedOut = true;
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->m_loop.get(), 0);
    }

    static void OnRead(pa_stream* stream, size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const void* samples = nullptr;
        size_t bytes = 0;
        while (pa_stream_peek(stream, &samples, &bytes) == 0 && bytes > 0) {
            const size_t count = bytes / sizeof(int16_t);
            // A hole in the recording (no samples) counts as silence of its length, which keeps
            // both directions in time.
            if (self->m_playback) {
                self->Keep(static_cast<const int16_t*>(samples), count);
                if (self->Kept() <= kPromptFrames * self->m_frameSamples) self->HandOver(self->Kept());
            } else if (samples) {
                self->m_callback.OnCapture(static_cast<const int16_t*>(samples), count);
            } else {
                self->HandOverSilence(count);
            }
            pa_stream_drop(stream);
        }
    }

    static void OnWrite(pa_stream*, size_t, void* data) {
        static_cast<PulseStream*>(data)->Answer();
    }

    AudioStreamCallback& m_callback;
    const size_t m_frameSamples;
    const size_t m_frameBytes;
    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> m_loop;
    pa_context* m_context = nullptr;
    pa_stream* m_record = nullptr;
    pa_stream* m_playback = nullptr;
    const pa_sample_spec m_spec;
    const bool m_hasInput;
    const bool m_hasOutput;
    const std::string m_source;  // empty: the server's default
    const std::string m_sink;
    bool m_timedOut = false;
    pid_t m_loopThread = 0;
    bool m_running = false;
    // Connected once; from then on a lost connection is made again (m_lost until the streams are
    // ready), the next try due at m_retryAt (0: none due).
    bool m_established = false;
    bool m_streamsOpened = false;
    bool m_lost = false;
    pa_usec_t m_retryAt = 0;
    std::chrono::microseconds m_retryPause = detail::kFirstRetry;
    pa_time_event* m_tick = nullptr;
    std::vector<int16_t> m_unheard;  // the speaker's frames while the server is away
    // Capture not yet handed over: m_captured from m_capturedFrom on.
    std::vector<int16_t> m_captured;
    size_t m_capturedFrom = 0;
    // The least capture left waiting after a hand-over in this window, what the window handed over,
    // and its length in frames.
    size_t m_lowestKept = SIZE_MAX;
    size_t m_handedOver = 0;
    // Capture that came since the latest hand-over, and the most that came between two in this window.
    size_t m_cameSinceHandOver = 0;
    size_t m_largestBlock = 0;
    size_t m_window = kCaptureFrames;
    // What the speaker's requests took beyond the capture handed over (below 0: capture ahead).
    std::ptrdiff_t m_owed = 0;
    // Capture has been handed over: from then on what does not come in time counts as silence.
    bool m_flowing = false;
    std::vector<int16_t> m_zeros;  // a frame of silence, for holes and capture that is missing
};

class PulseBackend : public AudioBackend {
public:
    void Initialize() override {
        m_devices.clear();
        std::vector<SoundDeviceName> names = AssignSoundDeviceNames(ListPulseDevices(), AlsaPcmNames());
        if (names.empty()) return;
        m_devices.push_back(NamedDevice{DeviceInfo{kDefaultDevice, 1, 1}, {}, {}});
        for (const SoundDeviceName& name : names)
            m_devices.push_back(NamedDevice{
                DeviceInfo{name.displayName, name.source.empty() ? 0 : 1, name.sink.empty() ? 0 : 1}, name.sink,
                name.source});
    }
    void Terminate() override { m_devices.clear(); }
    int DeviceCount() const override { return static_cast<int>(m_devices.size()); }
    int DefaultInputDevice() const override { return m_devices.empty() ? -1 : 0; }
    int DefaultOutputDevice() const override { return m_devices.empty() ? -1 : 0; }
    DeviceInfo Device(int index) const override { return At(index).info; }
    // PulseAudio converts to the hardware's rate in its own process.
    int PreferredSampleRate() const override { return kMixRate; }
    std::unique_ptr<AudioStream> OpenStream(const StreamConfig& config, AudioStreamCallback& callback) override {
        const NamedDevice* input = config.inputDevice >= 0 ? &At(config.inputDevice) : nullptr;
        const NamedDevice* output = config.outputDevice >= 0 ? &At(config.outputDevice) : nullptr;
        if (input && input->info.maxInputChannels <= 0) throw DeviceError("device has no input");
        if (output && output->info.maxOutputChannels <= 0) throw DeviceError("device has no output");
        return std::make_unique<PulseStream>(input, output, config, callback);
    }

private:
    const NamedDevice& At(int index) const {
        if (index < 0 || index >= DeviceCount()) throw ArgumentError("no such device index");
        return m_devices[static_cast<size_t>(index)];
    }

    std::vector<NamedDevice> m_devices;
};

}  // namespace

std::unique_ptr<AudioBackend> MakePulseBackend() {
    return std::make_unique<PulseBackend>();
}

}  // namespace voicekit
