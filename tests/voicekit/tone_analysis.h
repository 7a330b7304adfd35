#pragma once
// Measuring test audio: the level of one frequency (Goertzel), overall level, and slices.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zor_test {

// Amplitude of the `hz` component, in dB relative to full scale.
inline double ToneDb(const std::vector<int16_t>& samples, int rate, double hz) {
    if (samples.empty()) return -200;
    const double w = 2 * M_PI * hz / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
    return 20 * std::log10(amplitude / 32768.0 + 1e-12);
}

// RMS level in dB relative to full scale.
inline double LevelDb(const std::vector<int16_t>& samples) {
    if (samples.empty()) return -200;
    double energy = 0;
    for (int16_t x : samples) energy += static_cast<double>(x) * x;
    return 10 * std::log10(energy / static_cast<double>(samples.size()) / (32768.0 * 32768.0) + 1e-20);
}

// A tone is heard when it is clearly present and carries a good part of the signal's power (a
// lone sine's amplitude is 3 dB above its RMS; each of two equal sines is at the mix's RMS).
inline bool HasTone(const std::vector<int16_t>& samples, int rate, double hz, double minimumDb = -40) {
    double tone = ToneDb(samples, rate, hz);
    return tone > minimumDb && tone > LevelDb(samples) - 6;
}

// The last `seconds` of a recording.
inline std::vector<int16_t> Tail(const std::vector<int16_t>& samples, int rate, double seconds) {
    size_t n = static_cast<size_t>(seconds * rate);
    if (n >= samples.size()) return samples;
    return std::vector<int16_t>(samples.end() - static_cast<long>(n), samples.end());
}

// Where bursts begin in a timed record, in seconds of the steady clock: each first sample above
// `threshold` (a fraction of full scale) after at least quietMs without one.
inline std::vector<double> BurstOnsets(const std::vector<int16_t>& samples,
                                       std::chrono::steady_clock::time_point firstSampleAt, int rate,
                                       double threshold = 0.1, int quietMs = 50) {
    const double start = std::chrono::duration<double>(firstSampleAt.time_since_epoch()).count();
    const int limit = static_cast<int>(threshold * 32768);
    const size_t quiet = static_cast<size_t>(quietMs) * static_cast<size_t>(rate) / 1000;
    std::vector<double> onsets;
    size_t lastLoud = 0;
    bool heardAny = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= limit) continue;
        if ((!heardAny && i >= quiet) || (heardAny && i - lastLoud >= quiet))
            onsets.push_back(start + static_cast<double>(i) / rate);
        heardAny = true;
        lastLoud = i;
    }
    return onsets;
}

// One-way delays in milliseconds: from each burst sent to the first burst heard after it (within
// `windowMs`).
inline std::vector<double> OneWayDelaysMs(const std::vector<double>& sent, const std::vector<double>& heard,
                                          double windowMs = 400) {
    std::vector<double> delays;
    for (double at : sent) {
        for (double h : heard) {
            double ms = (h - at) * 1000;
            if (ms < 0) continue;
            if (ms <= windowMs) delays.push_back(ms);
            break;
        }
    }
    return delays;
}

struct HeardBurst {
    double delayMs;
    double level;  // its mean loudness above that of its surroundings, of full scale
};

// Bursts `burstMs` long that began at `sentOnsets` (seconds of the steady clock), as heard in a
// timed record: for each, the lag below `maxMs` at which the heard loudness (the peak of each
// millisecond) is the most above that of 10 ms on either side. Processing that turns a burst down,
// at its start or throughout, does not move it: only where it lies does. Bursts not heard (at that
// lag the loudness lies less than a hundredth of full scale above that of its surroundings) are
// left out.
inline std::vector<HeardBurst> HeardBursts(const std::vector<double>& sentOnsets, int burstMs,
                                           const std::vector<int16_t>& heard,
                                           std::chrono::steady_clock::time_point heardStart, int rate, double maxMs) {
    const size_t step = static_cast<size_t>(rate) / 1000, edge = 10, points = static_cast<size_t>(burstMs) + 2 * edge;
    const double start = std::chrono::duration<double>(heardStart.time_since_epoch()).count();
    std::vector<double> peak(heard.size(), 0);
    for (size_t i = 0; i + step <= heard.size(); ++i)
        for (size_t k = i; k < i + step; ++k) peak[i] = std::max(peak[i], std::abs(static_cast<double>(heard[k])));
    // The burst's shape with its mean taken out: 1 inside, 0 in the quiet around it.
    const double inside = static_cast<double>(burstMs) / static_cast<double>(points);
    std::vector<double> shape(points);
    for (size_t j = 0; j < points; ++j)
        shape[j] = (j >= edge && j < edge + static_cast<size_t>(burstMs) ? 1 : 0) - inside;
    // A lag's score is the burst's mean loudness above that of its surroundings, times this.
    const double scale = static_cast<double>(burstMs) * (1 - inside) * 32768;
    std::vector<HeardBurst> bursts;
    for (double onset : sentOnsets) {
        const double from = (onset - start) * rate - static_cast<double>(edge * step);
        if (from < 0) continue;
        const size_t first = static_cast<size_t>(from), lags = static_cast<size_t>(maxMs * rate / 1000);
        if (first + lags + points * step > heard.size()) break;
        double best = 0;
        size_t bestLag = 0;
        for (size_t lag = 0; lag < lags; ++lag) {
            double product = 0;
            for (size_t j = 0; j < points; ++j) product += peak[first + lag + j * step] * shape[j];
            if (product > best) best = product, bestLag = lag;
        }
        if (best / scale >= 0.01) bursts.push_back({static_cast<double>(bestLag) * 1000 / rate, best / scale});
    }
    return bursts;
}

}  // namespace zor_test
