#pragma once
// The voice engine: 20 ms frames, its audio layer, its codec descriptions and its log. An ordinary
// object: the process-default instance (Engine::Default) serves the program, and a test may run
// several engines side by side. Objects made on an engine (channel groups, conversations,
// channels) must be destroyed before it.
//
// Thread contract: the engine and every object made on it are driven from one thread at a time
// (the owner's); the engine's own threads (sound-device mixing, RTP receiving) never call back
// into the owner.
#include <array>
#include <memory>
#include <string>

#include "platform/voicekit/audio_system.h"
#include "platform/voicekit/codec.h"
#include "platform/voicekit/logger.h"

namespace voicekit {

namespace detail {
class EngineCore;
}

struct EngineConfig {
    // Audio backend by registry name; empty: $VOICEKIT_AUDIO_BACKEND, else "pulse".
    std::string audioBackend;
    // Log of this engine; null: Logger::Default().
    Logger* logger = nullptr;
};

class Engine {
public:
    explicit Engine(EngineConfig config = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& Default();

    // frameSize in 8 kHz samples; only 160 (20 ms) is supported.
    void Start(int frameSize = 160);
    void Stop();
    bool IsStarted() const;

    // Optional modules: echo mode 2 needs the echo canceller, payload type 18 needs G.729.
    void RegisterEchoCanceller();
    void RegisterG729();

    // Writes the jitter-buffer statistics of every live RTP channel to the log.
    void WriteJitterStatistics();

    AudioSystem& Audio();
    AudioCodecInfo& CodecInfo(CodecId id);
    Logger& Log();

    const std::shared_ptr<detail::EngineCore>& Core() const { return m_core; }

private:
    std::shared_ptr<detail::EngineCore> m_core;
};

}  // namespace voicekit
