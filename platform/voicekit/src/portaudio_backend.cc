#include "platform/voicekit/src/portaudio_backend.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/voicekit/error.h"
#include "platform/voicekit/sound_device_names.h"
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
class PortAudioStream : public AudioStream {
public:
    PortAudioStream(PaDeviceIndex input, PaDeviceIndex output, const StreamConfig& config,
                    AudioStreamCallback& callback)
        : m_callback(callback) {
        if (output != paNoDevice) m_output = Open(paNoDevice, output, config, &PortAudioStream::OnPlayback);
        if (input != paNoDevice) m_input = Open(input, paNoDevice, config, &PortAudioStream::OnCapture);
    }
    ~PortAudioStream() override { Stop(); }

    void Start() override {
        if (m_running) return;
        if (m_output) Check(Pa_StartStream(m_output.get()), "start playback");
        if (m_input) {
            PaError error = Pa_StartStream(m_input.get());
            if (error != paNoError) {
                if (m_output) Pa_StopStream(m_output.get());
                Check(error, "start capture");
            }
        }
        m_running = true;
        RaisePriorities();
    }
    void Stop() override {
        if (!m_running) return;
        if (m_input) Pa_StopStream(m_input.get());
        if (m_output) Pa_StopStream(m_output.get());
        m_running = false;
        // A start makes new threads.
        m_outputThread = 0;
        m_inputThread = 0;
    }

private:
    // One direction: the other device is paNoDevice.
    StreamHandle Open(PaDeviceIndex input, PaDeviceIndex output, const StreamConfig& config,
                      PaStreamCallback* function) {
        PaStreamParameters in{input, 1, paInt16, kSuggestedLatency, nullptr};
        PaStreamParameters out{output, 1, paInt16, kSuggestedLatency, nullptr};
        PaStream* stream = nullptr;
        Check(Pa_OpenStream(&stream, input != paNoDevice ? &in : nullptr,
                            output != paNoDevice ? &out : nullptr, config.sampleRate,
                            static_cast<unsigned long>(config.framesPerBuffer), paNoFlag, function, this),
              "open sound device");
        return StreamHandle(stream);
    }

    // PortAudio makes each direction's thread as it starts: the first callback on it tells its id.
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

    AudioStreamCallback& m_callback;
    StreamHandle m_output;
    StreamHandle m_input;
    bool m_running = false;
    std::mutex m_threadsMutex;
    std::condition_variable m_threadsKnown;
    std::atomic<pid_t> m_outputThread{0};
    std::atomic<pid_t> m_inputThread{0};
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
