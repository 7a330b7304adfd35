#pragma once
// The audio layer under an engine: the backend's device list. Initialize reads the system's
// current devices; a later Terminate and Initialize read them again. Used from the engine owner's
// thread.
#include <atomic>
#include <memory>
#include <string>

#include "platform/voicekit/audio_backend.h"

namespace voicekit {

class AudioSystem {
public:
    AudioSystem(std::unique_ptr<AudioBackend> backend, std::string backendName);
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    void Initialize();
    // Refused (StateError) while a stream of this audio layer is open.
    void Terminate();
    bool IsInitialized() const { return m_initialized; }

    int DeviceCount() const;
    int DefaultInputDevice() const;   // below 0: none
    int DefaultOutputDevice() const;  // below 0: none
    DeviceInfo Device(int index) const;
    const std::string& BackendName() const { return m_backendName; }

    // For sound-device groups.
    int PreferredSampleRate() const { return m_backend->PreferredSampleRate(); }
    std::unique_ptr<AudioStream> OpenStream(const StreamConfig& config, AudioStreamCallback& callback);

private:
    void CheckInitialized() const;

    std::unique_ptr<AudioBackend> m_backend;
    std::string m_backendName;
    bool m_initialized = false;
    std::shared_ptr<std::atomic<int>> m_openStreams = std::make_shared<std::atomic<int>>(0);
};

}  // namespace voicekit
