/*
 * Runs the network side of an RTP channel. It owns an RTP socket and an RTCP socket (the RTP
 * socket only for multicast play-out), a receive thread that polls them together with an eventfd,
 * and the mixer-facing Produce and Consume. Incoming RTP goes through AcceptRtp's source, SRTP,
 * header, SSRC and payload-type checks and then enters the jitter buffer, stamped with its arrival
 * on the media clock; Produce decodes from that buffer and resamples when the mixing rate differs.
 * Consume feeds the packetizer, and SendPacket heads and sends each packet it emits. RTCP reports
 * combine the receive statistics with the send counters every few seconds, and Shutdown wakes and
 * joins the thread before the sockets close.
 */
#include "platform/voicekit/src/rtp_core.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>

#include "platform/voicekit/error.h"
#include "platform/voicekit/src/engine_core.h"
#include "platform/voicekit/src/rtcp.h"

namespace voicekit::detail {

namespace {

// Another sender SSRC is taken only after the locked one has been silent this long.
constexpr int64_t kSsrcHoldMs = 1000;
// Packets are queued for play-out only while the mixer has asked for audio this recently.
constexpr int64_t kPlayingWindowMs = 100;
// How often the receive thread looks whether a mixed channel is still mixed: one wake-up a
// second during a call. RTP that arrives after the mixing stopped waits in the socket until then.
constexpr int kMixedCheckMs = 1000;
// Delay of the first RTCP report after the receive thread starts; SendRtcpIfDue spreads later ones
// around kReportIntervalMs.
constexpr int64_t kFirstReportMs = 1000;
constexpr int64_t kReportIntervalMs = 5000;
// Jitter buffer bounds in milliseconds, used until SetJitterBounds replaces them.
constexpr int kDefaultJitterMinMs = 40;
constexpr int kDefaultJitterMaxMs = 200;

// Milliseconds from a datagram's arrival to `now`, within 0-1000 (0 when it carries no time; a
// clock step cannot push a packet far off).
int64_t AgeMs(const timespec& received, const timespec& now) {
    // An all-zero timespec means the socket reported no receive time for this datagram.
    if (received.tv_sec == 0 && received.tv_nsec == 0) return 0;
    // The nanosecond difference may be negative and is added to the seconds, e.g. 2 s and
    // -300000000 ns give 1700 ms.
    int64_t ms = (static_cast<int64_t>(now.tv_sec) - received.tv_sec) * 1000 + (now.tv_nsec - received.tv_nsec) / 1000000;
    return std::clamp<int64_t>(ms, 0, 1000);
}

// Steady clock, so intervals and poll timeouts are not disturbed by wall-clock steps.
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// NTP time of now, 32.32 fixed point.
uint64_t NtpNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // 2208988800 s is the offset from the NTP epoch (1900) to the Unix epoch (1970).
    uint64_t seconds = static_cast<uint64_t>(micros / 1000000) + 2208988800ULL;
    // The microseconds are scaled to a 32-bit binary fraction, e.g. 500000 µs gives 0x80000000.
    uint64_t fraction = (static_cast<uint64_t>(micros % 1000000) << 32) / 1000000;
    return seconds << 32 | fraction;
}

uint32_t Random32() {
    // One generator per thread, seeded once, so the mixing and receive threads share no generator
    // state.
    static thread_local std::mt19937 generator{std::random_device{}()};
    return generator();
}

sockaddr_in Endpoint(in_addr address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_addr = address;
    endpoint.sin_port = htons(port);
    return endpoint;
}

// Throws CodecError for a codec whose spec has a negative payload type.
uint8_t RtpPayloadType(CodecId id) {
    int type = SpecOf(id).payloadType;
    if (type < 0) throw CodecError(std::string(SpecOf(id).name) + " cannot be carried over RTP");
    return static_cast<uint8_t>(type);
}

}  // namespace

// The first packet sets base and maximum; each later one is classed by its forward distance from
// the maximum.
void SequenceCount::Update(uint16_t seq) {
    if (!started) {
        started = true;
        baseSeq = seq;
        maxSeq = seq;
    } else {
        // Forward distance modulo 2^16, e.g. maxSeq 65535 and seq 2 give 3.
        uint16_t delta = static_cast<uint16_t>(seq - maxSeq);
        // Under 3000 ahead counts as in order; seq below maxSeq then means the numbers wrapped,
        // adding a cycle. Within 100 behind is reordering or a duplicate and changes only the
        // received count.
        if (delta < 3000) {
            if (seq < maxSeq) cycles += 65536;
            maxSeq = seq;
        } else if (delta <= 65536 - 100) {
            // A jump: the sender restarted its numbering.
            baseSeq = seq;
            maxSeq = seq;
            cycles = 0;
            // Restarts all counts, including the priors of the report interval, so loss restarts
            // from the new base.
            received = 0;
            expectedPrior = 0;
            receivedPrior = 0;
        }
    }
    // Every packet is counted, duplicates included, so Lost can go negative.
    ++received;
}

int64_t SequenceCount::Lost() const {
    if (!started) return 0;
    // Expected = extended highest - base + 1, e.g. base 10 and ExtendedMax 19 give 10; 8 received
    // means 2 lost.
    int64_t expected = static_cast<int64_t>(ExtendedMax()) - baseSeq + 1;
    return expected - static_cast<int64_t>(received);
}

RtpCore::RtpCore(std::shared_ptr<EngineCore> engine, StreamingMode mode, const std::string& localAddress,
                 uint16_t rtpPort, uint16_t rtcpPort)
    : ChannelCore(std::move(engine), mode), m_multicast(false) {
    m_rtp = UdpSocket(localAddress, rtpPort);
    // Receive times let AgeMs tell how long each datagram waited in the socket.
    m_rtp.EnableReceiveTimes();
    m_rtcp = UdpSocket(localAddress, rtcpPort);
    m_localRtpPort = m_rtp.LocalPort();
    m_localRtcpPort = m_rtcp.LocalPort();
    // The CNAME carried in each RTCP SDES; an empty local address shows as 0.0.0.0.
    m_cname = "voice@" + (localAddress.empty() ? std::string("0.0.0.0") : localAddress);
    StartReceiving();
}

RtpCore::RtpCore(std::shared_ptr<EngineCore> engine, StreamingMode mode, const Multicast& multicast)
    : ChannelCore(std::move(engine), mode), m_multicast(true), m_arrival(multicast.arrival) {
    in_addr group = ParseIpv4(multicast.group);
    if ((ntohl(group.s_addr) >> 28) != 0xE) throw ArgumentError("not a multicast group: " + multicast.group);
    in_addr interfaceAddress = ParseIpv4(multicast.interfaceAddress.empty() ? "0.0.0.0" : multicast.interfaceAddress);
    // Bound to the group, so that only that group's traffic on the port arrives; shared with
    // other listeners of the same group.
    m_rtp = UdpSocket(multicast.group, multicast.port, true);
    m_rtp.JoinGroup(group, interfaceAddress);
    m_rtp.SetMulticastTtl(multicast.ttl);
    m_rtp.EnableReceiveTimes();
    // No RTCP socket is opened here, so m_rtcp stays closed and the local RTCP port stays 0.
    m_localRtpPort = m_rtp.LocalPort();
    StartReceiving();
}

RtpCore::~RtpCore() {
    Shutdown();
}

void RtpCore::StartReceiving() {
    // SSRC, first sequence number and first timestamp start random.
    m_ssrc = Random32();
    m_sequence = static_cast<uint16_t>(Random32());
    m_timestamp = Random32();
    m_payloadType = RtpPayloadType(CodecId::Pcmu);
    // PCMU with 20 ms packets in both directions until a codec is set.
    m_packetizer.Configure({CodecId::Pcmu, 20});
    m_decoder = SpecOf(CodecId::Pcmu).makeDecoder();
    m_receivePayloadType = RtpPayloadType(CodecId::Pcmu);
    m_jitter.SetBounds(kDefaultJitterMinMs, kDefaultJitterMaxMs);
    // Nonblocking eventfd, written only by Shutdown to end the receive thread's poll.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) throw NetworkError("eventfd failed");
    // Started last, after every field the loop reads has been set.
    m_receiver = std::thread([this] {
        pthread_setname_np(pthread_self(), "vk-rtp");
        ReceiveLoop();
    });
}

void RtpCore::Shutdown() {
    if (m_receiver.joinable()) {
        uint64_t one = 1;
        // Makes the eventfd readable, so the next poll returns and the loop exits.
        if (write(m_wake, &one, sizeof(one)) < 0) {
            // The counter cannot overflow with one write; nothing else can fail here.
        }
        // Joined before the sockets are replaced, so the receive thread never polls or reads a
        // closed socket.
        m_receiver.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_mixReadMutex);
        // Taken under m_mixReadMutex, so a Drain already running in Produce finishes first and no
        // later one starts.
        m_mixReadClosed = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_closed = true;
        // Sockets are replaced by closed ones under m_sendMutex, and m_closed keeps Consume,
        // SetDscp and reports from using them.
        m_rtp = UdpSocket();
        m_rtcp = UdpSocket();
    }
    // Guarded so the second call, from the destructor, does not close the descriptor again.
    if (m_wake >= 0) {
        close(m_wake);
        m_wake = -1;
    }
}

void RtpCore::OnJoined() {
    // A newly joined channel starts play-out from an empty jitter buffer.
    m_jitter.Reset();
}

void RtpCore::SetSendCodec(const CodecChoice& codec) {
    ChannelCore::SetSendCodec(codec);
    uint8_t type = RtpPayloadType(codec.id);
    // The packetizer is built outside the lock and swapped in whole, so Consume sees either the
    // old or the new one.
    Packetizer packetizer;
    packetizer.Configure(codec);
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_packetizer = std::move(packetizer);
    m_payloadType = type;
    m_sendRate = SpecOf(codec.id).clockRate;
}

void RtpCore::SetReceiveCodec(const CodecChoice& codec) {
    ChannelCore::SetReceiveCodec(codec);
    uint8_t type = RtpPayloadType(codec.id);
    const CodecSpec& spec = SpecOf(codec.id);
    auto decoder = spec.makeDecoder();
    // A 20 ms frame at the codec clock rate, e.g. 8000 Hz gives 160 samples.
    size_t frame = static_cast<size_t>(spec.clockRate / 50);
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    m_decoder = std::move(decoder);
    // Dropped with m_receiveMixRate reset to 0, so Produce builds a resampler for the new codec
    // rate.
    m_receiveResampler.reset();
    m_receiveMixRate = 0;
    m_receiveRate = spec.clockRate;
    m_receiveCodec = codec.id;
    m_receivePayloadType = type;
    m_receiveFrame = frame;
    m_jitter.SetClockRate(spec.clockRate);
}

void RtpCore::SetJitterBounds(int minMs, int maxMs) {
    if (minMs < 0 || maxMs < minMs || maxMs > 1000) throw ArgumentError("jitter bounds must satisfy 0 <= min <= max <= 1000");
    m_jitter.SetBounds(minMs, maxMs);
}

void RtpCore::SetSsrc(uint32_t ssrc, uint32_t sequenceMask) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_ssrc = ssrc;
    // Only the bits in sequenceMask of the first sequence number are random.
    m_sequence = static_cast<uint16_t>(Random32() & sequenceMask);
    // The first packet under the new SSRC carries the marker bit.
    m_marker = true;
}

uint32_t RtpCore::Ssrc() const {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_ssrc;
}

void RtpCore::SetDscp(int dscp) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_closed) return;
    m_rtp.SetDscp(dscp);
    if (m_rtcp.IsOpen()) m_rtcp.SetDscp(dscp);
}

void RtpCore::SetPeer(const std::string& address, uint16_t rtpPort, uint16_t rtcpPort) {
    if (m_multicast) throw StateError("a multicast play-out has no peer");
    in_addr peer = ParseIpv4(address);
    if (rtpPort == 0) throw ArgumentError("peer RTP port 0");
    // Without an RTCP port, the peer's RTCP goes to the RTP port + 1.
    uint16_t controlPort = rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_peerRtp = Endpoint(peer, rtpPort);
        m_peerRtcp = Endpoint(peer, controlPort);
        m_havePeer = true;
    }
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    // Kept under m_receiveMutex because AcceptRtp and HandleRtcp filter sources by it.
    m_peerAddress = peer;
}

uint16_t RtpCore::PeerRtpPort() const {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_havePeer ? ntohs(m_peerRtp.sin_port) : 0;
}

void RtpCore::EnableSrtp(int suite) {
    if (suite != kSrtpSuiteAesCm128HmacSha1_80) throw SrtpError("unsupported SRTP crypto suite");
    m_srtpOn = true;
}

void RtpCore::SetLocalKey(const uint8_t* material, size_t length) {
    auto session = std::make_unique<SrtpSession>(SrtpSession::Direction::Outbound, material, length);
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_outbound = std::move(session);
}

void RtpCore::SetPeerKey(const uint8_t* material, size_t length) {
    auto session = std::make_unique<SrtpSession>(SrtpSession::Direction::Inbound, material, length);
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    m_inbound = std::move(session);
}

bool RtpCore::Produce(int16_t* frame, int rate) {
    // What arrived since the last frame is taken in, placed on the media clock by when it came,
    // then played. The frame's media and wall times change together for HandleRtp.
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        // Media time and wall time of the frame start are recorded together, so AcceptRtp can map
        // a wall arrival onto the media clock.
        m_mediaBaseMs = m_mediaMs.load();
        m_lastProducedWallMs = WallMs();
    }
    {
        std::lock_guard<std::mutex> lock(m_mixReadMutex);
        // Takes the RTP packets waiting in the socket on the mixing thread, unless Shutdown has
        // closed reading.
        if (!m_mixReadClosed) Drain(m_rtp, true, m_mixBatch, *m_mixBuffers);
    }
    // fetch_add returns the old value, so now is the media time after this frame; the clock
    // advances even when nothing is received.
    int64_t now = m_mediaMs.fetch_add(kFrameMs) + kFrameMs;
    if (!Receives(m_mode)) return false;
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    // The play-out delay runs from a packet's arrival to the moment it is heard: the sound device
    // plays this frame during the next 20 ms.
    if (m_jitter.Get(*m_decoder, m_decoded.data(), m_receiveFrame, now + kFrameMs)) {
        int codecRate = m_receiveRate;
        // At the codec rate the decoded frame is copied as is.
        if (rate == codecRate) {
            std::memcpy(frame, m_decoded.data(), m_receiveFrame * sizeof(int16_t));
            return true;
        }
        // The mixing rate changed: the only allocation here, and only on a change.
        if (rate != m_receiveMixRate || !m_receiveResampler) {
            // Converts m_receiveFrame codec samples into rate / 50 mixer samples, e.g. 160 at 8000
            // Hz to 320 at 16000 Hz.
            m_receiveResampler =
                std::make_unique<FrameResampler>(codecRate, rate, m_receiveFrame, static_cast<size_t>(rate / 50));
            m_receiveMixRate = rate;
        }
        m_receiveResampler->Process(m_decoded.data(), frame);
        return true;
    }
    // With nothing to play, comfort noise fills the frame only when that feature is on.
    if (!HasFeature(Feature::ComfortNoise)) return false;
    const size_t samples = static_cast<size_t>(rate / 50);
    std::memset(frame, 0, samples * sizeof(int16_t));
    m_comfortNoise.Fill(frame, samples);
    return true;
}

void RtpCore::Consume(const int16_t* mix, int rate) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    // When nothing can be sent, the packetizer is cleared and the marker set, so sending later
    // starts a fresh talkspurt.
    if (m_closed || m_multicast || !Sends(m_mode) || !m_havePeer || (m_srtpOn && !m_outbound)) {
        m_packetizer.Reset();
        m_marker = true;
        return;
    }
    auto send = [this](const uint8_t* p, size_t b, size_t s) { SendPacket(p, b, s); };
    if (m_txMute) {
        // Muting sends zero samples, so timestamps and sequence numbers keep running; the array
        // covers any mix frame size.
        static const std::array<int16_t, kMaxMixFrameSamples> kSilence{};
        m_packetizer.Add(kSilence.data(), rate, send);
    } else {
        m_packetizer.Add(mix, rate, send);
    }
}

// With m_sendMutex held.
void RtpCore::SendPacket(const uint8_t* payload, size_t bytes, size_t samples) {
    size_t length = WriteRtpHeader(m_packet.data(), m_marker, m_payloadType, m_sequence, m_timestamp, m_ssrc);
    std::memcpy(m_packet.data() + length, payload, bytes);
    length += bytes;
    // With SRTP on, the packet is sent only when protection succeeds; Consume has already required
    // an outbound session.
    bool ready = !m_srtpOn || m_outbound->ProtectRtp(m_packet.data(), length);
    if (ready && m_rtp.SendTo(m_packet.data(), length, m_peerRtp)) {
        // Counters and the last timestamp used by RTCP change only on a successful send.
        ++m_packetsSent;
        m_octetsSent += bytes;
        m_sentSinceReport = true;
        m_lastSentTimestamp = m_timestamp;
        m_lastSentWallMs = WallMs();
    }
    // Sequence number and timestamp advance even when the packet was not sent, so the peer sees
    // the gap as loss.
    m_marker = false;
    ++m_sequence;
    m_timestamp += static_cast<uint32_t>(samples);
}

// Handles whatever waits on a socket, a batch per system call.
void RtpCore::Drain(UdpSocket& socket, bool rtp, std::array<Datagram, kBatch>& batch, Buffers& buffers) {
    size_t got;
    // Repeats while a full batch came back, since more datagrams may still wait.
    do {
        // Each entry is reset to its full buffer before the call writes lengths and senders into
        // it.
        for (size_t i = 0; i < kBatch; ++i) batch[i] = {buffers[i].data(), buffers[i].size(), 0, {}};
        got = socket.ReceiveBatch(batch.data(), kBatch);
        timespec now{};
        // One clock reading per batch serves as now for all its RTP ages; RTCP needs none.
        if (got > 0 && rtp) clock_gettime(CLOCK_REALTIME, &now);
        for (size_t i = 0; i < got; ++i) {
            if (rtp)
                HandleRtp(batch[i].data, batch[i].length, batch[i].from, AgeMs(batch[i].received, now));
            else
                HandleRtcp(batch[i].data, batch[i].length, batch[i].from);
        }
    } while (got == kBatch);
}

// While the channel is mixed, the mixing thread takes RTP packets itself, once per frame; this
// thread then only keeps RTCP and looks now and then whether the mixing has stopped.
void RtpCore::ReceiveLoop() {
    auto buffers = std::make_unique<Buffers>();
    std::array<Datagram, kBatch> batch{};
    // A multicast play-out sends no RTCP: its receive thread waits on the socket or the mixing check.
    m_nextRtcpMs = m_multicast ? std::numeric_limits<int64_t>::max() : WallMs() + kFirstReportMs;
    while (true) {
        const int64_t now = WallMs();
        // The channel counts as mixed while Produce ran within kPlayingWindowMs; the mixing thread
        // then reads RTP itself.
        const bool mixed = now - m_lastProducedWallMs.load() <= kPlayingWindowMs;
        // The eventfd is always first; the other entries are set below, only for open or unmixed
        // sockets.
        pollfd fds[3] = {{m_wake, POLLIN, 0}, {m_rtcp.Fd(), POLLIN, 0}, {m_rtp.Fd(), POLLIN, 0}};
        nfds_t count = 1;
        if (m_rtcp.IsOpen()) fds[count++] = {m_rtcp.Fd(), POLLIN, 0};
        if (!mixed) fds[count++] = {m_rtp.Fd(), POLLIN, 0};
        // At least 10 ms, so a due report cannot make the loop spin, and at most one second.
        int timeout = static_cast<int>(std::clamp<int64_t>(m_nextRtcpMs - now, 10, mixed ? kMixedCheckMs : 1000));
        if (m_multicast) {
            // Between streams, unmixed, a play-out sleeps until a packet comes; while one arrives,
            // it wakes at the latest when the stream's silence bound runs out.
            const int64_t untilEnd = EndSilentArrival(now);
            // A multicast stream in progress wakes the loop when its silence bound ends; with none
            // and unmixed, poll waits without limit.
            if (untilEnd >= 0)
                timeout = static_cast<int>(mixed ? std::min<int64_t>(kMixedCheckMs, untilEnd) : untilEnd);
            else if (!mixed)
                timeout = -1;
        }
        if (poll(fds, count, timeout) < 0 && errno != EINTR) break;
        // Any event on the eventfd ends the loop.
        if (fds[0].revents) break;
        for (nfds_t i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            bool rtp = fds[i].fd == m_rtp.Fd();
            Drain(rtp ? m_rtp : m_rtcp, rtp, batch, *buffers);
        }
        // Checked after each wake-up, whatever woke it.
        SendRtcpIfDue(WallMs());
    }
}

void RtpCore::HandleRtp(uint8_t* data, size_t length, const sockaddr_in& from, int64_t ageMs) {
    const int64_t now = WallMs();
    bool began = false;
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        // Only an accepted multicast packet while no stream is arriving marks a stream as begun.
        if (!AcceptRtp(data, length, from, ageMs, now) || !m_multicast || m_arriving) return;
        m_arriving = began = true;
    }
    // The listener is called outside m_receiveMutex.
    if (began && m_arrival.listener) m_arrival.listener(true);
}

bool RtpCore::AcceptRtp(uint8_t* data, size_t length, const sockaddr_in& from, int64_t ageMs, int64_t now) {
    // Unicast RTP is taken only from the peer's address; the port is not checked.
    if (!m_multicast && from.sin_addr.s_addr != m_peerAddress.s_addr) {
        ++m_rejected;
        return false;
    }
    if (!Receives(m_mode)) return false;
    if (m_srtpOn) {
        // SRTP is removed before parsing, and a missing session refuses the packet like a failed
        // authentication.
        if (!m_inbound || !m_inbound->UnprotectRtp(data, length)) {
            // Only the first failure is logged; later ones are just counted.
            if (m_srtpFailures++ == 0)
                m_engine->log.Write(LogLevel::Warning, LogFacility::Srtp, "SRTP packet refused (key or authentication)");
            return false;
        }
    }
    RtpHeader header;
    if (!ParseRtp(data, length, header)) {
        ++m_rejected;
        return false;
    }
    if (m_ssrcLocked && header.ssrc != m_remoteSsrc) {
        // A second SSRC is refused while the locked one was heard within kSsrcHoldMs; after that
        // it takes over, with fresh sequence counts and an empty jitter buffer.
        if (now - m_lastAcceptedWallMs < kSsrcHoldMs) {
            ++m_rejected;
            return false;
        }
        m_engine->log.Writef(LogLevel::Info, LogFacility::Rtp, "sender SSRC changed from %08x to %08x",
                             m_remoteSsrc, header.ssrc);
        m_sequenceCount = SequenceCount{};
        m_jitter.Reset();
    }
    if (header.payloadType != m_receivePayloadType) {
        ++m_rejected;
        return false;
    }
    m_ssrcLocked = true;
    m_remoteSsrc = header.ssrc;
    m_lastAcceptedWallMs = now;
    m_sequenceCount.Update(header.sequence);
    const int64_t sinceFrameMs = now - m_lastProducedWallMs.load();
    // Packets are counted even when the channel is not mixed, but queued only while it is.
    if (sinceFrameMs > kPlayingWindowMs) return true;
    size_t samples = SpecOf(m_receiveCodec).payloadSamples(header.payloadLength);
    // Read once per frame, a packet may have waited in the socket for most of one: its arrival is
    // placed on the media clock where it really was, so play-out starts on time to the millisecond.
    const int64_t arrivalMs = m_mediaBaseMs + std::max<int64_t>(0, sinceFrameMs) - ageMs;
    m_jitter.Put(header.timestamp, data + header.payloadOffset, header.payloadLength, samples, arrivalMs);
    return true;
}

int64_t RtpCore::EndSilentArrival(int64_t now) {
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        if (!m_arriving) return -1;
        // Milliseconds left until the stream counts as ended, from the last accepted packet and
        // the silence bound.
        const int64_t left = m_lastAcceptedWallMs + m_arrival.silenceMs - now;
        if (left > 0) return left;
        m_arriving = false;
        // The next stream is a new one: nothing of this one is played after it.
        m_jitter.Reset();
    }
    // Called outside m_receiveMutex, once per ended stream.
    if (m_arrival.listener) m_arrival.listener(false);
    return -1;
}

void RtpCore::HandleRtcp(uint8_t* data, size_t length, const sockaddr_in& from) {
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    // RTCP is accepted only from the unicast peer's address.
    if (from.sin_addr.s_addr != m_peerAddress.s_addr) {
        ++m_rejected;
        return;
    }
    // SRTCP failures are counted without a log line.
    if (m_srtpOn && (!m_inbound || !m_inbound->UnprotectRtcp(data, length))) {
        ++m_srtpFailures;
        return;
    }
    RtcpInfo info;
    if (!ParseRtcp(data, length, info)) {
        ++m_rejected;
        return;
    }
    ++m_rtcpReceived;
    if (info.hasSender) {
        m_srReceived = true;
        // Kept for the next report block's last-SR field, with the local time it came for the
        // delay.
        m_lastSrMiddle = NtpMiddle(info.sender.ntp);
        m_lastSrWallMs = WallMs();
    }
}

void RtpCore::SendRtcpIfDue(int64_t nowMs) {
    if (m_multicast || nowMs < m_nextRtcpMs) return;
    // The next report comes after 2500 to 7499 ms: half the interval plus a random share of it.
    m_nextRtcpMs = nowMs + kReportIntervalMs / 2 + static_cast<int64_t>(Random32() % kReportIntervalMs);

    ReportBlock block;
    bool haveBlock = false;
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        if (m_ssrcLocked) {
            haveBlock = true;
            const SequenceCount& count = m_sequenceCount;
            // Expected packets in total, as in SequenceCount::Lost.
            uint32_t expected = static_cast<uint32_t>(count.ExtendedMax() - count.baseSeq + 1);
            // Expected and received since the last report give the interval's loss; the priors are
            // then moved on.
            uint32_t expectedInterval = expected - m_sequenceCount.expectedPrior;
            uint64_t receivedInterval = count.received - m_sequenceCount.receivedPrior;
            m_sequenceCount.expectedPrior = expected;
            m_sequenceCount.receivedPrior = count.received;
            int64_t lostInterval = static_cast<int64_t>(expectedInterval) - static_cast<int64_t>(receivedInterval);
            block.ssrc = m_remoteSsrc;
            // Fraction lost in 1/256 units, e.g. 5 lost of 50 expected gives 25; duplicates that
            // push loss to 0 or below give 0.
            block.fractionLost = expectedInterval == 0 || lostInterval <= 0
                                     ? 0
                                     : static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
            // The cumulative count is clamped to the 24-bit signed range of the report block.
            block.cumulativeLost = static_cast<int32_t>(std::clamp<int64_t>(count.Lost(), -0x800000, 0x7FFFFF));
            block.highestSequence = count.ExtendedMax();
            // Jitter is converted from milliseconds to timestamp units of the receive clock, e.g.
            // 5 ms at 8000 Hz gives 40.
            block.jitter = static_cast<uint32_t>(m_jitter.Stats().jitterMs * SpecOf(m_receiveCodec).clockRate / 1000);
            if (m_srReceived) {
                block.lastSr = m_lastSrMiddle;
                // Delay since the last SR in 1/65536 s, e.g. 500 ms gives 32768.
                block.delaySinceLastSr = static_cast<uint32_t>((nowMs - m_lastSrWallMs) * 65536 / 1000);
            }
        }
    }

    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_closed || !m_havePeer || (m_srtpOn && !m_outbound)) return;
    // Nothing is sent when there is neither a sender section nor a report block.
    if (!m_sentSinceReport && !haveBlock) return;
    SenderInfo sender;
    if (m_sentSinceReport) {
        sender.ntp = NtpNow();
        // Extrapolates the RTP timestamp from the last sent packet to now at the send codec's
        // clock rate.
        sender.rtpTimestamp = m_lastSentTimestamp +
                              static_cast<uint32_t>((nowMs - m_lastSentWallMs) * SpecOf(m_packetizer.Codec().id).clockRate / 1000);
        sender.packets = static_cast<uint32_t>(m_packetsSent);
        sender.octets = static_cast<uint32_t>(m_octetsSent);
    }
    // Room for the SRTP trailer is left in the packet buffer.
    size_t length = BuildRtcp(m_packet.data(), m_packet.size() - kSrtpOverhead, m_ssrc,
                              m_sentSinceReport ? &sender : nullptr, haveBlock ? &block : nullptr, m_cname);
    // Cleared even when building or sending fails, so the next report is an RR unless more is
    // sent.
    m_sentSinceReport = false;
    if (length == 0 || (m_srtpOn && !m_outbound->ProtectRtcp(m_packet.data(), length))) return;
    if (m_rtcp.SendTo(m_packet.data(), length, m_peerRtcp)) ++m_rtcpSent;
}

// Send counters and receive counters are taken under their own locks, one after the other.
RtpStatistics RtpCore::Statistics() const {
    RtpStatistics stats;
    JitterStats jitter = m_jitter.Stats();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        stats.packetsSent = m_packetsSent;
        stats.octetsSent = m_octetsSent;
        stats.rtcpSent = m_rtcpSent;
    }
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    stats.packetsReceived = m_sequenceCount.received;
    stats.packetsRejected = m_rejected;
    stats.srtpFailures = m_srtpFailures;
    stats.rtcpReceived = m_rtcpReceived;
    stats.packetsLost = m_sequenceCount.Lost();
    stats.packetsLate = jitter.late;
    stats.concealedSamples = jitter.concealedSamples;
    stats.jitterMs = jitter.jitterMs;
    stats.jitterTargetMs = jitter.targetMs;
    stats.remoteSsrc = m_remoteSsrc;
    stats.senderReportReceived = m_srReceived;
    return stats;
}

std::string RtpCore::StatisticsLine() const {
    RtpStatistics stats = Statistics();
    // snprintf truncates the line if it would not fit in 320 bytes.
    char line[320];
    snprintf(line, sizeof(line),
             "RTP port %u: received %llu lost %lld late %llu rejected %llu srtp-failed %llu, jitter %.1f ms "
             "target %d ms, concealed %llu samples; sent %llu",
             m_localRtpPort, static_cast<unsigned long long>(stats.packetsReceived),
             static_cast<long long>(stats.packetsLost), static_cast<unsigned long long>(stats.packetsLate),
             static_cast<unsigned long long>(stats.packetsRejected), static_cast<unsigned long long>(stats.srtpFailures),
             stats.jitterMs, stats.jitterTargetMs, static_cast<unsigned long long>(stats.concealedSamples),
             static_cast<unsigned long long>(stats.packetsSent));
    return line;
}

}  // namespace voicekit::detail
