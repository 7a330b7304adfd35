#pragma once
// GrowableWriteHandler: a memory sink for a stream writer that grows as it is written (by at
// least its growth step). Every byte of its buffer is initialised: growth fills the new part with
// zeros, so the bytes up to the offset that a caller hands on never hold stale memory, even after
// a seek past what was written. Any thread; the lock guards data, capacity and offset.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/webfw/cef_drag_data.h"

class GrowableWriteHandler : public CefWriteHandler {
public:
    explicit GrowableWriteHandler(size_t growthStep);

    // Count of items written: all of them, or 0 when the buffer cannot grow (nothing is written).
    size_t Write(const void* ptr, size_t size, size_t n) override;
    int Seek(int64 offset, int whence) override;
    int64 Tell() override;
    int Flush() override { return 0; }
    bool MayBlock() override { return false; }

    // The bytes from the start to the offset (what sequential writes wrote).
    std::vector<uint8_t> Bytes();
    int64 Capacity();

private:
    std::mutex m_mtx;
    size_t m_nGrowthStep;
    std::vector<uint8_t> m_data;  // its size is the capacity
    int64 m_nOffset = 0;
    IMPLEMENT_REFCOUNTING(GrowableWriteHandler);
};
