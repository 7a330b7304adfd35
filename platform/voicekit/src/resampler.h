#pragma once
// Converts fixed-size frames of mono 16-bit audio from one rate to another (speexdsp). Each call
// takes one input frame and returns exactly one output frame; the filter's start-up delay is
// covered by a small carry-over, so a stream keeps its length. Not thread-safe; allocates only
// when constructed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace voicekit::detail {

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
    size_t m_inFrame;
    size_t m_outFrame;
    std::vector<int16_t> m_carry;  // produced but not yet returned
    size_t m_carryCount = 0;
    std::vector<int16_t> m_scratch;
};

// Resamples a whole buffer at once (files, tests); not for the real-time path.
std::vector<int16_t> ResampleBuffer(const std::vector<int16_t>& in, int inRate, int outRate);

}  // namespace voicekit::detail
