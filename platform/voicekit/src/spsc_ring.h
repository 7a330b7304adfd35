#pragma once
// Single-producer single-consumer ring of samples, which gathers what an audio callback hands over
// in pieces into the 20 ms frames it is mixed in: no lock, no allocation after construction.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace voicekit::detail {

class SampleRing {
public:
    explicit SampleRing(size_t minimumCapacity) {
        size_t capacity = 1;
        while (capacity < minimumCapacity) capacity <<= 1;
        m_data.assign(capacity, 0);
        m_mask = capacity - 1;
    }

    size_t Capacity() const { return m_data.size(); }
    size_t Available() const { return m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire); }

    // Producer: writes what fits, returns how much.
    size_t Write(const int16_t* samples, size_t count) {
        size_t write = m_write.load(std::memory_order_relaxed);
        size_t read = m_read.load(std::memory_order_acquire);
        size_t n = std::min(count, m_data.size() - (write - read));
        for (size_t i = 0; i < n; ++i) m_data[(write + i) & m_mask] = samples[i];
        m_write.store(write + n, std::memory_order_release);
        return n;
    }

    // Consumer: reads what is there, returns how much.
    size_t Read(int16_t* samples, size_t count) {
        size_t read = m_read.load(std::memory_order_relaxed);
        size_t write = m_write.load(std::memory_order_acquire);
        size_t n = std::min(count, write - read);
        for (size_t i = 0; i < n; ++i) samples[i] = m_data[(read + i) & m_mask];
        m_read.store(read + n, std::memory_order_release);
        return n;
    }

private:
    std::vector<int16_t> m_data;
    size_t m_mask = 0;
    std::atomic<size_t> m_write{0};
    std::atomic<size_t> m_read{0};
};

}  // namespace voicekit::detail
