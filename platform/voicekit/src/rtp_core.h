#pragma once
// The inside of an RTP channel (unicast or multicast play-out): sockets, the receiving side that
// filters, decrypts and queues packets, the jitter buffer the mixer plays from, and the sending
// side that the mixer feeds. See rtp_channel.h for the rules it keeps. While the channel is mixed,
// the mixing thread takes the RTP packets at each frame; the receive thread keeps RTCP, and RTP
// whenever nobody mixes the channel.
//
// Locks: m_sendMutex guards everything about sending (codec, sequence, SSRC, peer, outbound
// SRTP, the sockets' use for sending); m_receiveMutex everything about receiving (decoder, SSRC
// lock, sequence statistics, inbound SRTP). Neither is held while the other is taken.
// m_mixReadMutex (taken before m_receiveMutex) keeps the RTP socket open while the mixer reads it.
#include <netinet/in.h>

#include <algorithm>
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
        MulticastArrival arrival;
    };

    RtpCore(std::shared_ptr<EngineCore> engine, StreamingMode mode, const std::string& localAddress,
            uint16_t rtpPort, uint16_t rtcpPort);
    RtpCore(std::shared_ptr<EngineCore> engine, StreamingMode mode, const Multicast& multicast);
    ~RtpCore() override;

    bool Produce(int16_t* frame, int rate) override;
    void Consume(const int16_t* mix, int rate) override;
    int WantedRate() const override { return std::max(m_sendRate.load(), m_receiveRate.load()); }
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
    static constexpr size_t kBatch = 8;
    static constexpr size_t kReceiveBuffer = 2048;
    using Buffers = std::array<std::array<uint8_t, kReceiveBuffer>, kBatch>;

    void StartReceiving();
    void ReceiveLoop();
    void Drain(UdpSocket& socket, bool rtp, std::array<Datagram, kBatch>& batch, Buffers& buffers);
    // ageMs: how long ago the packet reached the host.
    void HandleRtp(uint8_t* data, size_t length, const sockaddr_in& from, int64_t ageMs);
    // With m_receiveMutex held; whether the packet was accepted.
    bool AcceptRtp(uint8_t* data, size_t length, const sockaddr_in& from, int64_t ageMs, int64_t now);
    // A multicast stream that has been silent for its bound ends; returns the milliseconds until
    // the one that arrives ends, or -1 when none does.
    int64_t EndSilentArrival(int64_t now);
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
    std::atomic<int> m_sendRate{kNarrowBandRate};
    std::atomic<int> m_receiveRate{kNarrowBandRate};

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
    std::unique_ptr<FrameResampler> m_receiveResampler;  // codec rate to the mixing rate
    int m_receiveMixRate = 0;
    CodecId m_receiveCodec = CodecId::Pcmu;
    uint8_t m_receivePayloadType = 0;
    size_t m_receiveFrame = 160;
    std::array<int16_t, JitterBuffer::kMaxPacketSamples> m_decoded{};
    in_addr m_peerAddress{};
    std::unique_ptr<SrtpSession> m_inbound;
    bool m_ssrcLocked = false;
    uint32_t m_remoteSsrc = 0;
    int64_t m_lastAcceptedWallMs = 0;
    const MulticastArrival m_arrival;  // set once, before the receive thread starts
    bool m_arriving = false;           // a multicast stream came within its silence bound
    SequenceCount m_sequenceCount;
    uint64_t m_rejected = 0;
    uint64_t m_srtpFailures = 0;
    uint64_t m_rtcpReceived = 0;
    bool m_srReceived = false;
    uint32_t m_lastSrMiddle = 0;
    int64_t m_lastSrWallMs = 0;
    ComfortNoise m_comfortNoise;

    // Mixing thread: room for the packets it takes; the lock keeps the socket open meanwhile.
    std::mutex m_mixReadMutex;
    bool m_mixReadClosed = false;
    std::unique_ptr<Buffers> m_mixBuffers = std::make_unique<Buffers>();
    std::array<Datagram, kBatch> m_mixBatch{};

    JitterBuffer m_jitter;
    std::atomic<int64_t> m_mediaMs{0};
    // Written together under m_receiveMutex; the wall time is also read without it (atomic).
    std::atomic<int64_t> m_lastProducedWallMs{0};
    int64_t m_mediaBaseMs = 0;  // media time of the last frame, made at m_lastProducedWallMs
};

}  // namespace voicekit::detail
