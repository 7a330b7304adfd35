/*
 * Wraps one backend with an initialised flag and a count of open streams. OpenStream wraps each
 * backend stream in a CountedStream that shares the counter through a shared_ptr. Terminate
 * refuses while the count is above zero, and device queries throw StateError until Initialize has
 * run.
 */
#include "platform/voicekit/audio_system.h"

#include "platform/voicekit/error.h"

namespace voicekit {

namespace {

// Counts itself among the open streams of its audio layer while it lives.
class CountedStream : public AudioStream {
public:
    CountedStream(std::unique_ptr<AudioStream> inner, std::shared_ptr<std::atomic<int>> counter)
        : m_inner(std::move(inner)), m_counter(std::move(counter)) {
        ++*m_counter;
    }
    ~CountedStream() override {
        // The inner stream is destroyed, which stops it, before the count drops. A count of zero
        // therefore means no backend stream of this layer still exists.
        m_inner.reset();
        --*m_counter;
    }
    void Start() override { m_inner->Start(); }
    void Stop() override { m_inner->Stop(); }

private:
    std::unique_ptr<AudioStream> m_inner;
    // The counter is shared rather than referenced, so a stream that outlives its AudioSystem
    // still decrements a valid counter.
    std::shared_ptr<std::atomic<int>> m_counter;
};

}  // namespace

AudioSystem::AudioSystem(std::unique_ptr<AudioBackend> backend, std::string backendName)
    : m_backend(std::move(backend)), m_backendName(std::move(backendName)) {
    if (!m_backend) throw ArgumentError("audio system needs a backend");
}

AudioSystem::~AudioSystem() {
    // With streams still open, the backend is left initialised instead of throwing from a
    // destructor.
    if (m_initialized && *m_openStreams == 0) m_backend->Terminate();
}

void AudioSystem::Initialize() {
    // A second Initialize does not re-read the devices; only Terminate followed by Initialize
    // does.
    if (m_initialized) return;
    m_backend->Initialize();
    m_initialized = true;
}

void AudioSystem::Terminate() {
    if (!m_initialized) return;
    if (*m_openStreams > 0) throw StateError("audio streams are still open");
    m_backend->Terminate();
    m_initialized = false;
}

void AudioSystem::CheckInitialized() const {
    if (!m_initialized) throw StateError("audio layer is not initialised");
}

int AudioSystem::DeviceCount() const {
    CheckInitialized();
    return m_backend->DeviceCount();
}

int AudioSystem::DefaultInputDevice() const {
    CheckInitialized();
    return m_backend->DefaultInputDevice();
}

int AudioSystem::DefaultOutputDevice() const {
    CheckInitialized();
    return m_backend->DefaultOutputDevice();
}

DeviceInfo AudioSystem::Device(int index) const {
    CheckInitialized();
    return m_backend->Device(index);
}

std::unique_ptr<AudioStream> AudioSystem::OpenStream(const StreamConfig& config,
                                                     AudioStreamCallback& callback) {
    CheckInitialized();
    // The backend opens the stream first. If that throws, no CountedStream is made and the count
    // is unchanged.
    return std::make_unique<CountedStream>(m_backend->OpenStream(config, callback), m_openStreams);
}

}  // namespace voicekit
