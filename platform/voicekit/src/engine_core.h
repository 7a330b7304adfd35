#pragma once
// What an engine shares with the objects made on it. Objects hold it by shared_ptr, so nothing
// they touch disappears under their threads.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/voicekit/audio_system.h"
#include "platform/voicekit/codec.h"
#include "platform/voicekit/logger.h"

namespace voicekit::detail {

class RtpCore;

class EngineCore {
public:
    EngineCore(std::unique_ptr<AudioBackend> backend, std::string backendName, Logger& logger);

    Logger& log;
    AudioSystem audio;
    std::atomic<bool> started{false};
    std::atomic<bool> echoCancellerRegistered{false};
    std::atomic<bool> g729Registered{false};

    AudioCodecInfo& CodecInfo(CodecId id);
    // Throws StateError unless started.
    void CheckStarted(const char* what) const;
    // Throws CodecError for a codec that needs a registration it did not get.
    void CheckUsable(CodecId id) const;

    void AddRtp(const std::shared_ptr<RtpCore>& channel);
    void ForEachRtp(const std::function<void(RtpCore&)>& visit);

private:
    std::array<std::unique_ptr<AudioCodecInfo>, 4> m_codecs;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<RtpCore>> m_rtp;
};

}  // namespace voicekit::detail
