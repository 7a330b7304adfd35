#pragma once
// Where the echo of the speaker lies in what the microphone takes, measured from the audio itself,
// as the echo canceller's far end needs it: the devices' own figures can be off by a buffer (a
// monitor that hears a block before it plays) and say nothing of a block a busy machine lost.
//
// Both directions are cut into 4 ms blocks and each block reduced to its loudness. For each lag
// from kEarliestMs before the far end's reference to kLatestMs after it, a running correlation (a
// time constant of about half a second) of the microphone's loudness with the speaker's at that lag
// is kept while the speaker plays; the echo lies at the lag where it peaks clearly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace voicekit::detail {

class EchoDelayEstimator {
public:
    static constexpr int kBlocksPerSecond = 250;
    static constexpr int kEarliestMs = 100;
    static constexpr int kLatestMs = 600;
    static constexpr int kEarliest = kEarliestMs * kBlocksPerSecond / 1000;
    static constexpr int kLatest = kLatestMs * kBlocksPerSecond / 1000;
    // Blocks of the speaker's loudness kept: the latest lag and the newest frame's worth beyond it.
    static constexpr int kKeptBlocks = 256;

    // Forgets everything: a new rate, or a run that starts afresh.
    void Reset(int rate);
    // Forgets what was measured, keeping the speaker's history: the reference moved.
    void Restart();
    // A frame the speaker played; it starts at played sample `at`, a multiple of the block.
    void Played(const int16_t* frame, size_t samples, int64_t at);
    // A frame the microphone took, whose far-end reference starts at played sample `reference`.
    void Captured(const int16_t* frame, size_t samples, int64_t reference);
    // Samples from the reference's start to where the echo lies (below 0: the echo comes before
    // it), once it stands out.
    std::optional<int64_t> Delay() const;

private:
    static constexpr size_t kLags = kEarliest + kLatest + 1;
    double Loudness(const int16_t* block) const;
    void Measure(double loudness, int64_t at);

    // The microphone's blocks wait until the speaker has played past their earliest lag.
    struct WaitingBlock {
        double loudness;
        int64_t at;  // the far end's block it is measured against
    };
    static constexpr int64_t kWaitingBlocks = 64;
    std::array<WaitingBlock, kWaitingBlocks> m_waitingBlocks{};
    int64_t m_waitingFrom = 0;
    int64_t m_waiting = 0;

    int m_block = 0;  // samples in a block
    std::array<float, kKeptBlocks> m_played{};
    int64_t m_playedBlocks = 0;  // blocks of the speaker's loudness so far
    double m_playedMean = 0;
    double m_capturedMean = 0;
    std::array<double, kLags> m_product{};
    std::array<double, kLags> m_playedPower{};
    std::array<double, kLags> m_capturedPower{};
    int64_t m_capturedBlocks = 0;
    std::array<int, kLags> m_updates{};  // blocks measured at each lag
    int64_t m_offset = 0;  // where the reference starts within its block
};

}  // namespace voicekit::detail
