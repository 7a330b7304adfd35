/*
 * A fixed pool of packets sits between the conversation mixer and one taker. Consume encodes each
 * mix with the channel's packetizer, and Store copies each finished payload into a free slot and
 * queues its index in a ring of ready slots. TakeOldest pops the ring's head, DigitalPacket holds
 * that index with a shared_ptr to the core, and Give returns it to the free list. One mutex guards
 * packetizer, free list and ring; SetSendCodec rebuilds them all.
 */
#include "platform/voicekit/digital_channel.h"

#include <cstring>

#include "platform/voicekit/engine.h"
#include "platform/voicekit/error.h"
#include "platform/voicekit/src/digital_core.h"
#include "platform/voicekit/src/engine_core.h"

namespace voicekit {

namespace detail {

DigitalCore::DigitalCore(std::shared_ptr<EngineCore> engine, StreamingMode mode)
    : ChannelCore(std::move(engine), mode) {
    // This call is made from the constructor body, so DigitalCore's own SetSendCodec runs and
    // builds the pool before the core is used.
    SetSendCodec({CodecId::Linear16k, 20});
}

bool DigitalCore::Produce(int16_t*, int) {
    return false;
}

void DigitalCore::SetSendCodec(const CodecChoice& codec) {
    ChannelCore::SetSendCodec(codec);
    // The new packetizer and pool are built before the lock is taken, so their allocation does not
    // hold up Consume. If the check below throws, they are discarded and the old pool stays.
    Packetizer packetizer;
    packetizer.Configure(codec);
    std::vector<Packet> pool(kPoolPackets);
    for (auto& packet : pool) packet.bytes.assign(packetizer.MaxPayload(), 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every slot is free, ready or lent. With two packets lent out, free plus ready falls two
    // short of the pool size and the rebuild is refused.
    if (m_pool.size() != m_free.size() + m_readyCount)
        throw StateError("packets of the digital channel are still lent out");
    m_packetizer = std::move(packetizer);
    m_pool = std::move(pool);
    m_free.clear();
    m_free.reserve(kPoolPackets);
    for (size_t i = 0; i < kPoolPackets; ++i) m_free.push_back(i);
    m_ready.assign(kPoolPackets, 0);
    m_readyHead = m_readyCount = 0;
    m_rate = SpecOf(codec.id).clockRate;
}

void DigitalCore::Consume(const int16_t* mix, int rate) {
    // In ReceiveOnly mode the mix is dropped without being packetized.
    if (!Sends(m_mode)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The packetizer calls back once per completed packet, which may be none, one or several times
    // per mix. Each packet reaches Store with the lock already held, and the third argument is
    // ignored.
    m_packetizer.Add(mix, rate, [this](const uint8_t* payload, size_t bytes, size_t) { Store(payload, bytes); });
}

// With m_mutex held.
void DigitalCore::Store(const uint8_t* payload, size_t bytes) {
    // When every slot is ready or lent, the newest payload is dropped and counted, so older
    // waiting packets survive.
    if (m_free.empty()) {
        ++m_dropped;
        return;
    }
    size_t index = m_free.back();
    m_free.pop_back();
    // Each slot was sized to the packetizer's MaxPayload in SetSendCodec.
    std::memcpy(m_pool[index].bytes.data(), payload, bytes);
    m_pool[index].size = bytes;
    // The index is written at the ring's tail. For example, with ring size 8, head 6 and count 3
    // it lands at (6+3)%8 = 1. The ring cannot overflow, since each queued index came off the free
    // list.
    m_ready[(m_readyHead + m_readyCount) % m_ready.size()] = index;
    ++m_readyCount;
}

long DigitalCore::TakeOldest() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // -1 means nothing is waiting; TryTakePacket turns it into an empty packet.
    if (m_readyCount == 0) return -1;
    size_t index = m_ready[m_readyHead];
    m_readyHead = (m_readyHead + 1) % m_ready.size();
    --m_readyCount;
    return static_cast<long>(index);
}

void DigitalCore::Give(size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < m_pool.size()) m_free.push_back(index);
}

const uint8_t* DigitalCore::Data(size_t index) const {
    // These reads take no lock. A lent slot is neither free nor ready, so Store does not write it
    // while the taker reads it.
    return m_pool[index].bytes.data();
}

size_t DigitalCore::Size(size_t index) const {
    return m_pool[index].size;
}

}  // namespace detail

DigitalPacket::DigitalPacket(std::shared_ptr<detail::DigitalCore> owner, size_t index)
    : m_owner(std::move(owner)), m_index(index) {}

DigitalPacket::~DigitalPacket() {
    Release();
}

DigitalPacket::DigitalPacket(DigitalPacket&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_index(other.m_index) {}

DigitalPacket& DigitalPacket::operator=(DigitalPacket&& other) noexcept {
    if (this != &other) {
        // The packet held now is returned before the other's is taken over.
        Release();
        m_owner = std::move(other.m_owner);
        m_index = other.m_index;
    }
    return *this;
}

const uint8_t* DigitalPacket::Data() const {
    return m_owner ? m_owner->Data(m_index) : nullptr;
}

size_t DigitalPacket::Size() const {
    return m_owner ? m_owner->Size(m_index) : 0;
}

void DigitalPacket::Release() {
    if (m_owner) m_owner->Give(m_index);
    // Clearing the owner makes a second Release, or the destructor after one, do nothing.
    m_owner.reset();
}

DigitalChannel::DigitalChannel(Engine& engine, StreamingMode mode)
    : AudioChannel((engine.Core()->CheckStarted("digital channel"),
                    std::make_shared<detail::DigitalCore>(engine.Core(), mode))) {}

detail::DigitalCore& DigitalChannel::Digital() const {
    return static_cast<detail::DigitalCore&>(*m_core);
}

bool DigitalChannel::IsActive() const {
    return m_core->Conversation() != nullptr;
}

DigitalPacket DigitalChannel::TryTakePacket() {
    long index = Digital().TakeOldest();
    if (index < 0) return {};
    // The cast holds because the constructor built m_core as a DigitalCore. The packet's
    // shared_ptr keeps the core alive while the slot is lent.
    return DigitalPacket(std::static_pointer_cast<detail::DigitalCore>(m_core), static_cast<size_t>(index));
}

uint64_t DigitalChannel::DroppedPackets() const {
    return Digital().Dropped();
}

}  // namespace voicekit
