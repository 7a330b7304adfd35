#pragma once
// Byte buffers behind one interface: CExtendBuffer (linear, may grow) holds requests and bodies,
// CCircularBuffer (ring) holds received bytes. Write, Read and Consume take the buffer's own lock,
// so one producer and one consumer on different threads may share a buffer; the other operations
// are for the thread that owns the buffer at that moment.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/thread_base.h"

class CBuffer {
public:
    explicit CBuffer(int kind) : m_nKind(kind) {}
    virtual ~CBuffer() = default;
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    virtual size_t GetDataSize() const = 0;
    virtual size_t GetFreeSize() const = 0;
    virtual size_t Write(const std::string& text) { return Write(text.data(), text.size()); }
    virtual size_t Write(const void* data, size_t count) = 0;
    virtual size_t Read(void* dst, size_t count, bool peek) = 0;
    virtual int Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual bool IsGrowable() const = 0;
    virtual size_t Consume(size_t count) = 0;

    int Kind() const { return m_nKind; }

protected:
    int m_nKind;  // 0 linear, 1 ring
};

class CExtendBuffer : public CBuffer {
public:
    CExtendBuffer(size_t initialCapacity, size_t maxSize);
    ~CExtendBuffer() override;

    size_t GetDataSize() const override { return m_nDataSize; }
    size_t GetFreeSize() const override { return m_nCapacity - m_nDataSize; }
    using CBuffer::Write;
    size_t Write(const void* data, size_t count) override;
    size_t Read(void* dst, size_t count, bool peek) override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool IsGrowable() const override { return m_bGrowable; }
    size_t Consume(size_t count) override;

    // Without the lock, for the owning thread.
    char* GetData(size_t& size) {
        size = m_nDataSize;
        return m_pData.get();
    }
    char* Reserve(size_t n, bool addNul);
    size_t Capacity() const { return m_nCapacity; }

private:
    void Grow(size_t n);

    size_t m_nCapacity;
    size_t m_nMaxSize;
    std::unique_ptr<char[]> m_pData;
    SemHandle m_lock;
    bool m_bGrowable;
    std::atomic<size_t> m_nDataSize{0};
};

class CCircularBuffer : public CBuffer {
public:
    CCircularBuffer(size_t capacity, size_t maxSize);
    ~CCircularBuffer() override;

    size_t GetDataSize() const override { return m_nDataSize; }
    size_t GetFreeSize() const override { return m_nCapacity - m_nDataSize; }
    using CBuffer::Write;
    size_t Write(const void* data, size_t count) override;
    size_t Read(void* dst, size_t count, bool peek) override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool IsGrowable() const override { return m_bGrowable; }
    size_t Consume(size_t count) override;
    size_t Capacity() const { return m_nCapacity; }

private:
    void Grow(size_t n);
    size_t CopyOut(void* dst, size_t count) const;

    size_t m_nCapacity;
    size_t m_nMaxSize;
    bool m_bGrowable;
    std::unique_ptr<char[]> m_pData;
    std::atomic<size_t> m_nDataSize{0};
    size_t m_nReadPos = 0;
    size_t m_nWritePos = 0;
    SemHandle m_lock;
};
