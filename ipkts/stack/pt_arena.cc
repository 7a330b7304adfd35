/*
 * Packet buffers come from a fixed ring of PT_ARENA_RING_SIZE bytes, taken at m_head and given
 * back from m_tail in allocation order, with a fall-back to the heap when the ring has no room.
 * Buffers awaiting acknowledgement sit on one of two doubly linked pending lists, chosen by where
 * they came from. Release frees a heap buffer at once but only marks a ring buffer free. Ring
 * space returns only when the oldest buffers are free, so one buffer still held keeps every later
 * one allocated.
 */
#include "ipkts/stack/pt_arena.h"

#include <new>

namespace {

// Every size is a multiple of 8, so buffers placed end to end in the ring stay 8-byte aligned.
size_t ptRoundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

void ptListPush(PtPktBuf*& list, PtPktBuf* buf) {
    buf->prev = nullptr;
    buf->next = list;
    if (list) list->prev = buf;
    list = buf;
}

void ptListRemove(PtPktBuf*& list, PtPktBuf* buf) {
    if (buf->prev) buf->prev->next = buf->next; else if (list == buf) list = buf->next;
    if (buf->next) buf->next->prev = buf->prev;
    buf->prev = buf->next = nullptr;
}

}  // namespace

PtPktBuf* PtArena::Alloc(size_t packetLen) {
    const size_t size = ptRoundUp8(PtPktBuf::kHead + packetLen);
    // The size must fit the 16-bit size field.
    if (size > 0xFFFF) return nullptr;
    PtPktBuf* buf = RingAlloc(size);
    if (buf == nullptr) {
        uint8_t* mem = new (std::nothrow) uint8_t[size];
        if (mem == nullptr) return nullptr;
        buf = new (mem) PtPktBuf{};
        buf->onHeap = 1;
        ++m_heapCount;
    }
    buf->state = 0;
    buf->size = static_cast<uint16_t>(size);
    return buf;
}

PtPktBuf* PtArena::RingAlloc(size_t size) {
    // An empty ring restarts at offset 0, giving the largest contiguous space.
    if (m_used == 0) m_head = m_tail = 0;
    size_t at;
    // Here the used bytes run from m_tail up to m_head, so free space lies after m_head and before
    // m_tail.
    if (m_used == 0 || m_head > m_tail) {
        if (size <= PT_ARENA_RING_SIZE - m_head) {
            at = m_head;
        } else if (size <= m_tail) {
            // Not enough room before the end: leave a marker there and go on at the start.
            const size_t gap = PT_ARENA_RING_SIZE - m_head;
            // A gap too small for a header gets no marker; RingReclaim recognises it by its
            // distance to the end of the ring instead.
            if (gap >= PtPktBuf::kHead) {
                PtPktBuf* marker = new (At(m_head)) PtPktBuf{};
                marker->wrap = 1;
                marker->size = static_cast<uint16_t>(gap);
            }
            m_used += gap;
            at = 0;
        } else {
            return nullptr;
        }
    } else if (size <= m_tail - m_head) {
        at = m_head;
    } else {
        return nullptr;
    }
    m_head = at + size;
    m_used += size;
    return new (At(at)) PtPktBuf{};
}

void PtArena::RingReclaim() {
    while (m_used > 0) {
        // Either a marker or a tail too close to the end means the rest of the ring is padding, so
        // it is skipped.
        if (PT_ARENA_RING_SIZE - m_tail < PtPktBuf::kHead || At(m_tail)->wrap) {
            m_used -= PT_ARENA_RING_SIZE - m_tail;
            m_tail = 0;
            continue;
        }
        PtPktBuf* oldest = At(m_tail);
        // Reclaiming stops at the first buffer still in use.
        if (oldest->state != PT_BUF_FREE) break;
        m_used -= oldest->size;
        m_tail += oldest->size;
    }
    if (m_used == 0) m_head = m_tail = 0;
}

void PtArena::MarkPending(PtPktBuf* buf, uint16_t seqNo) {
    // While pending, state holds the packet's sequence number.
    buf->state = seqNo;
    ptListPush(buf->onHeap ? m_pendingHeap : m_pendingRing, buf);
    ++m_pendingCount;
}

void PtArena::Release(PtPktBuf* buf) {
    if (buf == nullptr) return;
    PtPktBuf*& list = buf->onHeap ? m_pendingHeap : m_pendingRing;
    // Only a buffer that is on a list is unlinked and uncounted, so a buffer that was never made
    // pending can also be released.
    if (buf->prev != nullptr || list == buf) {
        ptListRemove(list, buf);
        --m_pendingCount;
    }
    if (buf->onHeap) {
        buf->~PtPktBuf();
        delete[] reinterpret_cast<uint8_t*>(buf);
        --m_heapCount;
        return;
    }
    buf->state = PT_BUF_FREE;
    RingReclaim();
}

void PtArena::Reset() {
    while (m_pendingHeap != nullptr) Release(m_pendingHeap);
    m_pendingRing = nullptr;
    m_pendingCount = 0;
    m_head = m_tail = m_used = 0;
}
