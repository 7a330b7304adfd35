// The media facade: the page's media commands become the handler's operations in a fixed order.
#include "media/ve_lib.h"

#include "media/voice_engine_handler.h"

// Owned by CVELib: Initialize creates it, and Terminate or a failed load deletes it. Every command
// goes through this pointer.
CUnicoiVoiceEngineHandler* g_pVEHandler = nullptr;

namespace {

// ConnectMode values.
constexpr int kStart = 1;
constexpr int kStop = 2;
// Direction values; the value 3 in ConnectPort selects every channel.
constexpr int kReceive = 1;
constexpr int kSend = 2;
constexpr int kAllChannels = 3;
// Channels 0 to 2 are accepted.
constexpr uint32_t kMaxChannel = 2;

bool WantsSrtp(const MediaCommand& command) {
    // Types 1 and 2 are the wrap types DesCrypt accepts. With a zero key length no EnableSRTP call
    // is made.
    return (command.ENCRYPTIONTYPE == 1 || command.ENCRYPTIONTYPE == 2) && command.nKeyLength != 0;
}

bool IsMulticast(uint32_t hostOrder) {
    return (hostOrder >> 28) == 0xE;
}

}  // namespace

// Any previous handler is torn down and replaced. On a failed load the new handler is terminated
// and deleted and -1 is returned; on success the saved volumes are reset to -1.
int CVELib::Initialize(uint32_t localAddress, int rtpPort0, int rtpPort1, CDebugTrace* trace, const char* logPath,
                       const char* logBackupPath) {
    if (m_bInit) Terminate();
    delete g_pVEHandler;
    g_pVEHandler = new CUnicoiVoiceEngineHandler();
    g_pVEHandler->SetTrace(trace);
    g_pVEHandler->Initialize();
    if (g_pVEHandler->LoadUnicoiVoiceEngine(localAddress, static_cast<uint16_t>(rtpPort0),
                                            static_cast<uint16_t>(rtpPort1), logPath, logBackupPath)) {
        m_bInit = true;
        m_nSavedOutputVolume = m_nSavedInputVolume = -1;
        return 0;
    }
    g_pVEHandler->Terminate();
    delete g_pVEHandler;
    g_pVEHandler = nullptr;
    m_bInit = false;
    return -1;
}

int CVELib::Terminate() {
    if (m_bInit && g_pVEHandler) {
        g_pVEHandler->Terminate();
        delete g_pVEHandler;
        g_pVEHandler = nullptr;
    }
    return 0;
}

int CVELib::SetEventCallback(VoiceEventCallback callback) {
    if (callback && g_pVEHandler) g_pVEHandler->SetEventCallback(callback);
    return 0;
}

int CVELib::ProcessMediaCommand(const MediaCommand* command) {
    // A stop needs none of the address, port or channel checks below.
    if (!command || !m_bInit) return -1;
    if (command->ConnectMode == kStop) return Stop(*command);
    if (command->ConnectMode != kStart) return -1;
    if (command->RemoteIPAddr == 0) return VE_ERR_NO_REMOTE_IP;
    if (command->RemoteRTPPort == 0) return VE_ERR_NO_REMOTE_PORT;
    // The unsigned cast also rejects negative channels: -1 becomes 0xFFFFFFFF.
    if (static_cast<uint32_t>(command->ChannelNo) > kMaxChannel) return VE_ERR_BAD_CHANNEL;
    return Start(*command);
}

int CVELib::Start(const MediaCommand& command) {
    CUnicoiVoiceEngineHandler* handler = g_pVEHandler;
    if (!handler) return -1;
    // Cleared first so that only a device failure during this start turns a failed start into
    // VE_ERR_NO_DEVICE; a successful start returns 0 whatever the flag says.
    handler->ClearSoundDeviceFailure();
    const int result = StartSide(*handler, command);
    return result != 0 && handler->SoundDeviceFailed() ? VE_ERR_NO_DEVICE : result;
}

int CVELib::StartSide(CUnicoiVoiceEngineHandler& handler, const MediaCommand& command) {
    const int ch = command.ChannelNo;
    // Only the low byte is passed on: 0x114 becomes 0x14.
    const uint8_t packetization = static_cast<uint8_t>(command.Packetization & 0xFF);
    if (command.Direction == kReceive) {
        // Multicast playout goes straight to its own start, with no codec call and no SRTP.
        if (IsMulticast(command.RemoteIPAddr)) {
            return handler.StartPlayOutFromMulticastIP(ch, command.RemoteIPAddr, command.RemoteRTPPort,
                                                        command.CodecType)
                       ? 0
                       : -1;
        }
        handler.SetVoiceCodec(ch, command.CodecType, packetization, false);
        // A key that cannot be unwrapped fails the start: the call never falls back to clear RTP.
        if (WantsSrtp(command) &&
            !handler.EnableSRTPReceive(ch, command.SHAREDKEY, command.nKeyLength, command.ENCRYPTIONTYPE))
            return -1;
        // A channel that is already sending reuses its open RTP channel and only starts playout.
        if (handler.IsSending(ch)) {
            handler.StartPlayOut(ch, false);
            return 0;
        }
        handler.PortAudioDeviceReload(true);
        return handler.StartPlayOutOpen(ch, command.RemoteIPAddr, command.RemoteRTPPort) ? 0 : -1;
    }
    if (command.Direction == kSend) {
        // When already sending, only the peer port is compared, and a different port resets the
        // whole peer address.
        if (handler.IsSending(ch)) {
            if (handler.GetPeerRTPPort(ch) != command.RemoteRTPPort)
                handler.SetPeerAddress(ch, command.RemoteIPAddr, command.RemoteRTPPort);
            return 0;
        }
        if (!handler.SetVoiceCodec(ch, command.CodecType, packetization, true)) return -1;
        if (!handler.SetSendSSRC(ch, command.SSRC)) return -1;
        handler.SetPriority(ch, command.DIFFTAG);
        // SRTP is set before StartSendVoice, so a refused key returns -1 before any sending
        // begins.
        if (WantsSrtp(command) &&
            !handler.EnableSRTPSend(ch, command.SHAREDKEY, command.nKeyLength, command.ENCRYPTIONTYPE))
            return -1;
        handler.PortAudioDeviceReload(true);
        return handler.StartSendVoice(ch, command.RemoteIPAddr, command.RemoteRTPPort) ? 0 : -1;
    }
    // Any other direction is accepted and ignored.
    return 0;
}

int CVELib::Stop(const MediaCommand& command) {
    CUnicoiVoiceEngineHandler* handler = g_pVEHandler;
    if (!handler) return -1;
    // An all-channels stop with a direction other than receive or send stops nothing but still
    // rotates the log.
    if (command.ConnectPort == kAllChannels) {
        if (command.Direction == kReceive) {
            handler->StopPlayOut(0, true);
            handler->DisableSRTPReceive(0, true);
        } else if (command.Direction == kSend) {
            handler->StopSendVoice(0, true);
            handler->DisableSRTPSend(0, true);
        }
    } else if (command.Direction == kReceive) {
        handler->StopPlayOut(command.ChannelNo, false);
        handler->DisableSRTPReceive(command.ChannelNo, false);
    } else {
        // Any direction other than receive is treated as send here.
        handler->StopSendVoice(command.ChannelNo, false);
        handler->DisableSRTPSend(command.ChannelNo, false);
    }
    handler->RotateVoiceEngineLog();
    return 0;
}

int CVELib::SetMute(const MuteCommand* command) {
    // Only the low byte of MUTE counts, and the mute applies to all channels.
    if (command && m_bInit && g_pVEHandler) g_pVEHandler->SetMuteTx(0, (command->MUTE & 0xFF) != 0, true);
    return -1;
}

int CVELib::SetAudioProcessing(int echoCanceller, int noiseSuppression, int comfortNoise, int txGain, int rxGain,
                               int gainModifier) {
    if (!m_bInit || !g_pVEHandler) return -1;
    // Only a gain modifier of 5 passes through; any other value becomes -10.
    g_pVEHandler->ECConfigure(echoCanceller, comfortNoise, gainModifier == 5 ? 5 : -10);
    g_pVEHandler->NSConfigure(noiseSuppression == 1);
    // Called after NSConfigure, which turns both AGC features off on the main channel.
    g_pVEHandler->AGCConfigure(true, txGain);
    g_pVEHandler->AGCConfigure(false, rxGain);
    return -1;
}

bool CVELib::SelectAudioDevices(const std::string& microphone, const std::string& speaker) {
    if (!m_bInit || microphone.empty() || speaker.empty() || !g_pVEHandler) return false;
    // On failure the device list is reloaded and the selection is tried once more.
    if (g_pVEHandler->SelectAudioDevices(std::string(microphone), std::string(speaker))) return true;
    g_pVEHandler->PortAudioDeviceReload(false);
    return g_pVEHandler->SelectAudioDevices(std::string(microphone), std::string(speaker));
}

bool CVELib::GetInputDeviceName(std::string& out) {
    if (!m_bInit || !g_pVEHandler) return false;
    return g_pVEHandler->GetInputDeviceName(out);
}

bool CVELib::GetOutputDeviceName(std::string& out) {
    if (!m_bInit || !g_pVEHandler) return false;
    return g_pVEHandler->GetOutputDeviceName(out);
}

bool CVELib::StartRecording(const std::string& path, bool mix) {
    if (!m_bInit || m_bRecording || !g_pVEHandler) return false;
    // m_bRecording tracks only this layer's calls, so a recording the handler ends at its limit
    // leaves it set until StopRecording.
    m_bRecording = g_pVEHandler->StartRecordingCall(path.c_str(), static_cast<int>(path.size()), mix);
    return m_bRecording;
}

bool CVELib::StopRecording() {
    if (!m_bInit || !m_bRecording || !g_pVEHandler) return false;
    // The flag is cleared whatever the handler returns, including when the recording had already
    // ended at its limit.
    g_pVEHandler->StopRecordingCall();
    m_bRecording = false;
    return true;
}
