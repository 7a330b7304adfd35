/*
 * Simulates sound devices for tests. VirtualAudio keeps per-device state under one mutex: a
 * microphone source (silence, tone, tone bursts, noise or a looped file), one echo path shared by
 * all devices, and rolling records of what each speaker played and each microphone captured.
 * VirtualBackend presents its device list as an AudioBackend. Each VirtualStream runs a thread
 * that, once per buffer, pulls playback from the callback and records it, generates capture, adds
 * the delayed played audio as echo, records that, and hands it to the callback. Because
 * MakeBackend uses shared_from_this, the VirtualAudio must be owned by a shared_ptr.
 */
#include "platform/voicekit/virtual_audio.h"

#include <pthread.h>
#include <sndfile.h>
#include <time.h>

#include <cmath>
#include <thread>

#include "platform/voicekit/src/thread_priority.h"
#include "platform/voicekit/error.h"
#include "platform/voicekit/src/resampler.h"

namespace voicekit {

namespace {

using Clock = std::chrono::steady_clock;

// The latest `capacity` samples of a stream, and the time just after the last of them.
class SampleRecord {
public:
    // Capacity 0 makes Append keep only the end time.
    void SetCapacity(size_t capacity) { m_data.assign(capacity, 0), m_next = 0, m_count = 0; }
    // The end time is updated even when nothing is kept. Example: capacity 8, m_next 6, 5 samples:
    // 2 go to slots 6-7 and 3 to slots 0-2, m_next becomes 3, and m_count is capped at 8.
    void Append(const int16_t* samples, size_t count, Clock::time_point endAt) {
        m_endAt = endAt;
        if (m_data.empty()) return;
        // More samples than capacity: only the newest fill the buffer.
        if (count > m_data.size()) {
            samples += count - m_data.size();
            count = m_data.size();
        }
        size_t first = std::min(count, m_data.size() - m_next);
        std::copy(samples, samples + first, m_data.begin() + static_cast<long>(m_next));
        std::copy(samples + first, samples + count, m_data.begin());
        m_next = (m_next + count) % m_data.size();
        m_count = std::min(m_data.size(), m_count + count);
    }
    // Returns oldest first. Example: size 8, m_next 3, m_count 8 gives start 3. std::max avoids a
    // modulo by zero at capacity 0, where m_count is also 0.
    std::vector<int16_t> Snapshot() const {
        std::vector<int16_t> out(m_count);
        size_t start = (m_next + m_data.size() - m_count) % std::max<size_t>(m_data.size(), 1);
        for (size_t i = 0; i < m_count; ++i) out[i] = m_data[(start + i) % m_data.size()];
        return out;
    }
    // The end time minus m_count / rate seconds; 320 samples at 16000 Hz start 20 ms before
    // m_endAt.
    Clock::time_point StartAt(int rate) const {
        return m_endAt - std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(m_count) / rate));
    }
    // Keeps the buffer size and the last end time.
    void Clear() { m_next = 0, m_count = 0; }

private:
    std::vector<int16_t> m_data;
    size_t m_next = 0;
    size_t m_count = 0;
    Clock::time_point m_endAt{};
};

enum class Source { Silence, Tone, Noise, File, Bursts };

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

// phase is in radians. burstPos counts samples within the current period. noiseState must not be
// zero, or xorshift would stay at zero.
struct VirtualAudio::DeviceState {
    Source source = Source::Silence;
    double toneHz = 0;
    double amplitude = 0;
    double phase = 0;
    size_t burstSamples = 0;
    size_t periodSamples = 0;
    size_t burstPos = 0;
    uint32_t noiseState = 1;
    std::vector<int16_t> file;
    size_t filePos = 0;
    SampleRecord speaker;
    SampleRecord microphone;
    std::unique_ptr<SNDFILE, SndFileCloser> speakerFile;
};

namespace detail {

// One stream: a thread that plays, feeds the echo path, then captures, once per buffer.
class VirtualStream : public AudioStream {
public:
    // The callback is held by reference and must outlive the stream's thread.
    VirtualStream(std::shared_ptr<VirtualAudio> room, std::string input, std::string output,
                  const StreamConfig& config, AudioStreamCallback& callback)
        : m_room(std::move(room)), m_input(std::move(input)), m_output(std::move(output)),
          m_config(config), m_callback(callback) {}
    // Joins the thread before members are destroyed, since the thread uses this object.
    ~VirtualStream() override { Stop(); }

    // A second Start while running does nothing. m_running is set before the thread exists, so the
    // loop does not exit at once. After Stop, the stream can start again.
    void Start() override {
        if (m_thread.joinable()) return;
        m_running = true;
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "vk-virtual-dev");
            // A timed device keeps its clock on a busy machine, as a sound card does; one that runs
            // free never sleeps, so it keeps the ordinary priority.
            if (m_room->Pacing() == VirtualPacing::Timer) detail::RaiseAudioThreadPriority(detail::CurrentThreadId());
            Run();
        });
    }
    // The thread sees the flag at the top of the loop. In timer mode it may first finish a sleep
    // of up to one period.
    void Stop() override {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Example: 320 frames at 16000 Hz give a 20 ms period. In timer mode tick advances by exactly
    // one period and the sleep is absolute, so late wake-ups do not accumulate drift. In free mode
    // tick is read afresh and there is no sleep.
    void Run() {
        const size_t n = static_cast<size_t>(m_config.framesPerBuffer);
        std::vector<int16_t> played(n), captured(n);
        std::vector<int16_t> echoLine;  // delayed copy of what was played
        size_t echoPos = 0;
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(n) / m_config.sampleRate));
        const bool timer = m_room->Pacing() == VirtualPacing::Timer;
        // The device clock: buffer k is due at start + k periods.
        Clock::time_point tick = Clock::now();
        while (m_running) {
            if (!timer) tick = Clock::now();
            double gain = 0;
            int delayMs = 0;
            m_room->EchoPath(gain, delayMs);
            // For example, 30 ms at 16000 Hz is 480 samples of delay.
            size_t delay = static_cast<size_t>(delayMs) * static_cast<size_t>(m_config.sampleRate) / 1000;
            // A change of delay resizes and clears the line. Its size, delay + n, always exceeds
            // the delay, so the read index below lands on the sample written delay samples
            // earlier.
            if (echoLine.size() != delay + n) echoLine.assign(delay + n, 0), echoPos = 0;

            // What is pulled now plays during the next period; what is captured now was taken
            // during the last one.
            if (!m_output.empty()) {
                m_callback.OnPlayback(played.data(), n);
                // Stamped as ending one period on, since these samples play during the next
                // period.
                m_room->RecordSpeaker(m_output, played.data(), n, tick + period);
            } else {
                // Without an output, silence is fed to the echo path.
                std::fill(played.begin(), played.end(), 0);
            }
            if (!m_input.empty()) {
                m_room->Generate(m_input, captured.data(), n);
                // With gain 0 and no delay the loop is skipped. With a delay set, the line is kept
                // filled even at zero gain.
                if (gain != 0 || delay != 0) {
                    for (size_t i = 0; i < n; ++i) {
                        echoLine[echoPos] = played[i];
                        // Example: line size 800, delay 480, echoPos 100 reads slot 420.
                        size_t from = echoPos >= delay ? echoPos - delay : echoPos + echoLine.size() - delay;
                        double value = captured[i] + gain * echoLine[from];
                        captured[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
                        if (++echoPos == echoLine.size()) echoPos = 0;
                    }
                }
                // Stamped as ending at tick, since these samples were taken during the last
                // period.
                m_room->RecordMicrophone(m_input, captured.data(), n, tick);
                m_callback.OnCapture(captured.data(), n);
            }
            m_room->m_buffersRun.fetch_add(1);
            if (timer) {
                // On Linux, steady_clock reads CLOCK_MONOTONIC, so the tick converts directly into
                // an absolute wake time. If that time has already passed, the call returns at once
                // and buffers run back to back until the clock catches up.
                tick += period;
                auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(tick.time_since_epoch()).count();
                timespec due{static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            }
        }
    }

    std::shared_ptr<VirtualAudio> m_room;
    std::string m_input;
    std::string m_output;
    StreamConfig m_config;
    AudioStreamCallback& m_callback;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

class VirtualBackend : public AudioBackend {
public:
    explicit VirtualBackend(std::shared_ptr<VirtualAudio> room) : m_room(std::move(room)) {}

    // Takes a snapshot of the device list; later SetDevices calls are seen only on the next
    // Initialize.
    void Initialize() override {
        m_devices = m_room->Devices(m_defaultInput, m_defaultOutput);
        m_initialized = true;
    }
    void Terminate() override {
        m_devices.clear();
        m_initialized = false;
    }
    int DeviceCount() const override { return static_cast<int>(m_devices.size()); }
    int DefaultInputDevice() const override { return m_defaultInput; }
    int DefaultOutputDevice() const override { return m_defaultOutput; }
    DeviceInfo Device(int index) const override {
        if (index < 0 || index >= DeviceCount()) throw ArgumentError("no such device index");
        const auto& spec = m_devices[static_cast<size_t>(index)];
        return DeviceInfo{spec.name, spec.inputChannels, spec.outputChannels};
    }
    int PreferredSampleRate() const override { return m_room->SampleRate(); }
    // A negative device index means no input or no output. The stream rate must equal the room's
    // rate, since no conversion is done.
    std::unique_ptr<AudioStream> OpenStream(const StreamConfig& config,
                                            AudioStreamCallback& callback) override {
        if (!m_initialized) throw StateError("audio layer is not initialised");
        std::string input = NameOf(config.inputDevice, true);
        std::string output = NameOf(config.outputDevice, false);
        if (config.sampleRate != m_room->SampleRate())
            throw DeviceError("virtual devices run at " + std::to_string(m_room->SampleRate()) + " Hz");
        return std::make_unique<VirtualStream>(m_room, input, output, config, callback);
    }

private:
    // The empty name returned for a negative index tells Run to skip that direction.
    std::string NameOf(int index, bool input) const {
        if (index < 0) return {};
        DeviceInfo info = Device(index);
        if ((input ? info.maxInputChannels : info.maxOutputChannels) <= 0)
            throw DeviceError("device has no " + std::string(input ? "input" : "output") + ": " + info.name);
        return info.name;
    }

    std::shared_ptr<VirtualAudio> m_room;
    std::vector<VirtualDeviceSpec> m_devices;
    int m_defaultInput = -1;
    int m_defaultOutput = -1;
    bool m_initialized = false;
};

}  // namespace detail

// A multiple of 50 makes a 20 ms frame a whole number of samples, e.g. 16000 / 50 = 320.
VirtualAudio::VirtualAudio(VirtualAudioConfig config) : m_config(std::move(config)) {
    if (m_config.sampleRate < 8000 || m_config.sampleRate % 50 != 0)
        throw ArgumentError("virtual sample rate must be a multiple of 50 Hz, at least 8000");
}

VirtualAudio::~VirtualAudio() = default;

std::unique_ptr<AudioBackend> VirtualAudio::MakeBackend() {
    return std::make_unique<detail::VirtualBackend>(shared_from_this());
}

// Backends already initialised keep their old list until Initialize runs again.
void VirtualAudio::SetDevices(std::vector<VirtualDeviceSpec> devices, int defaultInput,
                              int defaultOutput) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config.devices = std::move(devices);
    m_config.defaultInput = defaultInput;
    m_config.defaultOutput = defaultOutput;
}

// A default at or beyond the device count becomes -1; a negative default is passed through
// unchanged.
std::vector<VirtualDeviceSpec> VirtualAudio::Devices(int& defaultInput, int& defaultOutput) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = static_cast<int>(m_config.devices.size());
    defaultInput = m_config.defaultInput < count ? m_config.defaultInput : -1;
    defaultOutput = m_config.defaultOutput < count ? m_config.defaultOutput : -1;
    return m_config.devices;
}

// Caller must hold m_mutex. State is created on first mention of a name, with both records sized
// at keepSeconds × rate; for example, 2 s at 16000 Hz keeps 32000 samples.
VirtualAudio::DeviceState& VirtualAudio::StateLocked(const std::string& device) {
    auto& state = m_states[device];
    if (!state) {
        state = std::make_unique<DeviceState>();
        size_t keep = static_cast<size_t>(m_config.keepSeconds * m_config.sampleRate);
        state->speaker.SetCapacity(keep);
        state->microphone.SetCapacity(keep);
    }
    return *state;
}

void VirtualAudio::SetMicrophoneSilence(const std::string& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    StateLocked(device).source = Source::Silence;
}

// Phase is not reset, so a change of tone continues from the current point in the wave.
void VirtualAudio::SetMicrophoneTone(const std::string& device, double hz, double amplitude) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& state = StateLocked(device);
    state.source = Source::Tone;
    state.toneHz = hz;
    state.amplitude = amplitude;
}

void VirtualAudio::SetMicrophoneToneBursts(const std::string& device, double hz, double amplitude, int burstMs,
                                           int periodMs) {
    if (burstMs <= 0 || periodMs < burstMs) throw ArgumentError("tone bursts need 0 < burst <= period");
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& state = StateLocked(device);
    state.source = Source::Bursts;
    state.toneHz = hz;
    state.amplitude = amplitude;
    state.phase = 0;
    // For example, 100 ms at 16000 Hz gives 1600 samples.
    state.burstSamples = static_cast<size_t>(burstMs) * static_cast<size_t>(m_config.sampleRate) / 1000;
    state.periodSamples = static_cast<size_t>(periodMs) * static_cast<size_t>(m_config.sampleRate) / 1000;
    state.burstPos = 0;
}

void VirtualAudio::SetMicrophoneNoise(const std::string& device, double amplitude, uint32_t seed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& state = StateLocked(device);
    state.source = Source::Noise;
    state.amplitude = amplitude;
    // Seed 0 is replaced by 1 because xorshift never leaves zero.
    state.noiseState = seed ? seed : 1;
}

// The file is decoded and resampled before the lock is taken, so streams are not held up. Only the
// first channel of each frame is kept. Only the frames actually read are used.
void VirtualAudio::SetMicrophoneFile(const std::string& device, const std::string& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) throw ArgumentError("cannot read sound file: " + path);
    std::vector<int16_t> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_short(file.get(), frames.data(), info.frames);
    std::vector<int16_t> mono(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) mono[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels)];
    mono = detail::ResampleBuffer(mono, info.samplerate, m_config.sampleRate);
    if (mono.empty()) throw ArgumentError("sound file holds no audio: " + path);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& state = StateLocked(device);
    state.source = Source::File;
    state.file = std::move(mono);
    state.filePos = 0;
}

// An empty path closes any speaker file. Otherwise a mono 16-bit WAV file at the room's rate is
// opened outside the lock, and any previous file is closed when it is replaced.
void VirtualAudio::SetSpeakerFile(const std::string& device, const std::string& path) {
    if (path.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        StateLocked(device).speakerFile.reset();
        return;
    }
    SF_INFO info{};
    info.samplerate = m_config.sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) throw ArgumentError("cannot write sound file: " + path);
    std::lock_guard<std::mutex> lock(m_mutex);
    StateLocked(device).speakerFile = std::move(file);
}

// An unknown device gives an empty result without creating its state.
std::vector<int16_t> VirtualAudio::SpeakerSamples(const std::string& device) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_states.find(device);
    return found == m_states.end() ? std::vector<int16_t>{} : found->second->speaker.Snapshot();
}

std::vector<int16_t> VirtualAudio::MicrophoneSamples(const std::string& device) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_states.find(device);
    return found == m_states.end() ? std::vector<int16_t>{} : found->second->microphone.Snapshot();
}

// Returns the samples together with the time of the first one.
TimedSamples VirtualAudio::Record(const std::string& device, bool speaker) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_states.find(device);
    if (found == m_states.end()) return {};
    const SampleRecord& record = speaker ? found->second->speaker : found->second->microphone;
    return {record.Snapshot(), record.StartAt(m_config.sampleRate)};
}

TimedSamples VirtualAudio::SpeakerRecord(const std::string& device) const {
    return Record(device, true);
}

TimedSamples VirtualAudio::MicrophoneRecord(const std::string& device) const {
    return Record(device, false);
}

// End times are kept; only sample counts are reset.
void VirtualAudio::ClearRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_states) {
        entry.second->speaker.Clear();
        entry.second->microphone.Clear();
    }
}

void VirtualAudio::SetEchoPath(double gain, int delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echoGain = gain;
    // A negative delay is clamped to 0.
    m_echoDelayMs = std::max(0, delayMs);
}

void VirtualAudio::EchoPath(double& gain, int& delayMs) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    gain = m_echoGain;
    delayMs = m_echoDelayMs;
}

// The whole buffer is made under the lock, so a change of source takes effect between buffers.
void VirtualAudio::Generate(const std::string& device, int16_t* out, size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& state = StateLocked(device);
    const double rate = m_config.sampleRate;
    for (size_t i = 0; i < count; ++i) {
        double value = 0;
        switch (state.source) {
        case Source::Silence:
            break;
        case Source::Bursts:
        case Source::Tone:
            if (state.source == Source::Bursts) {
                // Example at 8000 Hz with 100 ms bursts every 500 ms: 800 samples on, then 3200
                // off.
                bool on = state.burstPos < state.burstSamples;
                if (++state.burstPos == state.periodSamples) state.burstPos = 0;
                if (!on) {
                    state.phase = 0;  // every burst starts at the same phase
                    break;
                }
            }
            value = state.amplitude * 32767.0 * std::sin(state.phase);
            state.phase += 2 * M_PI * state.toneHz / rate;
            // Wrapping keeps the phase small so sin stays precise over long runs.
            if (state.phase > 2 * M_PI) state.phase -= 2 * M_PI;
            break;
        case Source::Noise:
            // xorshift32: white noise, the same for the same seed
            state.noiseState ^= state.noiseState << 13;
            state.noiseState ^= state.noiseState >> 17;
            state.noiseState ^= state.noiseState << 5;
            // noiseState / 2^31 - 1 spans -1 to just under 1 before scaling.
            value = state.amplitude * 32767.0 * (static_cast<double>(state.noiseState) / 2147483648.0 - 1.0);
            break;
        case Source::File:
            // The file loops; SetMicrophoneFile never stores an empty one.
            value = state.file[state.filePos];
            state.filePos = (state.filePos + 1) % state.file.size();
            break;
        }
        // The clamp keeps amplitudes above 1, or echo added later, from overflowing 16 bits.
        out[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
}

void VirtualAudio::RecordSpeaker(const std::string& device, const int16_t* samples, size_t count,
                                 std::chrono::steady_clock::time_point endAt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& state = StateLocked(device);
    state.speaker.Append(samples, count, endAt);
    // The speaker file receives the same samples as the record; the result of the write is
    // ignored.
    if (state.speakerFile) sf_writef_short(state.speakerFile.get(), samples, static_cast<sf_count_t>(count));
}

void VirtualAudio::RecordMicrophone(const std::string& device, const int16_t* samples, size_t count,
                                    std::chrono::steady_clock::time_point endAt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    StateLocked(device).microphone.Append(samples, count, endAt);
}

}  // namespace voicekit
