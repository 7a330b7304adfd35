/*
 * Builds the RTP channel objects. A free helper creates and registers the shared RtpCore before
 * the AudioChannel base is constructed, and every public method then forwards to that core. Each
 * construction checks that the engine is started, validates its arguments, creates the core,
 * registers it with the engine core and logs. A throw at any of these steps leaves no channel.
 */
#include "platform/voicekit/rtp_channel.h"

#include "platform/voicekit/engine.h"
#include "platform/voicekit/error.h"
#include "platform/voicekit/src/engine_core.h"
#include "platform/voicekit/src/rtp_core.h"

namespace voicekit {

namespace {

// Runs in the constructor's base-initializer list, so the core exists before AudioChannel takes
// it.
std::shared_ptr<detail::RtpCore> MakeUnicast(Engine& engine, StreamingMode mode, const std::string& localAddress,
                                             uint16_t rtpPort, uint16_t rtcpPort) {
    engine.Core()->CheckStarted("RTP channel");
    auto core = std::make_shared<detail::RtpCore>(engine.Core(), mode, localAddress, rtpPort, rtcpPort);
    engine.Core()->AddRtp(core);
    // Logs the ports as the core reports them, not the ones that were requested.
    engine.Log().Writef(LogLevel::Info, LogFacility::Rtp, "RTP channel on %s:%u/%u", localAddress.c_str(),
                        core->LocalRtpPort(), core->LocalRtcpPort());
    return core;
}

std::shared_ptr<detail::RtpCore> MakeMulticast(Engine& engine, StreamingMode mode, const std::string& group, int ttl,
                                               const std::string& localAddress, uint16_t port, uint16_t rtcpPort,
                                               MulticastArrival arrival) {
    engine.Core()->CheckStarted("multicast RTP channel");
    // Both checks come before the core is made, so a bad argument creates and registers no core.
    if (rtcpPort != 0) throw ArgumentError("a multicast play-out has no RTCP port");
    if (arrival.silenceMs <= 0) throw ArgumentError("a multicast stream's silence bound must be positive");
    auto core = std::make_shared<detail::RtpCore>(
        engine.Core(), mode, detail::RtpCore::Multicast{group, ttl, localAddress, port, std::move(arrival)});
    engine.Core()->AddRtp(core);
    engine.Log().Writef(LogLevel::Info, LogFacility::Rtp, "multicast play-out of %s:%u", group.c_str(), port);
    return core;
}

}  // namespace

RtpAudioChannel::RtpAudioChannel(Engine& engine, StreamingMode mode, const std::string& localAddress,
                                 uint16_t rtpPort, uint16_t rtcpPort)
    : AudioChannel(MakeUnicast(engine, mode, localAddress, rtpPort, rtcpPort)) {}

// The static_cast holds because this class's only constructor hands AudioChannel an RtpCore.
detail::RtpCore& RtpAudioChannel::Rtp() const {
    return static_cast<detail::RtpCore&>(*m_core);
}

void RtpAudioChannel::SetJitterBufferBounds(int minMs, int maxMs) {
    Rtp().SetJitterBounds(minMs, maxMs);
}

void RtpAudioChannel::SetSsrc(uint32_t ssrc, uint32_t sequenceMask) {
    Rtp().SetSsrc(ssrc, sequenceMask);
}

uint32_t RtpAudioChannel::GetSsrc() const {
    return Rtp().Ssrc();
}

void RtpAudioChannel::SetDscp(int dscp) {
    Rtp().SetDscp(dscp);
}

void RtpAudioChannel::SetPeer(const std::string& address, uint16_t rtpPort, uint16_t rtcpPort) {
    Rtp().SetPeer(address, rtpPort, rtcpPort);
}

uint16_t RtpAudioChannel::GetPeerRtpPort() const {
    return Rtp().PeerRtpPort();
}

void RtpAudioChannel::EnableSrtp(int suite) {
    Rtp().EnableSrtp(suite);
}

void RtpAudioChannel::SetLocalKey(const SrtpNamedKey& key) {
    // The key is passed to the core as raw material and its length.
    Rtp().SetLocalKey(key.Material(), key.Length());
}

void RtpAudioChannel::SetPeerKey(const SrtpNamedKey& key) {
    Rtp().SetPeerKey(key.Material(), key.Length());
}

uint16_t RtpAudioChannel::LocalRtpPort() const {
    return Rtp().LocalRtpPort();
}

uint16_t RtpAudioChannel::LocalRtcpPort() const {
    return Rtp().LocalRtcpPort();
}

RtpStatistics RtpAudioChannel::Statistics() const {
    return Rtp().Statistics();
}

MulticastRtpAudioChannel::MulticastRtpAudioChannel(Engine& engine, StreamingMode mode, const std::string& group,
                                                   int ttl, const std::string& localAddress, uint16_t port,
                                                   uint16_t rtcpPort, MulticastArrival arrival)
    : AudioChannel(MakeMulticast(engine, mode, group, ttl, localAddress, port, rtcpPort, std::move(arrival))) {}

// The static_cast holds because this class's only constructor hands AudioChannel an RtpCore.
detail::RtpCore& MulticastRtpAudioChannel::Rtp() const {
    return static_cast<detail::RtpCore&>(*m_core);
}

RtpStatistics MulticastRtpAudioChannel::Statistics() const {
    return Rtp().Statistics();
}

}  // namespace voicekit
