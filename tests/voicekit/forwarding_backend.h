/*
 * Each override calls the same method on the owned inner backend and returns its result unchanged.
 * A subclass overrides only the calls it alters and reaches the wrapped backend through Inner().
 * For example, it can replace OpenStream to pass the inner backend a callback of its own in place
 * of the caller's.
 */
#pragma once
// Test fixture: an audio backend that hands every call to the backend it wraps; a test overrides
// only the calls it changes.
#include <memory>

#include "platform/voicekit/audio_backend.h"

namespace zor_test {

class ForwardingAudioBackend : public voicekit::AudioBackend {
public:
    // Every call dereferences m_inner without a check, so the backend passed in must not be null.
    explicit ForwardingAudioBackend(std::unique_ptr<voicekit::AudioBackend> inner) : m_inner(std::move(inner)) {}

    void Initialize() override { m_inner->Initialize(); }
    void Terminate() override { m_inner->Terminate(); }
    int DeviceCount() const override { return m_inner->DeviceCount(); }
    int DefaultInputDevice() const override { return m_inner->DefaultInputDevice(); }
    int DefaultOutputDevice() const override { return m_inner->DefaultOutputDevice(); }
    voicekit::DeviceInfo Device(int index) const override { return m_inner->Device(index); }
    int PreferredSampleRate() const override { return m_inner->PreferredSampleRate(); }
    // The config and the callback reference go to the inner backend as given. An override can put
    // its own callback object between the caller and the inner stream.
    std::unique_ptr<voicekit::AudioStream> OpenStream(const voicekit::StreamConfig& config,
                                                      voicekit::AudioStreamCallback& callback) override {
        return m_inner->OpenStream(config, callback);
    }

protected:
    // Lets a subclass call the wrapped backend directly, bypassing its own overrides of the same
    // methods.
    voicekit::AudioBackend& Inner() { return *m_inner; }

private:
    // Owned by the wrapper and destroyed with it.
    std::unique_ptr<voicekit::AudioBackend> m_inner;
};

}  // namespace zor_test
