// RTP voice channels 0 and 1 and the multicast play-out: creation, codec, SSRC, DSCP, streaming
// mode, joining the conversation, start and stop of each side, and the peer address.
#include <arpa/inet.h>
#include <pthread.h>

#include "media/voice_engine_handler.h"

namespace {

// Used by InitRTPChannel when a channel's RTP port is still 0; its RTCP port then becomes the next
// one, 8007.
constexpr uint16_t kFallbackRtpPort = 8006;
// Lower and upper jitter-buffer bounds in milliseconds, set on every RTP channel right after it is
// created.
constexpr int kJitterMinMs = 80;
constexpr int kJitterMaxMs = 150;
// Multicast TTL passed to the multicast play-out channel.
constexpr int kMulticastTtl = 2;

std::string DottedAddress(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// ChangeRTPMode's argument: 0 receive only, 1 send only, anything else both.
voicekit::StreamingMode ModeFor(int mode) {
    if (mode == 0) return voicekit::StreamingMode::ReceiveOnly;
    if (mode == 1) return voicekit::StreamingMode::SendOnly;
    return voicekit::StreamingMode::SendReceive;
}

}  // namespace

// Returns a reference to the engine's own codec record, not a copy. SetPacketization through it
// (as SetVoiceCodec does) changes that record itself. Needs m_pVoiceEngine set.
voicekit::AudioCodecInfo& CUnicoiVoiceEngineHandler::CodecFor(uint16_t payloadType) const {
    return m_pVoiceEngine->CodecInfo(voicekit::CodecForPayloadType(payloadType));
}

// Succeeds only when both device indexes are non-negative. Otherwise it logs with format, passing
// input then output, so format must take two %d. It also sets m_bSoundDeviceFailed.
bool CUnicoiVoiceEngineHandler::DevicesChosen(const char* format) {
    if (m_nOutputDevice >= 0 && m_nInputDevice >= 0) return true;
    Log(format, m_nInputDevice, m_nOutputDevice);
    m_bSoundDeviceFailed = true;
    return false;
}

// Does nothing if the streams already run. A DeviceError marks the device failure and is rethrown,
// so JoinConversation's catch still undoes the start.
void CUnicoiVoiceEngineHandler::StartDeviceStreams() {
    if (m_channelGroup->StreamsRunning()) return;
    try {
        m_channelGroup->StartStreams();
    } catch (const voicekit::DeviceError&) {
        m_bSoundDeviceFailed = true;
        throw;
    }
}

// Creates the channel in send-and-receive mode on the local IP and this channel's stored RTP/RTCP
// ports. The mode is narrowed later by ChangeRTPMode. A creation failure leaves the slot empty.
bool CUnicoiVoiceEngineHandler::InitRTPChannel(int ch) {
    if (!ValidChannel(ch) || !m_pVoiceEngine) return false;
    if (!DevicesChosen("[VE_ERROR] No device%d %d")) return false;
    ChannelState& state = m_state[ch];
    // The fallback is written into the channel state, so later re-creations of this channel reuse
    // 8006/8007.
    if (state.wRtpPort == 0) {
        Log("[VE_ERROR] InitRTPChannel port: 0)");
        state.wRtpPort = kFallbackRtpPort;
        state.wRtcpPort = kFallbackRtpPort + 1;
    }
    try {
        m_pRtpChannel[ch] = std::make_unique<voicekit::RtpAudioChannel>(
            *m_pVoiceEngine, voicekit::StreamingMode::SendReceive, m_szLocalIP, state.wRtpPort, state.wRtcpPort);
    } catch (const std::exception& e) {
        Log("[VE_ERROR] InitRTPChannel ERROR %s", e.what());
        m_pRtpChannel[ch].reset();
        return false;
    }
    Log("[VE_INFO] InitRTPChannel channel:%d port:%d)", ch, state.wRtpPort);
    try {
        m_pRtpChannel[ch]->SetJitterBufferBounds(kJitterMinMs, kJitterMaxMs);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Creates the RTP channel lazily. The codec, SSRC and DSCP setters therefore work before a start
// command.
bool CUnicoiVoiceEngineHandler::EnsureChannel(int ch) {
    if (!ValidChannel(ch)) return false;
    return m_pRtpChannel[ch] || InitRTPChannel(ch);
}

// For sending, packetization is set on the engine's codec record before it becomes the send codec.
// For receiving, the codec is used as it stands and packetization only reaches the log.
bool CUnicoiVoiceEngineHandler::SetVoiceCodec(int ch, uint16_t payloadType, uint8_t packetization, bool forSending) {
    if (!EnsureChannel(ch)) return false;
    try {
        voicekit::AudioCodecInfo& codec = CodecFor(payloadType);
        if (forSending) {
            codec.SetPacketization(packetization);
            m_pRtpChannel[ch]->SetSendCodec(codec);
        } else {
            m_pRtpChannel[ch]->SetReceiveCodec(codec);
        }
    } catch (const std::exception&) {
        return false;
    }
    Log("[VE_INFO] SetVoiceCodec(), channel:%d, codec:%d, Packetization:%d", ch, payloadType, packetization);
    return true;
}

bool CUnicoiVoiceEngineHandler::SetSendSSRC(int ch, uint32_t ssrc) {
    if (!EnsureChannel(ch)) return false;
    try {
        m_pRtpChannel[ch]->SetSsrc(ssrc, 0xFFFF);
    } catch (const std::exception&) {
        return false;
    }
    Log("[VE_INFO] SetSendSSRC() channel:%d ssrc:%ld)", ch, static_cast<long>(ssrc));
    return true;
}

// A DSCP of 0 means "leave unchanged": it returns true without creating a channel. The log line is
// written before that check, so it appears either way.
bool CUnicoiVoiceEngineHandler::SetPriority(int ch, int dscp) {
    Log("[VE_INFO] SetPriority() channel:%d DSCP:%ld)", ch, static_cast<long>(dscp));
    if (dscp == 0) return true;
    if (!EnsureChannel(ch)) return false;
    try {
        m_pRtpChannel[ch]->SetDscp(dscp);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Never creates a channel and fails only when there is none. An engine error is logged but still
// reported as success. Mode 0 is receive only, 1 is send only, 2 is both.
bool CUnicoiVoiceEngineHandler::ChangeRTPMode(int mode, int ch) {
    if (!ValidChannel(ch) || !m_pRtpChannel[ch]) {
        Log("[DEBUG_INFO] ChangeRTPMode: No channel");
        return false;
    }
    try {
        m_pRtpChannel[ch]->SetStreamingMode(ModeFor(mode));
    } catch (const std::exception&) {
        Log("[DEBUG_INFO] ChangeRTPMode: ERROR");
    }
    return true;
}

bool CUnicoiVoiceEngineHandler::IsSending(int ch) const {
    return ValidChannel(ch) && m_state[ch].bSending;
}

// Removes the channel from the conversation before destroying it, so the conversation is not left
// holding a destroyed channel. It does not check ch; callers validate it.
void CUnicoiVoiceEngineHandler::ReleaseRtpChannel(int ch) {
    if (!m_pRtpChannel[ch]) return;
    if (m_conv) m_conv->Channels().Remove(*m_pRtpChannel[ch]);
    m_pRtpChannel[ch].reset();
}

// Needs m_pRtpChannel[ch] set; both callers check this. Under the device mutex it starts the
// device streams and marks them as held by a call. It adds the main channel if absent, making ch
// the main channel, then adds the RTP channel.
bool CUnicoiVoiceEngineHandler::JoinConversation(int ch, bool forSending) {
    if (!m_channelGroup || !m_conv) {
        Log("[VE_ERROR] m_channelGroup is null [error] ");
        return false;
    }
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    try {
        StartDeviceStreams();
        m_bCallDevices = true;
        voicekit::ConversationChannelList& members = m_conv->Channels();
        if (!members.Contains(m_channelGroup->MainChannel())) {
            members.Add(m_channelGroup->MainChannel());
            m_nMainChannel = ch;
            Log(forSending ? "[VE_INFO] StartSendVoice() : mainChannel add" : "[VE_INFO] StartPlayOutOpen: mainChannel add");
        }
        // Removing before adding keeps a single membership when the same channel starts its second
        // side.
        if (members.Contains(*m_pRtpChannel[ch])) members.Remove(*m_pRtpChannel[ch]);
        members.Add(*m_pRtpChannel[ch]);
        return true;
    } catch (const std::exception& e) {
        Log(forSending ? "[VE_ERROR] StartSendVoice main Error:%s" : "[VE_INFO] StartPlayOutOpen Error:%s", e.what());
        try {
            ReleaseRtpChannel(ch);
            // The call still holds the devices if the other channel survives. Otherwise the
            // streams stop unless an arriving page holds them, and the main channel stays while a
            // multicast play-out needs it.
            m_bCallDevices = m_pRtpChannel[0] || m_pRtpChannel[1];
            if (m_channelGroup->StreamsRunning() && !m_bPageDevices) {
                if (!m_bMulticastPlay) m_conv->Channels().Remove(m_channelGroup->MainChannel());
                m_channelGroup->StopStreams();
            }
        } catch (const std::exception&) {
        }
        return false;
    }
}

// Receive side. The mode becomes both (2) when ch already sends, else receive only (0). The peer's
// RTCP port is peerPort + 1, truncated to 16 bits, so 65535 gives 0.
bool CUnicoiVoiceEngineHandler::StartPlayOutOpen(int ch, uint32_t peerAddress, uint16_t peerPort) {
    if (!ValidChannel(ch)) return false;
    if (!DevicesChosen("[VE_ERROR] No device %d %d")) return false;
    if (!m_pRtpChannel[ch]) {
        Log("[VE_ERROR] StartPlayOutOpen Error: RTP channel is null");
        return false;
    }
    m_state[ch].bPlaying = true;
    ChangeRTPMode(m_state[ch].bSending ? 2 : 0, ch);
    const std::string peer = DottedAddress(peerAddress);
    try {
        m_pRtpChannel[ch]->SetPeer(peer, peerPort, static_cast<uint16_t>(peerPort + 1));
    } catch (const std::exception&) {
        return false;
    }
    if (!JoinConversation(ch, false)) return false;
    Log("[VE_INFO] StartPlayOutOpen CH:%d from %s:%d", ch, peer.c_str(), peerPort);
    return true;
}

// With all set, only the playing flags of every channel are raised; no mode changes. For one
// channel: receive only if it is not sending, both if it sends but was not yet playing. When both
// flags are already set, the mode is left alone.
bool CUnicoiVoiceEngineHandler::StartPlayOut(int ch, bool all) {
    Log("[VE_INFO] StartPlayOut CH:%d ALL:%s", ch, all ? "Y" : "N");
    if (all) {
        for (auto& state : m_state) state.bPlaying = true;
        return true;
    }
    if (!ValidChannel(ch)) return false;
    if (!m_state[ch].bSending)
        ChangeRTPMode(0, ch);
    else if (!m_state[ch].bPlaying)
        ChangeRTPMode(2, ch);
    m_nMainChannel = ch;
    m_state[ch].bPlaying = true;
    return true;
}

// The mode change comes before the null check; ChangeRTPMode just returns false when there is no
// channel. Send only (1) if not playing, both (2) if playing and not yet sending.
bool CUnicoiVoiceEngineHandler::StartSendVoice(int ch, uint32_t peerAddress, uint16_t peerPort) {
    if (!ValidChannel(ch)) return false;
    if (!DevicesChosen("[VE_ERROR] No device%d %d")) return false;
    if (!m_state[ch].bPlaying)
        ChangeRTPMode(1, ch);
    else if (!m_state[ch].bSending)
        ChangeRTPMode(2, ch);
    if (!m_pRtpChannel[ch]) {
        Log("[VE_ERROR] StartSendVoice() Error");
        return false;
    }
    const std::string peer = DottedAddress(peerAddress);
    try {
        m_pRtpChannel[ch]->SetPeer(peer, peerPort, static_cast<uint16_t>(peerPort + 1));
    } catch (const std::exception&) {
        return false;
    }
    if (!JoinConversation(ch, true)) return false;
    // bSending is raised only after joining succeeds, so a failed start leaves the channel counted
    // as not sending.
    m_state[ch].bSending = true;
    // When transmit mute is set, SetMuteTx is called once the side is sending. Its failure is only
    // logged and does not fail the start.
    if (m_bMuteTx) {
        try {
            SetMuteTx(0, true, true);
        } catch (const std::exception& e) {
            Log("[VE_ERROR] StartSendVoice Error:%s", e.what());
        }
    }
    Log("[VE_INFO] StartSendVoice CH:%d to %s:%d", ch, peer.c_str(), peerPort);
    return true;
}

// A channel that still plays drops back to receive only. ManageMainChannel then frees the channel
// if neither side is left.
bool CUnicoiVoiceEngineHandler::StopSendOne(int ch) {
    if (m_state[ch].bPlaying) ChangeRTPMode(0, ch);
    m_state[ch].bSending = false;
    ManageMainChannel(ch);
    return true;
}

// With all set, each sending channel is stopped. A single channel that is not sending returns
// false without changes.
bool CUnicoiVoiceEngineHandler::StopSendVoice(int ch, bool all) {
    Log("[VE_INFO] StopSendVoice CH:%d ALL:%s", ch, all ? "Y" : "N");
    if (all) {
        for (int i = 0; i < kChannels; ++i)
            if (m_state[i].bSending) StopSendOne(i);
        return true;
    }
    if (!ValidChannel(ch) || !m_state[ch].bSending) return false;
    return StopSendOne(ch);
}

// Puts the audio-processing settings back to the same idle values ResetState uses.
void CUnicoiVoiceEngineHandler::ForgetAudioProcessing() {
    m_nECType = 0;
    m_pEchoConfig.reset();
    m_bNSOn = false;
    m_nTxAGC = m_nRxAGC = -1;
}

// Mirror of StopSendOne: a channel that still sends drops to send only before its playing flag
// clears.
bool CUnicoiVoiceEngineHandler::StopPlayOutOne(int ch) {
    if (m_state[ch].bSending) ChangeRTPMode(1, ch);
    m_state[ch].bPlaying = false;
    ManageMainChannel(ch);
    return true;
}

bool CUnicoiVoiceEngineHandler::StopPlayOut(int ch, bool all) {
    // Channel 2 has no RTP state of its own: it names a multicast play-out only.
    const bool multicastOnly = !all && ch == kChannels && m_bMulticastPlay;
    // Any accepted stop also forgets audio processing and ends an active multicast play-out,
    // including a stop of one RTP channel.
    if (!all && !multicastOnly && (!ValidChannel(ch) || !m_state[ch].bPlaying)) return false;
    ForgetAudioProcessing();
    if (m_bMulticastPlay) {
        m_bMulticastPlay = false;
        EndMulticast();
        Log("[VE_INFO] StopPlayOut Multicast");
    }
    if (multicastOnly) return true;
    if (all) {
        for (int i = 0; i < kChannels; ++i)
            if (m_state[i].bPlaying) StopPlayOutOne(i);
        return true;
    }
    return StopPlayOutOne(ch);
}

// Acts only once both sides of ch are stopped. It frees that channel. If the other channel is
// still open, it returns false and leaves the devices running.
bool CUnicoiVoiceEngineHandler::ManageMainChannel(int ch) {
    if (!ValidChannel(ch) || m_state[ch].bSending || m_state[ch].bPlaying) return false;
    bool mainLeft = false;
    try {
        if (m_pRtpChannel[ch]) {
            ReleaseRtpChannel(ch);
            Log("[VE_INFO] ManageMainChannel RTP CH:%d Close", ch);
        }
        if (m_pRtpChannel[0] || m_pRtpChannel[1]) return false;
        std::lock_guard<std::mutex> devices(m_deviceMutex);
        m_bCallDevices = false;
        // A page that is arriving keeps the devices; a multicast play-out keeps the main channel.
        if (m_channelGroup && m_channelGroup->StreamsRunning() && !m_bPageDevices) {
            if (m_conv && !m_bMulticastPlay) m_conv->Channels().Remove(m_channelGroup->MainChannel());
            mainLeft = true;
            m_channelGroup->StopStreams();
            if (m_pVoiceEngine) m_pVoiceEngine->WriteJitterStatistics();
            ForgetAudioProcessing();
        }
    } catch (const std::exception& e) {
        // mainLeft picks which of two codes appears in the log, telling whether the failure came
        // after the main channel was removed.
        Log("[VE_ERROR] %d catch error:%s", mainLeft ? 1828 : 1836, e.what());
        return false;
    }
    Log("[VE_INFO] ManageMainChannel End");
    return true;
}

// Listening frees ch's RTP channel and replaces any earlier multicast play-out. The sound devices
// are not started here: the paging thread opens them when NotePage reports an arriving page.
bool CUnicoiVoiceEngineHandler::StartPlayOutFromMulticastIP(int ch, uint32_t groupAddress, uint16_t port,
                                                            uint16_t payloadType) {
    const std::string group = DottedAddress(groupAddress);
    Log("[DEBUG_INFO] StartPlayOutFromMulticastIP channel:%d ip:%s port:%d", ch, group.c_str(), port);
    if (!m_pVoiceEngine || !m_conv) return false;
    // The devices open only when a page comes, so a missing one is told now, when listening starts.
    if (!DevicesChosen("[VE_ERROR] No device %d %d")) return false;
    try {
        if (ValidChannel(ch)) ReleaseRtpChannel(ch);
        EndMulticast();
        m_bMulticastPlay = true;
        // EndMulticast above joined any earlier paging thread. Assigning over a still-joinable
        // std::thread would call std::terminate.
        m_pagingThread = std::thread([this] { PagingThread(); });
        voicekit::MulticastArrival arrival{[this](bool arriving) { NotePage(arriving); }, kPageSilenceMs};
        m_pMulticastChannel = std::make_unique<voicekit::MulticastRtpAudioChannel>(
            *m_pVoiceEngine, voicekit::StreamingMode::ReceiveOnly, group, kMulticastTtl, "0.0.0.0", port, 0,
            std::move(arrival));
        m_pMulticastChannel->SetReceiveCodec(CodecFor(payloadType));
        {
            std::lock_guard<std::mutex> devices(m_deviceMutex);
            if (m_channelGroup && !m_conv->Channels().Contains(m_channelGroup->MainChannel()))
                m_conv->Channels().Add(m_channelGroup->MainChannel());
        }
        m_conv->Channels().Add(*m_pMulticastChannel);
        // ch is optional here. An invalid ch still starts the multicast play-out, but no channel
        // is marked as playing.
        if (ValidChannel(ch)) m_state[ch].bPlaying = true;
        return true;
    } catch (const std::exception& e) {
        // EndMulticast joins the paging thread started above, so a failed start leaves no thread
        // behind.
        Log("[VE_ERROR] StartPlayOutFromMulticastIP Error:%s", e.what());
        m_bMulticastPlay = false;
        EndMulticast();
        return false;
    }
}

// Called from the multicast channel with its arrival state. It only records the flag and wakes the
// paging thread, so device work stays off the caller's thread.
void CUnicoiVoiceEngineHandler::NotePage(bool arriving) {
    {
        std::lock_guard<std::mutex> lock(m_pagingMutex);
        m_bPageArriving = arriving;
    }
    m_pagingWake.notify_one();
}

// The thread wakes only when stopped or when the flag differs from the state last applied.
// Repeated notes of the same value cause no work. SetPageDevices runs with the paging mutex
// released, so NotePage is not blocked while devices open or close.
void CUnicoiVoiceEngineHandler::PagingThread() {
    pthread_setname_np(pthread_self(), "ve-paging");
    std::unique_lock<std::mutex> lock(m_pagingMutex);
    bool open = false;
    while (true) {
        m_pagingWake.wait(lock, [&] { return m_bPagingStop || m_bPageArriving != open; });
        if (m_bPagingStop) return;
        open = m_bPageArriving;
        lock.unlock();
        SetPageDevices(open);
        lock.lock();
    }
}

// Opening starts the streams if needed and re-adds the main channel. Closing stops the streams
// only when no call holds them. Errors are logged, not thrown.
void CUnicoiVoiceEngineHandler::SetPageDevices(bool open) {
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    m_bPageDevices = open;
    if (!m_channelGroup || !m_conv) return;
    try {
        if (open) {
            if (!m_channelGroup->StreamsRunning()) m_channelGroup->StartStreams();
            // A device reload between pages made a new main channel.
            if (!m_conv->Channels().Contains(m_channelGroup->MainChannel()))
                m_conv->Channels().Add(m_channelGroup->MainChannel());
            Log("[VE_INFO] Multicast page: devices open");
        } else if (!m_bCallDevices && m_channelGroup->StreamsRunning()) {
            m_channelGroup->StopStreams();
            Log("[VE_INFO] Multicast page ended: devices closed");
        }
    } catch (const std::exception& e) {
        Log("[VE_ERROR] Multicast page devices:%s", e.what());
    }
}

// Order matters. The channel is destroyed first, so no note arrives afterwards. Then the paging
// thread is stopped and joined, the flags are cleared for the next start, and the page devices are
// released. Callers clear m_bMulticastPlay beforehand when the main channel should leave.
void CUnicoiVoiceEngineHandler::EndMulticast() {
    if (m_pMulticastChannel) {
        try {
            if (m_conv) m_conv->Channels().Remove(*m_pMulticastChannel);
        } catch (const std::exception&) {
        }
        // Joins the channel's receive thread: no note of a page comes after this.
        m_pMulticastChannel.reset();
    }
    if (m_pagingThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_pagingMutex);
            m_bPagingStop = true;
        }
        m_pagingWake.notify_one();
        m_pagingThread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_pagingMutex);
        // The stop flag is cleared so the next paging thread does not exit at once.
        m_bPagingStop = false;
        m_bPageArriving = false;
    }
    // Called before the lock below because SetPageDevices takes m_deviceMutex itself; locking it
    // twice would deadlock.
    SetPageDevices(false);
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    if (!m_bMulticastPlay && !m_bCallDevices && m_channelGroup && m_conv) {
        try {
            m_conv->Channels().Remove(m_channelGroup->MainChannel());
        } catch (const std::exception&) {
        }
    }
}

// Returns 0 both when there is no channel and when the engine throws.
uint16_t CUnicoiVoiceEngineHandler::GetPeerRTPPort(int ch) const {
    if (!ValidChannel(ch) || !m_pRtpChannel[ch]) return 0;
    try {
        return m_pRtpChannel[ch]->GetPeerRtpPort();
    } catch (const std::exception&) {
        return 0;
    }
}

bool CUnicoiVoiceEngineHandler::SetPeerAddress(int ch, uint32_t address, uint16_t port) {
    if (!ValidChannel(ch) || !m_pRtpChannel[ch]) return false;
    try {
        // Unlike the start paths, which pass port + 1, this passes 0 as the RTCP port.
        m_pRtpChannel[ch]->SetPeer(DottedAddress(address), port, 0);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
