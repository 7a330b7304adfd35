#pragma once
// The plug-in point for sound-device input and output. A backend lists devices and opens one
// stream that captures from an input device and plays to an output device. Backends register by
// name in the AudioBackendRegistry; the rest of the layer never names a concrete backend.
//
// Threads: the backend calls AudioStreamCallback from its audio thread(s). Both callbacks of this
// layer process and mix their frames there and then, as a voice engine's audio thread does: they
// may take locks that other threads hold only for a few microseconds (and each other's, for as long
// as a frame's processing), and allocate only when settings change.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace voicekit {

struct DeviceInfo {
    std::string name;
    int maxInputChannels = 0;
    int maxOutputChannels = 0;
};

struct StreamConfig {
    int inputDevice = -1;
    int outputDevice = -1;
    int sampleRate = 48000;
    int framesPerBuffer = 960;  // 20 ms at 48 kHz
};

// Mono 16-bit samples at the stream's rate. All three are called on the backend's audio
// thread(s); a capture callback returns once the captured audio has been processed.
class AudioStreamCallback {
public:
    virtual ~AudioStreamCallback() = default;
    virtual void OnCapture(const int16_t* samples, size_t count) noexcept = 0;
    virtual void OnPlayback(int16_t* samples, size_t count) noexcept = 0;
    // Capture handed over from now on was recorded this many samples later than its count says
    // (below 0: earlier): the backend skipped capture, or handed silence in place of capture that
    // is still to come and will follow it.
    virtual void OnCaptureSlip(std::ptrdiff_t samples) noexcept = 0;
    // The sound server or a device went away mid-stream. The backend keeps calling the other
    // callbacks (silence for capture) and reconnects by itself when it can.
    virtual void OnDevicesLost() noexcept = 0;
};

class AudioStream {
public:
    virtual ~AudioStream() = default;  // stops the stream
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Reads the system's current device list; Terminate releases the layer underneath.
    virtual void Initialize() = 0;
    virtual void Terminate() = 0;
    virtual int DeviceCount() const = 0;
    // Below 0 when there is no such device.
    virtual int DefaultInputDevice() const = 0;
    virtual int DefaultOutputDevice() const = 0;
    virtual DeviceInfo Device(int index) const = 0;
    // The rate streams should be opened at.
    virtual int PreferredSampleRate() const = 0;
    virtual std::unique_ptr<AudioStream> OpenStream(const StreamConfig& config,
                                                    AudioStreamCallback& callback) = 0;
};

using AudioBackendFactory = std::function<std::unique_ptr<AudioBackend>()>;

// Process-wide table of backends by name. "pulse", "portaudio" and "virtual" are always present; tests
// add configured virtual backends under names of their own.
class AudioBackendRegistry {
public:
    static AudioBackendRegistry& Instance();

    void Register(const std::string& name, AudioBackendFactory factory);
    void Unregister(const std::string& name);
    bool Has(const std::string& name) const;
    std::vector<std::string> Names() const;
    // Throws ArgumentError for an unknown name.
    std::unique_ptr<AudioBackend> Create(const std::string& name) const;

private:
    AudioBackendRegistry();

    mutable std::mutex m_mutex;
    std::map<std::string, AudioBackendFactory> m_factories;
};

}  // namespace voicekit
