// Linear and ring byte buffers.
#include "core/buffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "core/utilities.h"

// At least one byte is allocated even for a capacity of 0, so the block pointer is never null. The
// buffer can grow only when there is no maximum (0) or it starts below the maximum.
CExtendBuffer::CExtendBuffer(size_t initialCapacity, size_t maxSize)
    : CBuffer(0),
      m_nCapacity(initialCapacity),
      m_nMaxSize(maxSize),
      m_pData(new char[initialCapacity > 0 ? initialCapacity : 1]),
      m_bGrowable(maxSize == 0 || initialCapacity < maxSize) {
    SemaphoreCreate(&m_lock, 1);
}

CExtendBuffer::~CExtendBuffer() { SemaphoreRelease(&m_lock); }

// Growing only ever enlarges the block. A request at or below the capacity, beyond a nonzero
// maximum, or on a fixed buffer does nothing, so callers check the free room again afterwards.
void CExtendBuffer::Grow(size_t n) {
    if (!m_bGrowable || (m_nMaxSize != 0 && n > m_nMaxSize) || m_nCapacity >= n) return;
    std::unique_ptr<char[]> block(new char[n]);
    if (m_nDataSize > 0) std::memcpy(block.get(), m_pData.get(), m_nDataSize);
    m_pData = std::move(block);
    m_nCapacity = n;
}

// With 10 bytes held and a maximum of 16, writing 8 asks Grow for 18, which is refused. Only the
// free room is then filled, and the count actually stored is returned.
size_t CExtendBuffer::Write(const void* data, size_t count) {
    if (data == nullptr || count == 0) return 0;
    SemLock lock(m_lock);
    if (GetFreeSize() < count && m_bGrowable) Grow(m_nDataSize + count);
    size_t n = std::min(count, GetFreeSize());
    std::memcpy(m_pData.get() + m_nDataSize, data, n);
    m_nDataSize += n;
    return n;
}

// The data always starts at offset 0, so a read that consumes moves everything still held down to
// the front.
size_t CExtendBuffer::Read(void* dst, size_t count, bool peek) {
    if (dst == nullptr || count == 0) return 0;
    SemLock lock(m_lock);
    size_t n = std::min(count, m_nDataSize.load());
    std::memcpy(dst, m_pData.get(), n);
    if (!peek && n > 0) {
        std::memmove(m_pData.get(), m_pData.get() + n, m_nDataSize - n);
        m_nDataSize -= n;
    }
    return n;
}

size_t CExtendBuffer::Consume(size_t count) {
    SemLock lock(m_lock);
    size_t n = std::min(count, m_nDataSize.load());
    if (n > 0) {
        std::memmove(m_pData.get(), m_pData.get() + n, m_nDataSize - n);
        m_nDataSize -= n;
    }
    return n;
}

// The NUL is copied but not counted, so it sits just past the data until the next write overwrites
// it. A text that does not fit with its NUL writes nothing and returns 0.
int CExtendBuffer::Printf(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    int length = CUtilities::FormatStringV(text, format, args);
    va_end(args);
    if (length <= 0) return length;
    size_t needed = text.size() + 1;  // the text and its NUL
    if (GetFreeSize() < needed) Grow(m_nCapacity + needed);
    if (GetFreeSize() < needed) return 0;
    std::memcpy(m_pData.get() + m_nDataSize, text.c_str(), needed);
    m_nDataSize += text.size();
    return length;
}

// With 100 bytes held and 10 asked with a NUL, Grow is asked for 100 + 11 + 200 = 311. The
// returned bytes already count as data.
char* CExtendBuffer::Reserve(size_t n, bool addNul) {
    size_t needed = n + (addNul ? 1 : 0);
    if (GetFreeSize() < needed) {
        // Room for the request plus twice what is held, so that repeated appends stay cheap.
        Grow(m_nDataSize + needed + 2 * m_nDataSize);
        if (GetFreeSize() < needed) return nullptr;
    }
    char* at = m_pData.get() + m_nDataSize;
    if (addNul) at[n] = '\0';
    m_nDataSize += n;
    return at;
}

// The maximum is never below the capacity, and growth needs a maximum above it; a maximum of 0
// fixes the size.
CCircularBuffer::CCircularBuffer(size_t capacity, size_t maxSize)
    : CBuffer(1),
      m_nCapacity(capacity),
      m_nMaxSize(std::max(capacity, maxSize)),
      m_bGrowable(capacity < maxSize),
      m_pData(capacity > 0 ? new char[capacity] : nullptr) {
    SemaphoreCreate(&m_lock, 1);
}

CCircularBuffer::~CCircularBuffer() { SemaphoreRelease(&m_lock); }

// Data that does not wrap is copied as it lies, with both positions kept. Wrapped or full data is
// unrolled to the start of the new block.
void CCircularBuffer::Grow(size_t n) {
    if (!m_bGrowable || (m_nMaxSize != 0 && n > m_nMaxSize) || m_nCapacity >= n) return;
    std::unique_ptr<char[]> block(new char[n]);
    if (m_nReadPos < m_nWritePos) {
        std::memcpy(block.get(), m_pData.get(), m_nCapacity);
    } else if (m_nDataSize > 0) {
        CopyOut(block.get(), m_nDataSize);
        m_nReadPos = 0;
        m_nWritePos = m_nDataSize;
    } else {
        m_nReadPos = m_nWritePos = 0;
    }
    m_pData = std::move(block);
    m_nCapacity = n;
    if (m_nWritePos == m_nCapacity) m_nWritePos = 0;
}

// Copying leaves the read position in place and splits where the data wraps. With capacity 8, read
// position 6 and count 4, 2 bytes come from the end and 2 from the start.
size_t CCircularBuffer::CopyOut(void* dst, size_t count) const {
    auto* out = static_cast<char*>(dst);
    size_t first = std::min(count, m_nCapacity - m_nReadPos);
    std::memcpy(out, m_pData.get() + m_nReadPos, first);
    if (count > first) std::memcpy(out + first, m_pData.get(), count - first);
    return count;
}

size_t CCircularBuffer::Write(const void* data, size_t count) {
    if (data == nullptr || count == 0) return 0;
    SemLock lock(m_lock);
    if (GetFreeSize() < count && m_bGrowable) Grow(m_nDataSize + count);
    size_t n = std::min(count, GetFreeSize());
    if (n == 0) return 0;
    const auto* in = static_cast<const char*>(data);
    size_t first = std::min(n, m_nCapacity - m_nWritePos);
    std::memcpy(m_pData.get() + m_nWritePos, in, first);
    if (n > first) std::memcpy(m_pData.get(), in + first, n - first);
    m_nWritePos = (m_nWritePos + n) % m_nCapacity;
    m_nDataSize += n;
    return n;
}

size_t CCircularBuffer::Read(void* dst, size_t count, bool peek) {
    if (dst == nullptr || count == 0) return 0;
    SemLock lock(m_lock);
    size_t n = std::min(count, m_nDataSize.load());
    if (n == 0) return 0;
    CopyOut(dst, n);
    if (!peek) {
        m_nReadPos = (m_nReadPos + n) % m_nCapacity;
        m_nDataSize -= n;
    }
    return n;
}

size_t CCircularBuffer::Consume(size_t count) {
    SemLock lock(m_lock);
    size_t n = std::min(count, m_nDataSize.load());
    if (n == 0) return 0;
    m_nReadPos = (m_nReadPos + n) % m_nCapacity;
    m_nDataSize -= n;
    return n;
}

// Unlike the linear buffer, no NUL is written, and a text that does not fit is stored in part. The
// result is the number of bytes stored.
int CCircularBuffer::Printf(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    int length = CUtilities::FormatStringV(text, format, args);
    va_end(args);
    if (length <= 0) return length;
    return static_cast<int>(Write(text.data(), text.size()));
}
