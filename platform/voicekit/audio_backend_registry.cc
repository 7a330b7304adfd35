/*
 * Keeps the process-wide map from backend names to factories and builds backends from it on
 * request. The constructor installs the three built-in entries once, on the first Instance call.
 * Register, Unregister, Has, Names and Create all take the same mutex, so the table may change
 * while other threads read it.
 */
#include "platform/voicekit/audio_backend.h"
#include "platform/voicekit/error.h"
#include "platform/voicekit/src/portaudio_backend.h"
#include "platform/voicekit/src/pulse_backend.h"
#include "platform/voicekit/virtual_audio.h"

namespace voicekit {

// The built-in backends are named here and nowhere else.
AudioBackendRegistry::AudioBackendRegistry() {
    m_factories["portaudio"] = [] { return MakePortAudioBackend(); };
    m_factories["pulse"] = [] { return MakePulseBackend(); };
    m_factories["virtual"] = [] {
        // Each call makes a new VirtualAudio with a default config and returns a backend made from
        // it.
        return std::make_shared<VirtualAudio>(VirtualAudioConfig{})->MakeBackend();
    };
}

AudioBackendRegistry& AudioBackendRegistry::Instance() {
    static AudioBackendRegistry registry;
    return registry;
}

void AudioBackendRegistry::Register(const std::string& name, AudioBackendFactory factory) {
    // This check runs before the lock is taken. Registering a name that already exists replaces
    // its factory.
    if (name.empty() || !factory) throw ArgumentError("audio backend needs a name and a factory");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_factories[name] = std::move(factory);
}

void AudioBackendRegistry::Unregister(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_factories.erase(name);
}

bool AudioBackendRegistry::Has(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_factories.count(name) != 0;
}

std::vector<std::string> AudioBackendRegistry::Names() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& entry : m_factories) names.push_back(entry.first);
    return names;
}

std::unique_ptr<AudioBackend> AudioBackendRegistry::Create(const std::string& name) const {
    AudioBackendFactory factory;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_factories.find(name);
        if (found == m_factories.end()) throw ArgumentError("unknown audio backend: " + name);
        // The factory is copied out so it runs without the lock held. A factory that calls back
        // into the registry would otherwise deadlock on the non-recursive mutex, and an Unregister
        // during the call cannot pull the factory away.
        factory = found->second;
    }
    return factory();
}

}  // namespace voicekit
