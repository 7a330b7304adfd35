#pragma once
// CUnicoiVoiceEngineHandler: the program's only user of the voice layer (platform/voicekit). It
// owns what carries a call's media: the engine and its log, the sound-device channel group, the
// conversation that mixes a call, RTP voice channels 0 and 1, the multicast play-out channel, SRTP
// keys, the echo-canceller settings and a call recording. CVELib (media/ve_lib.h) is its only
// caller.
//
// Thread contract: every operation runs on the caller's thread (the page-query controller's), one
// at a time. Beside it run the recording thread, which shares the recording state with the caller
// under m_recordingMutex, and the paging thread, which opens the device streams while a multicast
// page arrives and closes them after it, under m_deviceMutex, as the caller does for a call. The
// voice layer's threads call back only to note that a page began or ended, which wakes the paging
// thread, and, from the sound-device group's audio thread, to hand the loss of the devices to the
// event callback.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/ve_lib.h"
#include "platform/voicekit/voicekit.h"

class CDebugTrace;

// Key unwrapping of signalled SRTP keys: type 1 DES-CBC, type 2 triple-DES (EDE3) CBC, the key
// (and three keys) from the 24-byte material, its first 8 bytes as initialisation vector. length
// is rounded up to whole 8-byte blocks; in and out must both hold that many bytes. -1 for another
// type (nothing written).
int DesCrypt(const uint8_t* in, uint8_t* out, int length, const uint8_t* keyMaterial, int type);

// The key-wrapping material in use: the setting ZOR_MEDIA_KEY_WRAP when it holds exactly 24
// bytes, else the built-in value.
std::string MediaKeyWrapMaterial();

// 44-byte header of a 16 kHz, 16-bit mono WAVE file with both sizes 0, flushed. The file is made
// 0600 and never through a link; an existing file that is not a regular file is refused (null).
FILE* WriteWavHeader(const char* path);
// Fills in the two sizes from the current end and closes the file.
void FinishWavFile(FILE* file);

struct RecordingState;

class CUnicoiVoiceEngineHandler {
public:
    static constexpr int kChannels = 2;
    static constexpr uint32_t kRecordingFrameLimit = 360000;  // 2 hours of 20 ms frames
    static constexpr long kLogRotateSize = 512000;
    // A multicast page's device streams close once nothing of it has arrived for this long.
    static constexpr int kPageSilenceMs = 2000;

    // engine: null uses the process-wide engine (voicekit::Engine::Default()).
    explicit CUnicoiVoiceEngineHandler(voicekit::Engine* engine = nullptr);
    virtual ~CUnicoiVoiceEngineHandler();
    CUnicoiVoiceEngineHandler(const CUnicoiVoiceEngineHandler&) = delete;
    CUnicoiVoiceEngineHandler& operator=(const CUnicoiVoiceEngineHandler&) = delete;

    void Initialize();
    void Terminate();
    void ResetState();
    void SetTrace(CDebugTrace* trace) { m_pDebugTrace = trace; }
    void SetEventCallback(VoiceEventCallback callback) { m_pfnEventCallback = callback; }

    // Engine, devices and the engine's log.
    bool LoadUnicoiVoiceEngine(uint32_t localAddress, uint16_t rtpPort0, uint16_t rtpPort1, const char* logPath,
                               const char* logBackupPath);
    void cleanUpEngine();
    void SetRTPPorts(uint16_t port0, uint16_t port1);
    bool SelectAudioDevices(const std::string& microphone, const std::string& speaker);
    bool GetInputDeviceName(std::string& out) const;
    bool GetOutputDeviceName(std::string& out) const;
    bool PortAudioDeviceReload(bool reselect);
    bool RotateVoiceEngineLog();

    // Voice channels.
    bool InitRTPChannel(int ch);
    bool SetVoiceCodec(int ch, uint16_t payloadType, uint8_t packetization, bool forSending);
    bool SetSendSSRC(int ch, uint32_t ssrc);
    bool SetPriority(int ch, int dscp);
    bool ChangeRTPMode(int mode, int ch);
    bool IsSending(int ch) const;
    bool StartPlayOut(int ch, bool all);
    bool StartPlayOutOpen(int ch, uint32_t peerAddress, uint16_t peerPort);
    bool StartPlayOutFromMulticastIP(int ch, uint32_t groupAddress, uint16_t port, uint16_t payloadType);
    bool StopPlayOut(int ch, bool all);
    bool StartSendVoice(int ch, uint32_t peerAddress, uint16_t peerPort);
    bool StopSendVoice(int ch, bool all);
    bool ManageMainChannel(int ch);
    uint16_t GetPeerRTPPort(int ch) const;
    bool SetPeerAddress(int ch, uint32_t address, uint16_t port);
    // Whether the sound devices were missing or would not open since the last ClearSoundDeviceFailure.
    bool SoundDeviceFailed() const { return m_bSoundDeviceFailed; }
    void ClearSoundDeviceFailure() { m_bSoundDeviceFailed = false; }

    // SRTP and audio processing.
    bool EnableSRTPSend(int ch, const uint8_t* wrappedKey, int keyLength, int type);
    bool EnableSRTPReceive(int ch, const uint8_t* wrappedKey, int keyLength, int type);
    bool DisableSRTPSend(int ch, bool all);
    bool DisableSRTPReceive(int ch, bool all);
    bool ECConfigure(int type, int comfortNoise, int gain);
    bool NSConfigure(bool on);
    bool AGCConfigure(bool transmit, int type);
    bool SetMuteTx(int ch, bool mute, bool all);

    // Call recording.
    bool StartRecordingCall(const char* path, int pathLength, bool mix);
    bool StopRecordingCall();
    bool IsRecording() const;
    // Frames after which a recording ends by itself; tests shorten it.
    void SetRecordingFrameLimit(uint32_t frames) { m_nRecordingFrameLimit = frames; }

    // Read-only views for tests and diagnostics.
    voicekit::RtpAudioChannel* RtpChannel(int ch) const {
        return ValidChannel(ch) ? m_pRtpChannel[ch].get() : nullptr;
    }
    voicekit::SoundDeviceChannelGroup* ChannelGroup() const { return m_channelGroup.get(); }
    voicekit::AudioConversation* Conversation() const { return m_conv.get(); }
    voicekit::MulticastRtpAudioChannel* MulticastChannel() const { return m_pMulticastChannel.get(); }
    bool IsPlaying(int ch) const { return ValidChannel(ch) && m_state[ch].bPlaying; }
    bool SrtpSendOn(int ch) const { return ValidChannel(ch) && m_state[ch].bSrtpSend; }
    bool SrtpReceiveOn(int ch) const { return ValidChannel(ch) && m_state[ch].bSrtpReceive; }
    bool MuteTx() const { return m_bMuteTx; }
    int ECType() const { return m_nECType; }
    bool NSOn() const { return m_bNSOn; }
    int TxAGC() const { return m_nTxAGC; }
    int RxAGC() const { return m_nRxAGC; }
    int InputDevice() const { return m_nInputDevice; }
    int OutputDevice() const { return m_nOutputDevice; }
    uint16_t RtpPort(int ch) const { return ValidChannel(ch) ? m_state[ch].wRtpPort : 0; }

private:
    struct ChannelState {
        bool bSending = false;
        bool bPlaying = false;
        bool bSrtpSend = false;
        bool bSrtpReceive = false;
        uint16_t wRtpPort = 0;
        uint16_t wRtcpPort = 0;
    };

    static bool ValidChannel(int ch) { return ch >= 0 && ch < kChannels; }
    voicekit::Engine& KitEngine() const;
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void KitLog(const char* text) const;
    void StartKitLog();
    voicekit::EchoMode GroupEchoMode() const;
    voicekit::AudioCodecInfo& CodecFor(uint16_t payloadType) const;
    bool EnsureChannel(int ch);
    bool JoinConversation(int ch, bool forSending);
    // Logs the missing devices with the caller's format and notes the failure.
    bool DevicesChosen(const char* format);
    // Starts the device streams unless they run; a device that will not open is noted as failed.
    void StartDeviceStreams();
    // The sound-device group, which tells the event callback when its devices are lost mid-call.
    void MakeChannelGroup();
    void ReleaseRtpChannel(int ch);
    // Multicast paging: the channel's note of a page beginning or ending, the thread that opens or
    // closes the device streams for it, and the end of a play-out (channel gone, thread joined,
    // streams closed unless a call uses them).
    void NotePage(bool arriving);
    void PagingThread();
    void SetPageDevices(bool open);
    void EndMulticast();
    void ForgetAudioProcessing();
    bool StopPlayOutOne(int ch);
    bool StopSendOne(int ch);
    bool EnableSrtp(int ch, const uint8_t* wrappedKey, int keyLength, int type, bool send);
    bool DisableSrtp(int ch, bool all, bool send);
    void RecordingThread();
    // Ends the recording: channel out and destroyed, file finished, state freed. Caller holds
    // m_recordingMutex and has made sure the thread no longer touches the channel or file.
    void EndRecordingLocked(RecordingState& recording);

    voicekit::Engine* m_engineSource;
    voicekit::Engine* m_pVoiceEngine = nullptr;
    voicekit::Logger* m_pSyslog = nullptr;
    bool m_bInit = false;
    std::unique_ptr<voicekit::AudioConversation> m_conv;
    std::unique_ptr<voicekit::SoundDeviceChannelGroup> m_channelGroup;
    std::unique_ptr<voicekit::RtpAudioChannel> m_pRtpChannel[kChannels];
    std::unique_ptr<voicekit::MulticastRtpAudioChannel> m_pMulticastChannel;
    std::unique_ptr<voicekit::SrtpNamedKey> m_pSrtpKey[2];
    std::unique_ptr<voicekit::AcousticEchoCancellerConfig> m_pEchoConfig;
    CDebugTrace* m_pDebugTrace = nullptr;
    ChannelState m_state[kChannels];
    uint32_t m_dwLocalAddress = 0;
    char m_szLocalIP[40] = {};
    bool m_bMuteTx = false;
    bool m_bMulticastPlay = false;
    bool m_bSoundDeviceFailed = false;
    std::string m_szLogPath;
    std::string m_szLogBackupPath;
    int m_nMainChannel = 0;
    int m_nInputDevice = 0;
    int m_nOutputDevice = 0;
    int m_nECType = 0;
    int m_nCN = 0;
    int m_nGainModifier = 0;
    bool m_bNSOn = false;
    int m_nTxAGC = -1;
    int m_nRxAGC = -1;
    std::string m_strOutputDevice;
    std::string m_strInputDevice;
    std::atomic<VoiceEventCallback> m_pfnEventCallback{nullptr};

    // The device streams serve calls (opened by the caller's thread) and multicast pages (opened by
    // the paging thread); m_deviceMutex orders their start, stop, device selection and replacement.
    std::mutex m_deviceMutex;
    bool m_bCallDevices = false;  // a call's channels use the streams
    bool m_bPageDevices = false;  // a page is arriving
    std::mutex m_pagingMutex;
    std::condition_variable m_pagingWake;
    bool m_bPageArriving = false;
    bool m_bPagingStop = false;
    std::thread m_pagingThread;

    // The recording: state and thread handle. The thread handle lives here, outside the record
    // that the thread frees when it ends a recording at its time limit.
    mutable std::mutex m_recordingMutex;
    std::unique_ptr<RecordingState> m_pRecording;
    std::thread m_recordingThread;
    std::atomic<uint32_t> m_nRecordingFrameLimit{kRecordingFrameLimit};
};
