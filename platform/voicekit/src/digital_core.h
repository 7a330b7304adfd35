#pragma once
// The inside of a digital channel: the mixer encodes what the channel hears into a fixed pool of
// packets; the taker borrows them in order and gives them back.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/voicekit/src/channel_core.h"
#include "platform/voicekit/src/packetizer.h"

namespace voicekit::detail {

class DigitalCore : public ChannelCore {
public:
    static constexpr size_t kPoolPackets = 100;

    DigitalCore(std::shared_ptr<EngineCore> engine, StreamingMode mode);

    bool Produce(int16_t* frame, int rate) override;
    void Consume(const int16_t* mix, int rate) override;
    int WantedRate() const override { return m_rate; }
    void SetSendCodec(const CodecChoice& codec) override;

    // Index of the oldest waiting packet, or -1.
    long TakeOldest();
    void Give(size_t index);
    const uint8_t* Data(size_t index) const;
    size_t Size(size_t index) const;
    uint64_t Dropped() const { return m_dropped; }

private:
    struct Packet {
        std::vector<uint8_t> bytes;
        size_t size = 0;
    };

    void Store(const uint8_t* payload, size_t bytes);

    std::mutex m_mutex;
    Packetizer m_packetizer;
    std::vector<Packet> m_pool;
    std::vector<size_t> m_free;  // capacity reserved for the whole pool
    std::vector<size_t> m_ready;  // ring of waiting indexes
    size_t m_readyHead = 0;
    size_t m_readyCount = 0;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<int> m_rate{0};
};

}  // namespace voicekit::detail
