/*
 * Builds an engine around a core that owns its audio layer, its log and one AudioCodecInfo per
 * codec, with the backend chosen by name from the registry. Start and Stop set the core's started
 * flag, which the channel and conversation constructors check through CheckStarted. RTP channels
 * are held as weak pointers, so WriteJitterStatistics visits only those still alive.
 */
#include "platform/voicekit/engine.h"

#include <stdlib.h>

#include <algorithm>

#include "platform/voicekit/error.h"
#include "platform/voicekit/types.h"
#include "platform/voicekit/src/codecs.h"
#include "platform/voicekit/src/engine_core.h"
#include "platform/voicekit/src/rtp_core.h"

namespace voicekit {

namespace {

std::string BackendName(const std::string& configured) {
    if (!configured.empty()) return configured;
    const char* fromEnvironment = getenv("VOICEKIT_AUDIO_BACKEND");
    // An environment variable set to an empty string counts as unset and falls through to "pulse".
    return fromEnvironment && *fromEnvironment ? fromEnvironment : "pulse";
}

}  // namespace

namespace detail {

EngineCore::EngineCore(std::unique_ptr<AudioBackend> backend, std::string backendName, Logger& logger)
    : log(logger), audio(std::move(backend), std::move(backendName)) {
    // Slots are indexed by enum value, so m_codecs lines up with CodecId 0 to 3.
    for (CodecId id : {CodecId::Pcmu, CodecId::Pcma, CodecId::G729, CodecId::Linear16k})
        m_codecs[static_cast<size_t>(id)] = std::make_unique<AudioCodecInfo>(id);
}

AudioCodecInfo& EngineCore::CodecInfo(CodecId id) {
    size_t index = static_cast<size_t>(id);
    // Rejects a value cast to CodecId beyond the four known ones.
    if (index >= m_codecs.size()) throw ArgumentError("unknown codec");
    return *m_codecs[index];
}

void EngineCore::CheckStarted(const char* what) const {
    if (!started) throw StateError(std::string(what) + ": the engine is not started");
}

void EngineCore::CheckUsable(CodecId id) const {
    // Only codecs whose spec needs registration depend on g729Registered; all others pass.
    if (SpecOf(id).needsRegistration && !g729Registered)
        throw CodecError(std::string(SpecOf(id).name) + " is not registered with the engine");
}

void EngineCore::AddRtp(const std::shared_ptr<RtpCore>& channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired entries are pruned on each add, so the list grows only with channels that are still
    // alive.
    m_rtp.erase(std::remove_if(m_rtp.begin(), m_rtp.end(), [](const auto& weak) { return weak.expired(); }),
                m_rtp.end());
    m_rtp.push_back(channel);
}

void EngineCore::ForEachRtp(const std::function<void(RtpCore&)>& visit) {
    // Strong references are collected under the lock and visited without it. A visit may then add
    // channels without deadlocking, and no channel is destroyed mid-visit.
    std::vector<std::shared_ptr<RtpCore>> live;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& weak : m_rtp)
            if (auto channel = weak.lock()) live.push_back(channel);
    }
    for (const auto& channel : live) visit(*channel);
}

}  // namespace detail

Engine::Engine(EngineConfig config) {
    std::string name = BackendName(config.audioBackend);
    Logger& logger = config.logger ? *config.logger : Logger::Default();
    // Create throws ArgumentError for an unknown name before any core is built. The audio layer is
    // not initialised here.
    m_core = std::make_shared<detail::EngineCore>(AudioBackendRegistry::Instance().Create(name), name, logger);
}

Engine::~Engine() = default;

Engine& Engine::Default() {
    // This function-local static is constructed on the first call and destroyed at program exit.
    static Engine engine;
    return engine;
}

void Engine::Start(int frameSize) {
    // Any frame size other than kFrameSize is refused before the started flag is set.
    if (frameSize != kFrameSize) throw ArgumentError("the engine runs 160-sample (20 ms) frames");
    m_core->started = true;
    m_core->log.Writef(LogLevel::Info, LogFacility::Engine, "engine started, %d-sample frames, audio %s",
                       frameSize, m_core->audio.BackendName().c_str());
}

void Engine::Stop() {
    // exchange makes a Stop on an engine that is not started silent, so only a real transition is
    // logged.
    if (m_core->started.exchange(false))
        m_core->log.Write(LogLevel::Info, LogFacility::Engine, "engine stopped");
}

bool Engine::IsStarted() const {
    return m_core->started;
}

void Engine::RegisterEchoCanceller() {
    m_core->echoCancellerRegistered = true;
}

void Engine::RegisterG729() {
    m_core->g729Registered = true;
}

void Engine::WriteJitterStatistics() {
    m_core->ForEachRtp([this](detail::RtpCore& channel) {
        m_core->log.Write(LogLevel::Info, LogFacility::Rtp, channel.StatisticsLine());
    });
}

AudioSystem& Engine::Audio() {
    return m_core->audio;
}

AudioCodecInfo& Engine::CodecInfo(CodecId id) {
    return m_core->CodecInfo(id);
}

Logger& Engine::Log() {
    return m_core->log;
}

}  // namespace voicekit
