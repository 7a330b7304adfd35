/*
 * Collects a stream writer's output in a zero-filled byte vector whose size is the capacity. Write
 * copies at the offset and grows the vector when needed, Seek moves the offset within the
 * capacity, and Bytes returns what lies before the offset.
 */
#include "shell/growable_write_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

GrowableWriteHandler::GrowableWriteHandler(size_t growthStep)
    : m_nGrowthStep(growthStep > 0 ? growthStep : 1), m_data(growthStep) {}

size_t GrowableWriteHandler::Write(const void* ptr, size_t size, size_t n) {
    if (!ptr || size == 0 || n == 0) return 0;
    // Rejects a size*n that overflows size_t.
    if (n > std::numeric_limits<size_t>::max() / size) return 0;
    const size_t length = size * n;
    std::lock_guard<std::mutex> lock(m_mtx);
    const size_t offset = static_cast<size_t>(m_nOffset);
    if (length > static_cast<size_t>(std::numeric_limits<int64>::max()) - offset) return 0;
    // Reaching the end exactly grows too.
    if (offset + length >= m_data.size()) {
        // Growth is the larger of the step and the write: with step 4096, capacity 4096 and offset
        // 4000, a 200-byte write reaches 4200 >= 4096, so capacity becomes 8192.
        const size_t grow = std::max(m_nGrowthStep, length);
        if (grow > std::numeric_limits<size_t>::max() - m_data.size()) return 0;
        // Allocation failure returns 0 with the buffer and offset unchanged.
        try {
            m_data.resize(m_data.size() + grow, 0);
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (const std::length_error&) {
            return 0;
        }
    }
    memcpy(m_data.data() + offset, ptr, length);
    m_nOffset += static_cast<int64>(length);
    return n;
}

int GrowableWriteHandler::Seek(int64 offset, int whence) {
    std::lock_guard<std::mutex> lock(m_mtx);
    const int64 capacity = static_cast<int64>(m_data.size());
    int64 target;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            // Only a positive move can overflow; a negative one below zero fails the range check
            // further down.
            if (offset > 0 ? m_nOffset > std::numeric_limits<int64>::max() - offset : false) return -1;
            target = m_nOffset + offset;
            break;
        case SEEK_END:
            // From the end of what is allocated.
            if (offset == std::numeric_limits<int64>::min()) return -1;
            // The offset's sign is ignored: 10 and -10 both mean ten bytes before the capacity.
            if ((offset < 0 ? -offset : offset) > capacity) return -1;
            target = capacity - (offset < 0 ? -offset : offset);
            break;
        default:
            return -1;
    }
    if (target < 0 || target > capacity) return -1;
    m_nOffset = target;
    return 0;
}

int64 GrowableWriteHandler::Tell() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_nOffset;
}

std::vector<uint8_t> GrowableWriteHandler::Bytes() {
    std::lock_guard<std::mutex> lock(m_mtx);
    // After a backward seek the result is shorter, since it stops at the offset.
    return std::vector<uint8_t>(m_data.begin(), m_data.begin() + m_nOffset);
}

int64 GrowableWriteHandler::Capacity() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return static_cast<int64>(m_data.size());
}
