#pragma once
// Virtual sound devices for tests and benchmarks: named fake devices whose microphone is silence,
// a tone, noise or a looped sound file, whose speaker keeps what was played (and may also write it
// to a WAVE file), with an optional echo path from a stream's speaker back into its microphone.
// Streams run on a thread of their own, paced by a timer (real time) or as fast as the consumer
// processes the audio (the capture callback returns when it has).
//
// A VirtualAudio object is the "room" the devices live in; MakeBackend gives an AudioBackend over
// it, which a test registers in the AudioBackendRegistry like any other backend. All methods are
// thread-safe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/voicekit/audio_backend.h"

namespace voicekit {

namespace detail {
class VirtualBackend;
class VirtualStream;
}  // namespace detail

enum class VirtualPacing {
    Timer,
    AsFastAsPossible,
};

struct VirtualDeviceSpec {
    std::string name;
    int inputChannels = 1;
    int outputChannels = 1;
};

// A device's record with the time of its first sample: when the microphone took it, or when the
// speaker began to play it (timer pacing; the times follow the device's clock, one buffer after
// another).
struct TimedSamples {
    std::vector<int16_t> samples;
    std::chrono::steady_clock::time_point firstSampleAt;
};

struct VirtualAudioConfig {
    std::vector<VirtualDeviceSpec> devices = {{"Virtual Audio Device", 1, 1}};
    int defaultInput = 0;  // index into devices; -1 = none
    int defaultOutput = 0;
    int sampleRate = 16000;
    VirtualPacing pacing = VirtualPacing::Timer;
    double keepSeconds = 30;  // how much audio each speaker and microphone record keeps
};

class VirtualAudio : public std::enable_shared_from_this<VirtualAudio> {
public:
    explicit VirtualAudio(VirtualAudioConfig config);
    ~VirtualAudio();

    // A backend over these devices; it reads the device list at each Initialize.
    std::unique_ptr<AudioBackend> MakeBackend();

    // Replaces the device list; backends see it at their next Initialize.
    void SetDevices(std::vector<VirtualDeviceSpec> devices, int defaultInput, int defaultOutput);

    // Microphone sources, by device name. Amplitudes are fractions of full scale.
    void SetMicrophoneSilence(const std::string& device);
    void SetMicrophoneTone(const std::string& device, double hz, double amplitude);
    void SetMicrophoneNoise(const std::string& device, double amplitude, uint32_t seed = 1);
    void SetMicrophoneFile(const std::string& device, const std::string& path);  // looped
    // A tone during the first burstMs of every periodMs, silence in between.
    void SetMicrophoneToneBursts(const std::string& device, double hz, double amplitude, int burstMs, int periodMs);

    // Everything played to a device's speaker (latest keepSeconds), and optionally a WAVE copy;
    // an empty path finishes the file.
    std::vector<int16_t> SpeakerSamples(const std::string& device) const;
    void SetSpeakerFile(const std::string& device, const std::string& path);
    // What a device's microphone delivered, echo included.
    std::vector<int16_t> MicrophoneSamples(const std::string& device) const;
    TimedSamples SpeakerRecord(const std::string& device) const;
    TimedSamples MicrophoneRecord(const std::string& device) const;
    void ClearRecords();

    // What a stream plays comes back into its capture, scaled by gain and delayed; gain 0 = none.
    void SetEchoPath(double gain, int delayMs);

    int SampleRate() const { return m_config.sampleRate; }
    VirtualPacing Pacing() const { return m_config.pacing; }
    // Buffers run by all streams so far.
    uint64_t BuffersRun() const { return m_buffersRun.load(); }

private:
    friend class detail::VirtualBackend;
    friend class detail::VirtualStream;
    struct DeviceState;

    DeviceState& StateLocked(const std::string& device);
    TimedSamples Record(const std::string& device, bool speaker) const;
    void Generate(const std::string& device, int16_t* out, size_t count);
    // endAt: the time just after the buffer's last sample.
    void RecordSpeaker(const std::string& device, const int16_t* samples, size_t count,
                       std::chrono::steady_clock::time_point endAt);
    void RecordMicrophone(const std::string& device, const int16_t* samples, size_t count,
                          std::chrono::steady_clock::time_point endAt);
    void EchoPath(double& gain, int& delayMs) const;
    std::vector<VirtualDeviceSpec> Devices(int& defaultInput, int& defaultOutput) const;

    VirtualAudioConfig m_config;
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<DeviceState>> m_states;
    double m_echoGain = 0;
    int m_echoDelayMs = 0;
    std::atomic<uint64_t> m_buffersRun{0};
};

}  // namespace voicekit
