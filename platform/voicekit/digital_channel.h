#pragma once
// A digital channel hands the audio it hears in a conversation (the mix of every other member)
// to its owner as packets, encoded with its send codec: with the 16 kHz linear codec at 20 ms,
// 640-byte packets of 16-bit little-endian mono. Packets wait in a fixed pool (two seconds); when
// nobody takes them the newest are dropped.
//
// Thread contract: made and configured on the owner's thread; packets may be taken on another
// thread (a recorder), one taker at a time.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/voicekit/channel.h"

namespace voicekit {

class Engine;

namespace detail {
class DigitalCore;
}

// One packet lent by a digital channel; it goes back when released or destroyed.
class DigitalPacket {
public:
    DigitalPacket() = default;
    DigitalPacket(std::shared_ptr<detail::DigitalCore> owner, size_t index);
    ~DigitalPacket();
    DigitalPacket(DigitalPacket&& other) noexcept;
    DigitalPacket& operator=(DigitalPacket&& other) noexcept;
    DigitalPacket(const DigitalPacket&) = delete;
    DigitalPacket& operator=(const DigitalPacket&) = delete;

    explicit operator bool() const { return m_owner != nullptr; }
    const uint8_t* Data() const;
    size_t Size() const;
    // Gives the packet back to its channel now.
    void Release();

private:
    std::shared_ptr<detail::DigitalCore> m_owner;
    size_t m_index = 0;
};

class DigitalChannel : public AudioChannel {
public:
    DigitalChannel(Engine& engine, StreamingMode mode);

    // True while the channel takes part in a conversation.
    bool IsActive() const;
    // The oldest waiting packet, or an empty one when none waits; never blocks.
    DigitalPacket TryTakePacket();
    // Packets lost because nobody took them in time.
    uint64_t DroppedPackets() const;

private:
    detail::DigitalCore& Digital() const;
};

}  // namespace voicekit
