#pragma once
// RTP voice channels. An RtpAudioChannel binds its local RTP and RTCP ports when it is made, sends
// the conversation's mix to its peer while its streaming mode sends, and plays what it receives
// through an adaptive jitter buffer while its mode receives. It accepts RTP and RTCP only from its
// peer's address and locks to one sender SSRC (another SSRC is taken only after the first has been
// silent for a second), so a stranger cannot put audio into a call. With SRTP on, nothing is sent
// or played without the matching key. Sent packets carry the DSCP in the IP type-of-service byte.
//
// A MulticastRtpAudioChannel joins a group and plays what arrives on a port (receive only). It can
// tell its owner when a stream begins to arrive and when it has ended, so that the owner opens the
// sound devices only while there is something to play.
//
// Thread contract: owner's thread; a receive thread per channel and the mixing thread are internal.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/voicekit/channel.h"
#include "platform/voicekit/srtp_key.h"

namespace voicekit {

class Engine;

namespace detail {
class RtpCore;
}

struct RtpStatistics {
    uint64_t packetsSent = 0;
    uint64_t octetsSent = 0;
    uint64_t rtcpSent = 0;
    uint64_t packetsReceived = 0;  // accepted from the peer
    uint64_t packetsRejected = 0;  // wrong address, SSRC, payload type or form
    uint64_t srtpFailures = 0;     // failed authentication or decryption
    uint64_t rtcpReceived = 0;
    int64_t packetsLost = 0;
    uint64_t packetsLate = 0;
    uint64_t concealedSamples = 0;
    double jitterMs = 0;
    int jitterTargetMs = 0;
    uint32_t remoteSsrc = 0;
    bool senderReportReceived = false;
};

class RtpAudioChannel : public AudioChannel {
public:
    RtpAudioChannel(Engine& engine, StreamingMode mode, const std::string& localAddress, uint16_t rtpPort,
                    uint16_t rtcpPort);

    // Play-out delay bounds in milliseconds.
    void SetJitterBufferBounds(int minMs, int maxMs);
    // The SSRC of sent packets. The next sequence number starts random within sequenceMask
    // (0xFFFF: any, as RTP recommends; 0: zero).
    void SetSsrc(uint32_t ssrc, uint32_t sequenceMask = 0xFFFF);
    uint32_t GetSsrc() const;
    // DSCP code point 0-63 of sent packets.
    void SetDscp(int dscp);
    // Dotted IPv4 address; an RTCP port of 0 means the RTP port + 1.
    void SetPeer(const std::string& address, uint16_t rtpPort, uint16_t rtcpPort);
    uint16_t GetPeerRtpPort() const;

    // Only suite 1 (AES_CM_128_HMAC_SHA1_80). Once on, SRTP stays on for the channel's life.
    void EnableSrtp(int suite);
    // The key material is copied.
    void SetLocalKey(const SrtpNamedKey& key);
    void SetPeerKey(const SrtpNamedKey& key);

    uint16_t LocalRtpPort() const;
    uint16_t LocalRtcpPort() const;
    RtpStatistics Statistics() const;

private:
    detail::RtpCore& Rtp() const;
};

// Who hears of a multicast stream's arrival: listener(true) when a packet of the group is accepted
// while none had been for silenceMs (or none yet), listener(false) once none has been for silenceMs.
// It is called on the channel's receive thread, or on the mixing thread when the channel is mixed
// as the stream begins, so it returns at once and never calls into the channel.
struct MulticastArrival {
    std::function<void(bool arriving)> listener;
    int silenceMs = 2000;
};

class MulticastRtpAudioChannel : public AudioChannel {
public:
    // Joins `group` on the interface with address localAddress ("0.0.0.0": the system's choice)
    // and receives on `port`. ttl applies to anything the socket sends; rtcpPort must be 0
    // (a play-out has no RTCP).
    MulticastRtpAudioChannel(Engine& engine, StreamingMode mode, const std::string& group, int ttl,
                             const std::string& localAddress, uint16_t port, uint16_t rtcpPort,
                             MulticastArrival arrival = {});

    RtpStatistics Statistics() const;

private:
    detail::RtpCore& Rtp() const;
};

}  // namespace voicekit
