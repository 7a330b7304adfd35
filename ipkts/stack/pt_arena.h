#pragma once
// Buffers of sent reliable packets, which live until their retransmission ends. They are cut in
// allocation order from a fixed 10240-byte ring (space comes back when the oldest buffers are
// released) and come from the heap only when the ring is full. Each buffer keeps its send record
// and sits on a pending list (ring or heap) until it is released. Not thread-safe: every call is
// made under the stack's send lock.
#include <cstddef>
#include <cstdint>

struct PtPktBuf {
    uint16_t state;      // PT_BUF_FREE, else the packet's SeqNo
    uint16_t size;       // bytes of the whole buffer, this head included
    uint16_t remaining;  // retransmissions left
    uint16_t step;       // retransmission step in ms
    PtPktBuf* prev;      // pending list
    PtPktBuf* next;
    int sock;            // send record
    uint32_t dstIp;      // host order
    uint16_t dstPort;    // host order
    uint16_t length;     // packet bytes
    uint8_t onHeap;
    uint8_t wrap;        // a marker that sends the ring's reader back to its start

    uint8_t* Packet() { return reinterpret_cast<uint8_t*>(this) + kHead; }
    static constexpr size_t kHead = 48;
};
static_assert(sizeof(PtPktBuf) <= PtPktBuf::kHead, "packet buffer head grew");

inline constexpr uint16_t PT_BUF_FREE = 0xFFFF;
inline constexpr size_t PT_ARENA_RING_SIZE = 10240;

class PtArena {
public:
    PtArena() = default;
    ~PtArena() { Reset(); }
    PtArena(const PtArena&) = delete;
    PtArena& operator=(const PtArena&) = delete;

    // A buffer for a packet of `packetLen` bytes, from the ring or else the heap; null when
    // neither has room.
    PtPktBuf* Alloc(size_t packetLen);
    // Puts a buffer on its pending list with its SeqNo as state.
    void MarkPending(PtPktBuf* buf, uint16_t seqNo);
    // Takes a buffer off its pending list and frees its space.
    void Release(PtPktBuf* buf);
    // Frees everything (stop of the transmit side).
    void Reset();

    int PendingCount() const { return m_pendingCount; }
    size_t RingUsed() const { return m_used; }
    int HeapCount() const { return m_heapCount; }

private:
    PtPktBuf* RingAlloc(size_t size);
    void RingReclaim();
    PtPktBuf* At(size_t offset) { return reinterpret_cast<PtPktBuf*>(m_ring + offset); }

    alignas(8) uint8_t m_ring[PT_ARENA_RING_SIZE];
    size_t m_head = 0;   // next allocation
    size_t m_tail = 0;   // oldest live buffer
    size_t m_used = 0;   // bytes between tail and head, wrap markers included
    PtPktBuf* m_pendingRing = nullptr;
    PtPktBuf* m_pendingHeap = nullptr;
    int m_pendingCount = 0;
    int m_heapCount = 0;
};
