#pragma once
// CVELib: the media interface, the only way into the voice-engine adapter. The page-query
// controller creates one, initialises it, hands it its event callback and drives it with the
// page's media commands; it creates the one CUnicoiVoiceEngineHandler (g_pVEHandler) and turns
// each request into the handler's operations in a fixed order.
//
// Thread contract: every operation is called on the controller's thread; no lock is taken. The
// event callback may be called on a recording thread (kind 3000) or an audio thread (kind
// VE_ERR_NO_DEVICE).
#include <cstdint>
#include <string>

class CDebugTrace;
class CUnicoiVoiceEngineHandler;

// The form of the program's event sink: an event kind and its JSON payload.
using VoiceEventCallback = void (*)(int kind, const std::wstring& json);

inline constexpr int VE_ERR_NO_REMOTE_IP = 0x3001;
inline constexpr int VE_ERR_NO_REMOTE_PORT = 0x3002;
inline constexpr int VE_ERR_BAD_CHANNEL = 0x3005;
// A start whose sound devices are missing or would not open: the call would be silent. Also the
// kind of the event (payload "{}") told when the sound server or a device goes away mid-call; the
// call goes on with silence and carries audio again once the server is back.
inline constexpr int VE_ERR_NO_DEVICE = 0x3006;

// One start or stop of a voice channel's side, filled by the controller.
struct MediaCommand {
    int32_t ConnectMode = 0;      // 1 start, 2 stop
    int32_t ChannelNo = 0;
    int32_t ConnectPort = 0;      // stop: 3 = every channel
    uint32_t RemoteIPAddr = 0;    // host byte order; 0 = none
    uint16_t RemoteRTPPort = 0;   // 0 = none
    uint16_t CodecType = 0;       // RTP payload type
    uint16_t Packetization = 0;   // ms; the low byte is used
    uint32_t SSRC = 0;
    int32_t DIFFTAG = 0;          // DSCP of sent RTP; 0 = unchanged
    uint8_t SHAREDKEY[64] = {};   // wrapped SRTP master key and salt
    int32_t nKeyLength = 0;       // valid bytes of SHAREDKEY
    int32_t ENCRYPTIONTYPE = 0;   // 1 DES, 2 triple DES, other: no SRTP
    int32_t Direction = 0;        // 1 receive (play-out), 2 send
};

struct MuteCommand {
    int32_t ChannelNo = 0;
    int32_t MUTE = 0;  // low byte: 1 mute, 0 unmute
};

// The one handler of the process; only CVELib writes it.
extern CUnicoiVoiceEngineHandler* g_pVEHandler;

class CVELib {
public:
    CVELib() = default;
    virtual ~CVELib() {}
    CVELib(const CVELib&) = delete;
    CVELib& operator=(const CVELib&) = delete;

    int Initialize(uint32_t localAddress, int rtpPort0, int rtpPort1, CDebugTrace* trace, const char* logPath,
                   const char* logBackupPath);
    int Terminate();
    int SetEventCallback(VoiceEventCallback callback);
    int ProcessMediaCommand(const MediaCommand* command);
    // Both always return -1; callers do not rely on the result.
    int SetMute(const MuteCommand* command);
    int SetAudioProcessing(int echoCanceller, int noiseSuppression, int comfortNoise, int txGain, int rxGain,
                           int gainModifier);
    bool SelectAudioDevices(const std::string& microphone, const std::string& speaker);
    bool GetInputDeviceName(std::string& out);
    bool GetOutputDeviceName(std::string& out);
    int GetSavedOutputVolume() const { return m_nSavedOutputVolume; }
    int GetSavedInputVolume() const { return m_nSavedInputVolume; }
    void SetSavedOutputVolume(int volume) { m_nSavedOutputVolume = volume; }
    void SetSavedInputVolume(int volume) { m_nSavedInputVolume = volume; }
    bool StartRecording(const std::string& path, bool mix);
    bool StopRecording();

private:
    int Start(const MediaCommand& command);
    int StartSide(CUnicoiVoiceEngineHandler& handler, const MediaCommand& command);
    int Stop(const MediaCommand& command);

    bool m_bInit = false;
    bool m_bRecording = false;
    int m_nSavedOutputVolume = -1;
    int m_nSavedInputVolume = -1;
};
