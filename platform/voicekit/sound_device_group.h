#pragma once
// The microphone and speaker of an engine: a sound-device channel group opens one stream on the
// selected input and output devices, and its main channel (AnalogChannel) carries what the
// microphone takes into a conversation and plays the conversation's mix. While its streams run,
// the main channel's conversation is mixed every 20 ms on the backend's audio thread, as soon as
// the backend has handed over a frame of the microphone.
//
// Thread contract: owner's thread for every method; the backend's audio callbacks are internal
// (capture mixes; playback only takes finished frames from a lock-free ring).
#include <functional>
#include <memory>

#include "platform/voicekit/channel.h"
#include "platform/voicekit/echo_canceller.h"
#include "platform/voicekit/types.h"

namespace voicekit {

class Engine;

namespace detail {
class AnalogCore;
}

class AnalogChannel : public AudioChannel {
public:
    void SetCaptureMute(bool mute);
    bool IsCaptureMuted() const;
    // Gains in dB of what the microphone takes and of what the speaker plays.
    void SetCaptureGain(double db);
    void SetPlaybackGain(double db);

    // EchoMode::Canceller needs the engine's echo-canceller module. A configuration, when given,
    // replaces the one in use; the values are copied.
    void SetEchoMode(EchoMode mode, const AcousticEchoCancellerConfig* config = nullptr);
    EchoMode GetEchoMode() const;
    // Null returns to the default settings.
    void SetEchoCancellerConfig(const AcousticEchoCancellerConfig* config);

private:
    friend class SoundDeviceChannelGroup;
    explicit AnalogChannel(std::shared_ptr<detail::AnalogCore> core);
    detail::AnalogCore& Analog() const;
};

class SoundDeviceChannelGroup {
public:
    // frameSize in 8 kHz samples (160 = 20 ms). Starts on the audio layer's default devices.
    SoundDeviceChannelGroup(Engine& engine, int frameSize, EchoMode echoMode);
    ~SoundDeviceChannelGroup();
    SoundDeviceChannelGroup(const SoundDeviceChannelGroup&) = delete;
    SoundDeviceChannelGroup& operator=(const SoundDeviceChannelGroup&) = delete;

    void StartStreams();
    void StopStreams();
    bool StreamsRunning() const;

    // The same channel for the life of the group.
    AnalogChannel& MainChannel();

    // A device without channels of that direction is refused (DeviceError). While the streams
    // run, the stream is reopened on the new device.
    void SelectInputDevice(int index);
    void SelectOutputDevice(int index);
    int InputDevice() const;
    int OutputDevice() const;

    // Called on an audio thread when the sound server or a device goes away while the streams run;
    // the streams carry on with silence and come back by themselves once the server is there
    // again. It must return at once and must not call into the engine. Empty: nothing is told.
    void SetDevicesLostListener(std::function<void()> listener);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace voicekit
