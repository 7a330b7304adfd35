#pragma once
// The inside of an RTP channel (unicast or multicast play-out): sockets, a receive thread that
// filters, decrypts and queues packets, the jitter buffer the mixer plays from, and the sending
// side that the mixer feeds. See rtp_channel.h for the rules it keeps.
//
// Locks: m_sendMutex guards everything about sending (codec, sequence, SSRC, peer, outbound
// SRTP, the sockets' use for sending); m_receiveMutex everything about receiving (decoder, SSRC
// lock, sequence statistics, inbound SRTP). Neither is held while the other is taken.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/voicekit/rtp_channel.h"
#include "platform/voicekit/src/audio_processing.h"
#include "platform/voicekit/src/channel_core.h"
#include "platform/voicekit/src/jitter_buffer.h"
#include "platform/voicekit/src/packetizer.h"
#include "platform/voicekit/src/rtp_packet.h"
#include "platform/voicekit/src/srtp_session.h"
#include "platform/voicekit/src/udp_socket.h"

namespace voicekit::detail {

// Received sequence numbers, as RFC 3550 A.1 counts them.
struct SequenceCount {
    bool started = false;
    uint16_t maxSeq = 0;
    uint32_t cycles = 0;
    uint32_t baseSeq = 0;
    uint64_t received = 0;
    uint32_t expectedPrior = 0;
    uint64_t receivedPrior = 0;

    void Update(uint16_t seq);
    uint32_t ExtendedMax() const { return cycles + maxSeq; }
    int64_t Lost() const;
};

class RtpCore : public ChannelCore {
public:
    struct Multicast {
        std::string group;
        int ttl;
        std::string interfaceAddress;
        uint16_t port;
    };

    RtpCore(std::shared_ptr<EngineCore> engine, StreamingMode mode, const std::string& localAddress,
            uint16_t rtpPort, uint16_t rtcpPort);
    RtpCore(std::shared_ptr<EngineCore> engine, StreamingMode mode, const Multicast& multicast);
    ~RtpCore() override;

    bool Produce(int16_t* frame) override;
    void Consume(const int16_t* mix) override;
    void OnJoined() override;
    void Shutdown() override;
    void SetSendCodec(const CodecChoice& codec) override;
    void SetReceiveCodec(const CodecChoice& codec) override;

    void SetJitterBounds(int minMs, int maxMs);
    void SetSsrc(uint32_t ssrc, uint32_t sequenceMask);
    uint32_t Ssrc() const;
    void SetDscp(int dscp);
    void SetPeer(const std::string& address, uint16_t rtpPort, uint16_t rtcpPort);
    uint16_t PeerRtpPort() const;
    void EnableSrtp(int suite);
    void SetLocalKey(const uint8_t* material, size_t length);
    void SetPeerKey(const uint8_t* material, size_t length);
    uint16_t LocalRtpPort() const { return m_localRtpPort; }
    uint16_t LocalRtcpPort() const { return m_localRtcpPort; }

    RtpStatistics Statistics() const;
    std::string StatisticsLine() const;

private:
    void StartReceiving();
    void ReceiveLoop();
    void HandleRtp(uint8_t* data, size_t length, const sockaddr_in& from);
    void HandleRtcp(uint8_t* data, size_t length, const sockaddr_in& from);
    void SendRtcpIfDue(int64_t nowMs);
    void SendPacket(const uint8_t* payload, size_t bytes, size_t samples);

    const bool m_multicast;
    UdpSocket m_rtp;
    UdpSocket m_rtcp;
    uint16_t m_localRtpPort = 0;
    uint16_t m_localRtcpPort = 0;
    std::string m_cname;
    int m_wake = -1;  // eventfd that ends the receive thread's wait
    std::thread m_receiver;
    std::atomic<bool> m_srtpOn{false};

    // Sending.
    mutable std::mutex m_sendMutex;
    bool m_closed = false;
    Packetizer m_packetizer;
    uint8_t m_payloadType = 0;
    uint32_t m_ssrc = 0;
    uint16_t m_sequence = 0;
    uint32_t m_timestamp = 0;
    bool m_marker = true;
    bool m_havePeer = false;
    sockaddr_in m_peerRtp{};
    sockaddr_in m_peerRtcp{};
    std::unique_ptr<SrtpSession> m_outbound;
    uint64_t m_packetsSent = 0;
    uint64_t m_octetsSent = 0;
    uint64_t m_rtcpSent = 0;
    bool m_sentSinceReport = false;
    uint32_t m_lastSentTimestamp = 0;
    int64_t m_lastSentWallMs = 0;
    std::array<uint8_t, kRtpHeaderSize + 4096 + kSrtpOverhead> m_packet{};
    int64_t m_nextRtcpMs = 0;

    // Receiving.
    mutable std::mutex m_receiveMutex;
    std::unique_ptr<Decoder> m_decoder;
    std::unique_ptr<FrameResampler> m_receiveResampler;
    CodecId m_receiveCodec = CodecId::Pcmu;
    uint8_t m_receivePayloadType = 0;
    size_t m_receiveFrame = 160;
    std::array<int16_t, JitterBuffer::kMaxPacketSamples> m_decoded{};
    in_addr m_peerAddress{};
    std::unique_ptr<SrtpSession> m_inbound;
    bool m_ssrcLocked = false;
    uint32_t m_remoteSsrc = 0;
    int64_t m_lastAcceptedWallMs = 0;
    SequenceCount m_sequenceCount;
    uint64_t m_rejected = 0;
    uint64_t m_srtpFailures = 0;
    uint64_t m_rtcpReceived = 0;
    bool m_srReceived = false;
    uint32_t m_lastSrMiddle = 0;
    int64_t m_lastSrWallMs = 0;
    ComfortNoise m_comfortNoise;

    JitterBuffer m_jitter;
    std::atomic<int64_t> m_mediaMs{0};
    std::atomic<int64_t> m_lastProducedWallMs{0};
};

}  // namespace voicekit::detail
