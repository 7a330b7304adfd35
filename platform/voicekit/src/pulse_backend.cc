#include "platform/voicekit/src/pulse_backend.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/voicekit/error.h"
#include "platform/voicekit/sound_device_names.h"
#include "platform/voicekit/types.h"

namespace voicekit {

namespace {

// The server's own default sink and source, as ALSA's "default" PCM is for the PortAudio backend.
constexpr char kDefaultDevice[] = "default";
constexpr pa_usec_t kConnectTimeoutUs = 5 * PA_USEC_PER_SEC;
// Playback keeps at most this many frames queued in the server (the device gets 10 ms of them); a
// frame that finds them all queued is dropped, so a late wake-up cannot leave the speaker lagging
// for the rest of the call. Two frames are queued before the stream plays (and again after an
// underrun): with less, capture handed over in two-frame fragments left the speaker starved.
constexpr uint32_t kPlaybackFrames = 6;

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

// One PulseAudio connection with a record stream and a playback stream, run by one thread. The
// captured frame is processed in the record stream's callback and the frame it produced is written
// to the playback stream there and then, so one wake-up of that thread serves both directions.
// Without a record stream, the playback stream asks for its audio itself.
class PulseStream : public AudioStream {
public:
    PulseStream(const NamedDevice* input, const NamedDevice* output, const StreamConfig& config,
                AudioStreamCallback& callback)
        : m_callback(callback), m_frameBytes(static_cast<size_t>(config.framesPerBuffer) * sizeof(int16_t)) {
        m_loop.reset(pa_threaded_mainloop_new());
        if (!m_loop) throw DeviceError("PulseAudio main loop");
        pa_threaded_mainloop_set_name(m_loop.get(), "vk-pulse");
        m_spare.resize(static_cast<size_t>(config.framesPerBuffer));
        Lock lock(m_loop.get());
        if (pa_threaded_mainloop_start(m_loop.get()) < 0) throw DeviceError("PulseAudio main loop");
        // Audio goes through the socket rather than shared memory: at one frame each way per 20 ms
        // the copies cost nothing, while each shared block the server is done with would cost a
        // release message, and so a wake-up of this thread, per frame.
        std::unique_ptr<pa_proplist, void (*)(pa_proplist*)> properties(pa_proplist_new(), pa_proplist_free);
        if (!properties || pa_proplist_sets(properties.get(), PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes") < 0)
            throw DeviceError("PulseAudio context");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop.get()), "voice", properties.get());
        if (!m_context) throw DeviceError("PulseAudio context");
        pa_context_set_state_callback(m_context, &PulseStream::Notify, this);
        pa_time_event* deadline = pa_context_rttime_new(m_context, pa_rtclock_now() + kConnectTimeoutUs,
                                                        &PulseStream::OnDeadline, this);
        try {
            if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Fail("connect");
            WaitUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; },
                      [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)); }, "connect");
            const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<uint32_t>(config.sampleRate), 1};
            const uint32_t frame = static_cast<uint32_t>(m_frameBytes);
            if (output) {
                pa_buffer_attr attributes{static_cast<uint32_t>(-1), kPlaybackFrames * frame, 2 * frame, frame,
                                          static_cast<uint32_t>(-1)};
                m_playback = Connect(spec, false, output->sink, attributes, PA_STREAM_ADJUST_LATENCY);
            }
            if (input) {
                // The server gives the device half of this as its latency: a frame, so that it
                // hands over about a frame per wake-up rather than half of one.
                pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                          static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 2 * frame};
                m_record = Connect(spec, true, input->source, attributes, PA_STREAM_ADJUST_LATENCY);
                pa_stream_set_read_callback(m_record, &PulseStream::OnRead, this);
            } else if (m_playback) {
                pa_stream_set_write_callback(m_playback, &PulseStream::OnWrite, this);
            }
        } catch (...) {
            pa_threaded_mainloop_get_api(m_loop.get())->time_free(deadline);
            Release();
            throw;
        }
        pa_threaded_mainloop_get_api(m_loop.get())->time_free(deadline);
    }

    ~PulseStream() override {
        Lock lock(m_loop.get());
        Release();
    }

    void Start() override {
        Lock lock(m_loop.get());
        m_dropReadyFrame = m_record != nullptr;
        Cork(false);
    }
    void Stop() override {
        Lock lock(m_loop.get());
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
        std::string reason = m_timedOut ? "no answer in time" : pa_strerror(pa_context_errno(m_context));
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

    pa_stream* Connect(const pa_sample_spec& spec, bool record, const std::string& device,
                       const pa_buffer_attr& attributes, pa_stream_flags_t latencyMode) {
        pa_stream* stream = pa_stream_new(m_context, record ? "voice capture" : "voice playback", &spec, nullptr);
        if (!stream) Fail("stream");
        (record ? m_record : m_playback) = stream;
        pa_stream_set_state_callback(stream, &PulseStream::Notify, this);
        const char* name = device.empty() ? nullptr : device.c_str();
        const auto flags = static_cast<pa_stream_flags_t>(latencyMode | PA_STREAM_START_CORKED);
        int result = record ? pa_stream_connect_record(stream, name, &attributes, flags)
                            : pa_stream_connect_playback(stream, name, &attributes, flags, nullptr, nullptr);
        if (result < 0) Fail("open sound device");
        WaitUntil([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                  [stream] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); }, "open sound device");
        return stream;
    }

    // With the loop locked.
    void Cork(bool cork) {
        for (pa_stream* stream : {m_playback, m_record}) {
            if (!stream) continue;
            if (cork && stream == m_playback) {
                if (pa_operation* flush = pa_stream_flush(stream, nullptr, nullptr)) pa_operation_unref(flush);
            }
            if (pa_operation* operation = pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr))
                pa_operation_unref(operation);
        }
    }

    void Release() {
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

    // Writes `bytes` of what the callback has for the speaker; when the server already holds all it
    // should, the audio is taken and dropped.
    void Play(size_t bytes) {
        if (!m_playback || pa_stream_get_state(m_playback) != PA_STREAM_READY) return;
        // The frame a callback keeps ready ahead of the device is only delay when playback is
        // written as it is produced.
        if (m_dropReadyFrame) {
            m_callback.OnPlayback(m_spare.data(), m_spare.size());
            m_dropReadyFrame = false;
        }
        while (bytes >= sizeof(int16_t)) {
            size_t chunk = std::min(bytes, m_frameBytes);
            if (pa_stream_writable_size(m_playback) < chunk) {
                m_callback.OnPlayback(m_spare.data(), chunk / sizeof(int16_t));
            } else {
                void* buffer = nullptr;
                size_t size = chunk;
                if (pa_stream_begin_write(m_playback, &buffer, &size) < 0 || !buffer || size < chunk) return;
                m_callback.OnPlayback(static_cast<int16_t*>(buffer), chunk / sizeof(int16_t));
                pa_stream_write(m_playback, buffer, chunk, nullptr, 0, PA_SEEK_RELATIVE);
            }
            bytes -= chunk;
        }
    }

    static void Notify(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->m_loop.get(), 0);
    }
    static void Notify(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->m_loop.get(), 0);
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
            if (samples) {
                self->m_callback.OnCapture(static_cast<const int16_t*>(samples), count);
            } else {
                // A hole in the recording: silence of its length keeps both directions in time.
                self->m_silence.assign(count, 0);
                self->m_callback.OnCapture(self->m_silence.data(), count);
            }
            pa_stream_drop(stream);
            self->Play(count * sizeof(int16_t));
        }
    }

    static void OnWrite(pa_stream*, size_t bytes, void* data) {
        static_cast<PulseStream*>(data)->Play(bytes);
    }

    AudioStreamCallback& m_callback;
    const size_t m_frameBytes;
    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> m_loop;
    pa_context* m_context = nullptr;
    pa_stream* m_record = nullptr;
    pa_stream* m_playback = nullptr;
    bool m_timedOut = false;
    bool m_dropReadyFrame = false;
    std::vector<int16_t> m_spare;
    std::vector<int16_t> m_silence;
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
