/*
 * Ties one backend audio stream to an AnalogCore. The stream calls Impl's capture and playback
 * callbacks, which cut the device's samples into 20 ms frames through two sample rings and hand
 * each frame to the core under a shared mutex. SoundDeviceChannelGroup forwards to Impl, and
 * AnalogChannel forwards to the AnalogCore it shares with Impl. Start must come before any
 * callback because it sizes the rings and buffers the callbacks use, and Stop and Select stop the
 * stream before replacing anything it uses.
 */
#include "platform/voicekit/sound_device_group.h"

#include <mutex>
#include <utility>

#include "platform/voicekit/engine.h"
#include "platform/voicekit/error.h"
#include "platform/voicekit/src/analog_core.h"
#include "platform/voicekit/src/engine_core.h"
#include "platform/voicekit/src/spsc_ring.h"

namespace voicekit {

namespace {

// Ring capacity in device frames. At 48 kHz, for example, a frame is 960 samples, so each ring
// holds 15 360.
constexpr size_t kRingFrames = 16;

}  // namespace

// The conversation is mixed on the backend's threads, no thread of its own: what the microphone
// says as soon as a 20 ms frame of it is there (the backend decides when it hands capture over),
// what the speaker plays as the speaker asks for it. Each direction runs on its own device's clock
// and waits for nothing of the other. The two halves share the echo canceller's far end and the
// conversation's scratch, so they take turns: a backend may call them from two threads.
class SoundDeviceChannelGroup::Impl : public AudioStreamCallback {
public:
    // Members are initialized in declaration order, so m_engine is set before m_core uses it and
    // m_core before m_main takes it.
    Impl(Engine& engine, EchoMode echoMode)
        : m_engine(engine.Core()),
          m_core(std::make_shared<detail::AnalogCore>(m_engine, echoMode)),
          m_main(m_core),
          m_inputDevice(m_engine->audio.DefaultInputDevice()),
          m_outputDevice(m_engine->audio.DefaultOutputDevice()) {}

    // m_stream is declared before the rings and buffers, so without this Stop those would be
    // destroyed first while the stream could still call back into them.
    ~Impl() override { Stop(); }

    void Start() {
        // A second Start while the stream runs does nothing.
        if (m_stream) return;
        CheckDevice(m_inputDevice, true);
        CheckDevice(m_outputDevice, false);
        m_rate = m_engine->audio.PreferredSampleRate();
        // Device samples per 20 ms; for example, 48 000 Hz / 50 gives 960.
        m_deviceFrame = static_cast<size_t>(m_rate / 50);
        // The rings and buffers are rebuilt on every Start, so no samples left from an earlier run
        // are played or sent.
        m_capture = std::make_unique<detail::SampleRing>(kRingFrames * m_deviceFrame);
        m_playback = std::make_unique<detail::SampleRing>(kRingFrames * m_deviceFrame);
        m_deviceIn.assign(m_deviceFrame, 0);
        m_deviceOut.assign(m_deviceFrame, 0);
        // Done before the stream opens, because no callback can arrive until OpenAndStart.
        m_core->ResetRun();
        OpenAndStart();
        m_engine->log.Writef(LogLevel::Info, LogFacility::Audio, "sound devices started: in %d out %d, %d Hz",
                             m_inputDevice, m_outputDevice, m_rate);
    }

    void Stop() {
        if (!m_stream) return;
        m_stream->Stop();
        m_stream.reset();
        m_engine->log.Write(LogLevel::Info, LogFacility::Audio, "sound devices stopped");
    }

    bool Running() const { return m_stream != nullptr; }

    void Select(int index, bool input) {
        // Checked before assigning, so a refused index leaves the previous device selected.
        CheckDevice(index, input);
        (input ? m_inputDevice : m_outputDevice) = index;
        // If reopening throws, m_stream stays reset and Running reports false.
        if (!m_stream) return;
        m_stream->Stop();
        m_stream.reset();
        OpenAndStart();
    }

    AnalogChannel& Main() { return m_main; }
    int InputDevice() const { return m_inputDevice; }
    int OutputDevice() const { return m_outputDevice; }

    void OnCapture(const int16_t* samples, size_t count) noexcept override {
        m_capture->Write(samples, count);
        // Capture arrives in whatever sizes the backend chooses. Only whole frames go to the core,
        // and a remainder waits in the ring for the next call.
        while (m_capture->Available() >= m_deviceFrame) {
            m_capture->Read(m_deviceIn.data(), m_deviceFrame);
            // The lock is taken per frame, so playback can get in between frames instead of
            // waiting for the whole batch.
            std::lock_guard<std::mutex> lock(m_halves);
            try {
                m_core->Capture(m_deviceIn.data(), m_rate);
            } catch (const std::exception&) {
                // Processing could not be set up (out of memory): this frame is not sent.
            }
        }
    }

    void OnDevicesLost() noexcept override {
        // SetListener takes the same mutex, so the listener cannot be replaced or destroyed while
        // it runs.
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        if (m_listener) m_listener();
    }

    void SetListener(std::function<void()> listener) {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listener = std::move(listener);
    }

    void OnCaptureSlip(std::ptrdiff_t samples) noexcept override {
        std::lock_guard<std::mutex> lock(m_halves);
        // Taken under the same lock as Capture and Play, because both halves share the core's
        // state.
        m_core->SlipCapture(samples, m_rate);
    }

    // Frames are mixed as the speaker asks; what a request leaves of its last frame waits for the next.
    void OnPlayback(int16_t* samples, size_t count) noexcept override {
        // Example at 48 kHz with an empty ring: a request for 512 samples mixes one 960-sample
        // frame, plays 512 and leaves 448. The next request plays those 448 and mixes one more
        // frame for the other 64.
        size_t done = m_playback->Read(samples, count);
        while (done < count) {
            {
                std::lock_guard<std::mutex> lock(m_halves);
                try {
                    m_core->Play(m_deviceOut.data(), m_rate);
                } catch (const std::exception&) {
                    // Processing could not be set up (out of memory): the speaker stays silent.
                    std::fill(m_deviceOut.begin(), m_deviceOut.end(), 0);
                }
            }
            // The ring is always empty when this runs, since the previous Read fell short and so
            // took all it had, so a whole frame fits.
            m_playback->Write(m_deviceOut.data(), m_deviceFrame);
            done += m_playback->Read(samples + done, count - done);
        }
    }

private:
    void CheckDevice(int index, bool input) const {
        if (index < 0) throw DeviceError(std::string("no ") + (input ? "input" : "output") + " device");
        // A device that reports no channels in the wanted direction is refused, and its name goes
        // into the message.
        DeviceInfo info = m_engine->audio.Device(index);
        if ((input ? info.maxInputChannels : info.maxOutputChannels) <= 0)
            throw DeviceError("device has no " + std::string(input ? "input" : "output") + ": " + info.name);
    }

    void OpenAndStart() {
        StreamConfig config{m_inputDevice, m_outputDevice, m_rate, static_cast<int>(m_deviceFrame)};
        // *this receives the callbacks, so Impl must outlive the stream.
        auto stream = m_engine->audio.OpenStream(config, *this);
        stream->Start();
        // Assigned only after Start returns, so if opening or starting throws, m_stream is
        // unchanged and the half-made stream is released.
        m_stream = std::move(stream);
    }

    std::shared_ptr<detail::EngineCore> m_engine;
    std::shared_ptr<detail::AnalogCore> m_core;
    AnalogChannel m_main;
    int m_inputDevice;
    int m_outputDevice;
    int m_rate = 0;
    size_t m_deviceFrame = 0;

    std::unique_ptr<AudioStream> m_stream;
    // Serializes Capture, SlipCapture and Play on the core, which a backend may call from
    // different threads.
    std::mutex m_halves;
    std::unique_ptr<detail::SampleRing> m_capture;
    std::unique_ptr<detail::SampleRing> m_playback;
    std::vector<int16_t> m_deviceIn;
    std::vector<int16_t> m_deviceOut;
    std::mutex m_listenerMutex;
    std::function<void()> m_listener;
};

AnalogChannel::AnalogChannel(std::shared_ptr<detail::AnalogCore> core) : AudioChannel(std::move(core)) {}

detail::AnalogCore& AnalogChannel::Analog() const {
    return static_cast<detail::AnalogCore&>(*m_core);
}

void AnalogChannel::SetCaptureMute(bool mute) {
    Analog().SetCaptureMute(mute);
}

bool AnalogChannel::IsCaptureMuted() const {
    return Analog().CaptureMuted();
}

void AnalogChannel::SetCaptureGain(double db) {
    Analog().SetCaptureGain(db);
}

void AnalogChannel::SetPlaybackGain(double db) {
    Analog().SetPlaybackGain(db);
}

void AnalogChannel::SetEchoMode(EchoMode mode, const AcousticEchoCancellerConfig* config) {
    Analog().SetEchoMode(mode);
    // The mode is set first. A null config here keeps the current settings, unlike
    // SetEchoCancellerConfig(nullptr).
    if (config) SetEchoCancellerConfig(config);
}

EchoMode AnalogChannel::GetEchoMode() const {
    return Analog().GetEchoMode();
}

void AnalogChannel::SetEchoCancellerConfig(const AcousticEchoCancellerConfig* config) {
    // Null restores comfort noise off, the core's default mode and a gain of 0.
    if (config)
        Analog().SetEchoConfig(config->ComfortNoise(), config->Mode(), config->Gain());
    else
        Analog().SetEchoConfig(false, detail::kDefaultEchoMode, 0);
}

SoundDeviceChannelGroup::SoundDeviceChannelGroup(Engine& engine, int frameSize, EchoMode echoMode) {
    engine.Core()->CheckStarted("sound-device group");
    // Any frameSize other than kFrameSize throws before Impl is made or any device is touched.
    if (frameSize != kFrameSize) throw ArgumentError("sound-device groups run 160-sample (20 ms) frames");
    m_impl = std::make_unique<Impl>(engine, echoMode);
}

SoundDeviceChannelGroup::~SoundDeviceChannelGroup() = default;

void SoundDeviceChannelGroup::StartStreams() {
    m_impl->Start();
}

void SoundDeviceChannelGroup::StopStreams() {
    m_impl->Stop();
}

bool SoundDeviceChannelGroup::StreamsRunning() const {
    return m_impl->Running();
}

AnalogChannel& SoundDeviceChannelGroup::MainChannel() {
    return m_impl->Main();
}

void SoundDeviceChannelGroup::SelectInputDevice(int index) {
    m_impl->Select(index, true);
}

void SoundDeviceChannelGroup::SelectOutputDevice(int index) {
    m_impl->Select(index, false);
}

int SoundDeviceChannelGroup::InputDevice() const {
    return m_impl->InputDevice();
}

int SoundDeviceChannelGroup::OutputDevice() const {
    return m_impl->OutputDevice();
}

void SoundDeviceChannelGroup::SetDevicesLostListener(std::function<void()> listener) {
    m_impl->SetListener(std::move(listener));
}

}  // namespace voicekit
