#pragma once
// Converts fixed-size frames of mono 16-bit audio from one rate to another. Each call takes one
// input frame and returns exactly one output frame; the filter's start-up delay is covered by a
// small carry-over, so a stream keeps its length. Not thread-safe; allocates only when constructed.
//
// Halving or doubling the rate (16 kHz devices, 8 kHz calls) goes through a half-band filter:
// every other tap is zero, so it costs a fraction of speexdsp's general resampler and delays the
// audio by 1.4 ms instead of 4. Other ratios use speexdsp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace voicekit::detail {

// Exact 2:1 or 1:2 conversion with a linear-phase half-band FIR (Kaiser window, about 70 dB
// of image and alias rejection above 4.6 kHz at 16 kHz, flat to 3.4 kHz).
class HalfBandResampler {
public:
    static constexpr size_t kHalfLength = 23;  // taps on each side of the centre; odd

    // up: 1:2 (each input sample gives two), else 2:1.
    HalfBandResampler(bool up, size_t inFrame);
    void Process(const int16_t* in, int16_t* out);
    void Reset();

private:
    static constexpr size_t kPairs = (kHalfLength + 1) / 2;  // non-zero taps on each side
    bool m_up;
    size_t m_inFrame;
    size_t m_history;
    std::array<float, kPairs> m_taps{};  // h[1], h[3], ... h[kHalfLength]
    std::vector<float> m_line;           // the last m_history input samples, then the frame
};

class FrameResampler {
public:
    FrameResampler(int inRate, int outRate, size_t inFrame, size_t outFrame, int quality = 4);
    ~FrameResampler();
    FrameResampler(const FrameResampler&) = delete;
    FrameResampler& operator=(const FrameResampler&) = delete;

    void Process(const int16_t* in, int16_t* out);
    void Reset();
    size_t InFrame() const { return m_inFrame; }
    size_t OutFrame() const { return m_outFrame; }

private:
    SpeexResamplerState_* m_state = nullptr;
    std::unique_ptr<HalfBandResampler> m_halfBand;
    size_t m_inFrame;
    size_t m_outFrame;
    std::vector<int16_t> m_carry;  // produced but not yet returned
    size_t m_carryCount = 0;
    std::vector<int16_t> m_scratch;
};

// Resamples a whole buffer at once (files, tests); not for the real-time path.
std::vector<int16_t> ResampleBuffer(const std::vector<int16_t>& in, int inRate, int outRate);

}  // namespace voicekit::detail
