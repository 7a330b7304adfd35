#include "platform/voicekit/src/echo_delay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace voicekit::detail {

namespace {

// The running sums forget with a time constant of this many blocks (half a second).
constexpr double kForget = 1.0 / 125;
// Blocks measured before a lag is trusted, and how clearly it must stand out: its correlation, and
// its margin over the best lag more than kNeighbours blocks away.
constexpr int64_t kFewestUpdates = 50;
constexpr double kLeastCorrelation = 0.4;
constexpr double kLeastMargin = 0.1;
constexpr size_t kNeighbours = 3;
// Loudness that varies less than this (its variance) carries no measure: silence.
constexpr double kLeastPower = 4.0;

// A mean of the first blocks, until there are enough for the running mean.
double Forget(int64_t blocks) {
    return std::max(kForget, 1.0 / static_cast<double>(std::max<int64_t>(blocks, 1)));
}

}  // namespace

void EchoDelayEstimator::Reset(int rate) {
    m_block = rate / kBlocksPerSecond;
    m_played.fill(0);
    m_playedBlocks = 0;
    m_playedMean = 0;
    m_capturedMean = 0;
    m_capturedBlocks = 0;
    Restart();
}

void EchoDelayEstimator::Restart() {
    m_waiting = 0;
    m_product.fill(0);
    m_playedPower.fill(0);
    m_capturedPower.fill(0);
    m_updates.fill(0);
}

double EchoDelayEstimator::Loudness(const int16_t* block) const {
    int64_t sum = 0;
    for (int i = 0; i < m_block; ++i) sum += std::abs(static_cast<int>(block[i]));
    return static_cast<double>(sum) / m_block;
}

void EchoDelayEstimator::Played(const int16_t* frame, size_t samples, int64_t at) {
    if (m_block <= 0) return;
    int64_t block = at / m_block;
    // A jump in the speaker's count (a new run) leaves no stale loudness behind.
    if (block != m_playedBlocks) m_played.fill(0);
    for (size_t i = 0; i + static_cast<size_t>(m_block) <= samples; i += static_cast<size_t>(m_block), ++block) {
        const double loudness = Loudness(frame + i);
        m_played[static_cast<size_t>(block % kKeptBlocks)] = static_cast<float>(loudness);
        m_playedMean += Forget(block + 1) * (loudness - m_playedMean);
    }
    m_playedBlocks = block;
}

void EchoDelayEstimator::Captured(const int16_t* frame, size_t samples, int64_t reference) {
    if (m_block <= 0 || reference < 0) return;
    for (size_t i = 0; i + static_cast<size_t>(m_block) <= samples; i += static_cast<size_t>(m_block)) {
        // Beyond the waiting room the oldest block goes unmeasured: the speaker stalled.
        if (m_waiting == kWaitingBlocks) ++m_waitingFrom, --m_waiting;
        m_waitingBlocks[static_cast<size_t>((m_waitingFrom + m_waiting) % kWaitingBlocks)] =
            WaitingBlock{Loudness(frame + i), (reference + static_cast<int64_t>(i)) / m_block};
        ++m_waiting;
    }
    // A block is measured once the speaker has played what its earliest lag needs.
    while (m_waiting > 0) {
        const WaitingBlock& next = m_waitingBlocks[static_cast<size_t>(m_waitingFrom % kWaitingBlocks)];
        if (next.at + kEarliest >= m_playedBlocks) break;
        Measure(next.loudness, next.at);
        ++m_waitingFrom, --m_waiting;
    }
    m_offset = reference % m_block;
}

void EchoDelayEstimator::Measure(double loudness, int64_t at) {
    m_capturedMean += Forget(++m_capturedBlocks) * (loudness - m_capturedMean);
    const double captured = loudness - m_capturedMean;
    for (size_t lag = 0; lag < kLags; ++lag) {
        const int64_t block = at - (static_cast<int64_t>(lag) - kEarliest);
        if (block < 0 || block < m_playedBlocks - kKeptBlocks) continue;
        const double played = m_played[static_cast<size_t>(block % kKeptBlocks)] - m_playedMean;
        m_product[lag] += kForget * (captured * played - m_product[lag]);
        m_playedPower[lag] += kForget * (played * played - m_playedPower[lag]);
        m_capturedPower[lag] += kForget * (captured * captured - m_capturedPower[lag]);
        ++m_updates[lag];
    }
}

std::optional<int64_t> EchoDelayEstimator::Delay() const {
    std::array<double, kLags> correlation{};
    size_t best = 0;
    for (size_t lag = 0; lag < kLags; ++lag) {
        const bool heard = m_updates[lag] >= kFewestUpdates && m_capturedPower[lag] > kLeastPower &&
                           m_playedPower[lag] > kLeastPower;
        correlation[lag] = heard ? m_product[lag] / std::sqrt(m_capturedPower[lag] * m_playedPower[lag]) : 0;
        if (correlation[lag] > correlation[best]) best = lag;
    }
    double rival = 0;
    for (size_t lag = 0; lag < kLags; ++lag)
        if (lag + kNeighbours < best || lag > best + kNeighbours) rival = std::max(rival, correlation[lag]);
    const double peak = correlation[best];
    if (peak < kLeastCorrelation || peak - rival < kLeastMargin) return std::nullopt;
    return (static_cast<int64_t>(best) - kEarliest) * m_block + m_offset;
}

}  // namespace voicekit::detail
