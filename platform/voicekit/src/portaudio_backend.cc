#include "platform/voicekit/src/portaudio_backend.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/voicekit/error.h"
#include "platform/voicekit/sound_device_names.h"
#include "platform/voicekit/src/lost_server.h"
#include "platform/voicekit/src/thread_priority.h"
#include "platform/voicekit/types.h"

namespace voicekit {

namespace {

// About 40 ms per direction through PulseAudio.
constexpr double kSuggestedLatency = 0.04;
// How long a start waits for each direction's first callback, to raise its thread's priority.
constexpr auto kFirstCallbackWait = std::chrono::seconds(1);

// ALSA reports every PCM it cannot open while PortAudio probes the device list; those are expected.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void Check(PaError error, const char* what) {
    if (error != paNoError) throw DeviceError(std::string(what) + ": " + Pa_GetErrorText(error));
}

struct PaStreamCloser {
    void operator()(PaStream* stream) const { Pa_CloseStream(stream); }
};
using StreamHandle = std::unique_ptr<PaStream, PaStreamCloser>;

// Capture and playback run as two PortAudio streams: a duplex stream across two ALSA PulseAudio
// PCMs stalls, while two one-way streams keep time.
//
// A watch thread sleeps while the streams run, looking once a second whether their callbacks still
// come, and is woken at once when PortAudio ends a stream by itself. A stream that ended or went
// quiet (the sound server went away) is told as devices lost; the watch then closes the streams,
// keeps the call going and opens the devices again as lost_server.h has it.
class PortAudioStream : public AudioStream {
public:
    PortAudioStream(PaDeviceIndex input, PaDeviceIndex output, const StreamConfig& config,
                    AudioStreamCallback& callback)
        : m_callback(callback), m_inputDevice(input), m_outputDevice(output), m_config(config) {
        m_silence.assign(static_cast<size_t>(config.framesPerBuffer), 0);
        m_unheard.assign(static_cast<size_t>(config.framesPerBuffer), 0);
        OpenBoth();
        m_watch = std::thread([this] { Watch(); });
    }
    ~PortAudioStream() override {
        Stop();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        m_watch.join();
    }

    void Start() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running) return;
        if (!m_lost) StartBoth();
        m_running = true;
        m_lastCallback = Now();
        m_wake.notify_all();
    }
    void Stop() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        if (!m_lost) StopBoth();
        m_running = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static int64_t Now() { return Clock::now().time_since_epoch().count(); }

    // One direction: the other device is paNoDevice.
    StreamHandle Open(PaDeviceIndex input, PaDeviceIndex output, PaStreamCallback* function) {
        PaStreamParameters in{input, 1, paInt16, kSuggestedLatency, nullptr};
        PaStreamParameters out{output, 1, paInt16, kSuggestedLatency, nullptr};
        PaStream* stream = nullptr;
        Check(Pa_OpenStream(&stream, input != paNoDevice ? &in : nullptr,
                            output != paNoDevice ? &out : nullptr, m_config.sampleRate,
                            static_cast<unsigned long>(m_config.framesPerBuffer), paNoFlag, function, this),
              "open sound device");
        StreamHandle handle(stream);
        Pa_SetStreamFinishedCallback(stream, &PortAudioStream::OnFinished);
        return handle;
    }
    void OpenBoth() {
        if (m_outputDevice != paNoDevice) m_output = Open(paNoDevice, m_outputDevice, &PortAudioStream::OnPlayback);
        if (m_inputDevice != paNoDevice) m_input = Open(m_inputDevice, paNoDevice, &PortAudioStream::OnCapture);
    }
    void CloseBoth() {
        m_input.reset();
        m_output.reset();
    }

    // With m_mutex held.
    void StartBoth() {
        m_finished = false;
        if (m_output) Check(Pa_StartStream(m_output.get()), "start playback");
        if (m_input) {
            PaError error = Pa_StartStream(m_input.get());
            if (error != paNoError) {
                if (m_output) Pa_StopStream(m_output.get());
                Check(error, "start capture");
            }
        }
        RaisePriorities();
    }
    void StopBoth() {
        // A stream the server took away may never finish its buffer: it is aborted, not drained.
        for (PaStream* stream : {m_input.get(), m_output.get()})
            if (stream && !Pa_IsStreamStopped(stream)) (m_lost ? Pa_AbortStream : Pa_StopStream)(stream);
        // A start makes new threads.
        m_outputThread = 0;
        m_inputThread = 0;
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::chrono::microseconds retryPause = detail::kFirstRetry;
        auto retryAt = Clock::now();
        auto tickAt = Clock::now();
        while (!m_closing) {
            if (!m_lost && !m_running) {
                m_wake.wait(lock, [this] { return m_closing || m_running; });
                continue;
            }
            if (!m_lost) {
                m_wake.wait_for(lock, kQuietLimit, [this] { return m_closing || !m_running || m_finished.load(); });
                if (m_closing || !m_running) continue;
                const bool quiet = Now() - m_lastCallback.load() >
                                   std::chrono::duration_cast<Clock::duration>(kQuietLimit).count();
                if (!m_finished && !quiet) continue;
                m_lost = true;
                StopBoth();
                CloseBoth();
                m_callback.OnDevicesLost();
                retryPause = detail::kFirstRetry;
                retryAt = Clock::now() + retryPause;
                tickAt = Clock::now() + detail::kLostFrame;
                continue;
            }
            // Lost: a running call goes on in silence, and the devices are tried again when due.
            m_wake.wait_until(lock, m_running ? std::min(tickAt, retryAt) : retryAt, [this] { return m_closing; });
            if (m_closing) break;
            const auto now = Clock::now();
            if (m_running && now >= tickAt) {
                m_callback.OnCapture(m_silence.data(), m_silence.size());
                m_callback.OnPlayback(m_unheard.data(), m_unheard.size());
                tickAt = std::max(tickAt + detail::kLostFrame, now - detail::kLostFrame);
            } else if (!m_running) {
                tickAt = now + detail::kLostFrame;
            }
            if (now < retryAt) continue;
            try {
                OpenBoth();
                m_lost = false;
                if (m_running) StartBoth();
                m_lastCallback = Now();
            } catch (const std::exception&) {
                m_lost = true;
                CloseBoth();
                retryPause = detail::NextRetry(retryPause);
                retryAt = Clock::now() + retryPause;
            }
        }
    }

    // PortAudio makes each direction's thread as it starts: the first callback on it tells its id.
    // With m_mutex held; the callbacks never take it.
    void RaisePriorities() {
        std::vector<pid_t> threads;
        {
            std::unique_lock<std::mutex> lock(m_threadsMutex);
            for (std::atomic<pid_t>* thread : {&m_outputThread, &m_inputThread}) {
                if (thread == &m_outputThread ? !m_output : !m_input) continue;
                if (m_threadsKnown.wait_for(lock, kFirstCallbackWait, [thread] { return thread->load() != 0; }))
                    threads.push_back(thread->load());
            }
        }
        for (pid_t thread : threads) detail::RaiseAudioThreadPriority(thread);
    }
    void NoteThread(std::atomic<pid_t>& thread) {
        m_lastCallback.store(Now(), std::memory_order_relaxed);
        if (thread.load(std::memory_order_relaxed) != 0) return;
        {
            std::lock_guard<std::mutex> lock(m_threadsMutex);
            thread = detail::CurrentThreadId();
        }
        m_threadsKnown.notify_all();
    }

    static int OnCapture(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                         PaStreamCallbackFlags, void* data) {
        auto* self = static_cast<PortAudioStream*>(data);
        self->NoteThread(self->m_inputThread);
        if (input) self->m_callback.OnCapture(static_cast<const int16_t*>(input), frames);
        return paContinue;
    }
    static int OnPlayback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                          PaStreamCallbackFlags, void* data) {
        auto* self = static_cast<PortAudioStream*>(data);
        self->NoteThread(self->m_outputThread);
        self->m_callback.OnPlayback(static_cast<int16_t*>(output), frames);
        return paContinue;
    }
    // A stream ended by itself, or was stopped: only the first matters while running.
    static void OnFinished(void* data) {
        auto* self = static_cast<PortAudioStream*>(data);
        self->m_finished = true;
        self->m_wake.notify_all();
    }

    static constexpr auto kQuietLimit = std::chrono::seconds(1);

    AudioStreamCallback& m_callback;
    const PaDeviceIndex m_inputDevice;
    const PaDeviceIndex m_outputDevice;
    const StreamConfig m_config;
    std::vector<int16_t> m_silence;
    std::vector<int16_t> m_unheard;
    // The streams and the states below are the owner's and the watch's, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    StreamHandle m_output;
    StreamHandle m_input;
    bool m_running = false;
    bool m_lost = false;
    bool m_closing = false;
    std::atomic<bool> m_finished{false};
    std::atomic<int64_t> m_lastCallback{0};
    std::mutex m_threadsMutex;
    std::condition_variable m_threadsKnown;
    std::atomic<pid_t> m_outputThread{0};
    std::atomic<pid_t> m_inputThread{0};
    std::thread m_watch;  // last: joined before the rest goes
};

class PortAudioBackend : public AudioBackend {
public:
    ~PortAudioBackend() override { Terminate(); }

    void Initialize() override {
        if (m_initialized) Terminate();
        PublishSoundDeviceNames();
        snd_lib_error_set_handler(IgnoreAlsaError);
        Check(Pa_Initialize(), "initialise PortAudio");
        m_initialized = true;
        m_devices.clear();
        m_defaultInput = m_defaultOutput = -1;
        PaHostApiIndex alsa = Pa_HostApiTypeIdToHostApiIndex(paALSA);
        const PaHostApiInfo* api = alsa >= 0 ? Pa_GetHostApiInfo(alsa) : nullptr;
        if (!api) return;
        for (int i = 0; i < api->deviceCount; ++i) {
            PaDeviceIndex device = Pa_HostApiDeviceIndexToDeviceIndex(alsa, i);
            if (device < 0) continue;
            if (device == api->defaultInputDevice) m_defaultInput = static_cast<int>(m_devices.size());
            if (device == api->defaultOutputDevice) m_defaultOutput = static_cast<int>(m_devices.size());
            m_devices.push_back(device);
        }
    }
    void Terminate() override {
        if (!m_initialized) return;
        Pa_Terminate();
        m_initialized = false;
        m_devices.clear();
        m_defaultInput = m_defaultOutput = -1;
    }
    int DeviceCount() const override { return static_cast<int>(m_devices.size()); }
    int DefaultInputDevice() const override { return m_defaultInput; }
    int DefaultOutputDevice() const override { return m_defaultOutput; }
    DeviceInfo Device(int index) const override {
        const PaDeviceInfo* info = Info(index);
        return DeviceInfo{info->name ? info->name : "", info->maxInputChannels, info->maxOutputChannels};
    }
    // The devices are opened at the conversations' wide-band rate: PulseAudio converts to the
    // hardware's rate in its own process, and the narrow-band step left here is a cheap one.
    int PreferredSampleRate() const override { return kMixRate; }
    std::unique_ptr<AudioStream> OpenStream(const StreamConfig& config, AudioStreamCallback& callback) override {
        if (!m_initialized) throw StateError("audio layer is not initialised");
        PaDeviceIndex input = paNoDevice, output = paNoDevice;
        if (config.inputDevice >= 0) {
            if (Info(config.inputDevice)->maxInputChannels <= 0) throw DeviceError("device has no input");
            input = m_devices[static_cast<size_t>(config.inputDevice)];
        }
        if (config.outputDevice >= 0) {
            if (Info(config.outputDevice)->maxOutputChannels <= 0) throw DeviceError("device has no output");
            output = m_devices[static_cast<size_t>(config.outputDevice)];
        }
        return std::make_unique<PortAudioStream>(input, output, config, callback);
    }

private:
    const PaDeviceInfo* Info(int index) const {
        if (!m_initialized) throw StateError("audio layer is not initialised");
        if (index < 0 || index >= DeviceCount()) throw ArgumentError("no such device index");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(m_devices[static_cast<size_t>(index)]);
        if (!info) throw DeviceError("device vanished");
        return info;
    }

    bool m_initialized = false;
    std::vector<PaDeviceIndex> m_devices;
    int m_defaultInput = -1;
    int m_defaultOutput = -1;
};

}  // namespace

std::unique_ptr<AudioBackend> MakePortAudioBackend() {
    return std::make_unique<PortAudioBackend>();
}

}  // namespace voicekit
