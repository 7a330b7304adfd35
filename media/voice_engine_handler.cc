// Engine load and clean-up, sound-device selection and reload, the engine's log and its rotation.
#include "media/voice_engine_handler.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/debug_trace.h"
#include "media/recording_state.h"

namespace {

// Frame size handed to both the engine start and the sound-device channel group.
constexpr int kFrameSize = 160;
// Log paths are kept only when 1 to 2047 characters long; empty or longer paths are ignored.
constexpr size_t kMaxLogPath = 2047;

// Returns an empty name for an index outside the device list, including the -1 of "no device".
std::string DeviceName(voicekit::AudioSystem& audio, int index) {
    if (index < 0 || index >= audio.DeviceCount()) return std::string();
    return audio.Device(index).name;
}

// A device matches when the text equals its name, the text contains its name or its name
// contains the text.
bool NameMatches(const std::string& text, const std::string& name) {
    // For example, the text "USB Mic (2)" matches a device named "USB Mic", and the text "USB"
    // matches it too.
    return text == name || text.find(name) != std::string::npos || name.find(text) != std::string::npos;
}

}  // namespace

// With a null engine, KitEngine falls back to voicekit::Engine::Default().
CUnicoiVoiceEngineHandler::CUnicoiVoiceEngineHandler(voicekit::Engine* engine) : m_engineSource(engine) {}

CUnicoiVoiceEngineHandler::~CUnicoiVoiceEngineHandler() {
    if (m_bInit) Terminate();
    // A recording thread that ended a recording by itself may still be finishing.
    if (m_recordingThread.joinable()) m_recordingThread.join();
}

voicekit::Engine& CUnicoiVoiceEngineHandler::KitEngine() const {
    return m_engineSource ? *m_engineSource : voicekit::Engine::Default();
}

// Formats into a 2048-byte line, so longer messages are cut off. The text is passed through "%s",
// so a % inside it is not read as a format. Nothing happens without a trace.
void CUnicoiVoiceEngineHandler::Log(const char* format, ...) const {
    if (!m_pDebugTrace) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    m_pDebugTrace->Trace(TRACE_DEBUG, "%s", line);
}

void CUnicoiVoiceEngineHandler::KitLog(const char* text) const {
    if (m_pSyslog) m_pSyslog->Write(voicekit::LogLevel::Emergency, voicekit::LogFacility::Kit, text);
}

// Read only when MakeChannelGroup builds the group. A change to m_nECType reaches the group at its
// next creation.
voicekit::EchoMode CUnicoiVoiceEngineHandler::GroupEchoMode() const {
    return m_nECType > 0 ? voicekit::EchoMode::Canceller : voicekit::EchoMode::Off;
}

// Re-initializing terminates first, then resets the state. The engine itself is loaded only by
// LoadUnicoiVoiceEngine.
void CUnicoiVoiceEngineHandler::Initialize() {
    if (m_bInit) {
        Log("%s:[VE_ERROR] Already Init", "Initialize");
        Terminate();
    }
    ResetState();
    Log("%s:[VE_INFO] Init OK", "Initialize");
}

// Play-out and send are stopped for both channels, and SRTP is disabled on each side, before the
// recording and the engine are shut down.
void CUnicoiVoiceEngineHandler::Terminate() {
    StopPlayOut(0, false);
    StopPlayOut(1, false);
    DisableSRTPReceive(0, false);
    DisableSRTPReceive(1, false);
    StopSendVoice(0, false);
    StopSendVoice(1, false);
    DisableSRTPSend(0, false);
    DisableSRTPSend(1, false);
    StopRecordingCall();
    cleanUpEngine();
    m_bInit = false;
    Log("[VE_INFO] Term OK");
}

void CUnicoiVoiceEngineHandler::ResetState() {
    m_bMulticastPlay = false;
    // The multicast play-out is ended first, while the conversation and channel group it uses
    // still exist.
    EndMulticast();
    {
        std::lock_guard<std::mutex> lock(m_recordingMutex);
        m_pRecording.reset();
    }
    // Only the pointer is cleared here; stopping the engine is left to cleanUpEngine.
    m_pVoiceEngine = nullptr;
    m_pSyslog = nullptr;
    for (auto& channel : m_pRtpChannel) channel.reset();
    m_pMulticastChannel.reset();
    for (auto& key : m_pSrtpKey) key.reset();
    m_pEchoConfig.reset();
    m_conv.reset();
    m_channelGroup.reset();
    for (auto& state : m_state) state = ChannelState{};
    m_dwLocalAddress = 0;
    m_szLocalIP[0] = '\0';
    m_bMuteTx = false;
    m_bMulticastPlay = false;
    m_bSoundDeviceFailed = false;
    m_szLogPath.clear();
    m_szLogBackupPath.clear();
    m_nMainChannel = 0;
    m_nInputDevice = m_nOutputDevice = 0;
    m_nECType = m_nCN = m_nGainModifier = 0;
    m_bNSOn = false;
    m_nTxAGC = m_nRxAGC = -1;
    m_strOutputDevice.clear();
    m_strInputDevice.clear();
    m_pfnEventCallback = nullptr;
    m_bInit = true;
}

// The kit log always runs at trace level with console fallback. A file sink is added only when a
// log path was accepted.
void CUnicoiVoiceEngineHandler::StartKitLog() {
    m_pSyslog = &KitEngine().Log();
    m_pSyslog->Start();
    m_pSyslog->SetLevel(voicekit::LogLevel::Trace);
    m_pSyslog->SetConsoleFallback(true);
    if (!m_szLogPath.empty()) {
        m_pSyslog->SetFileSink(m_szLogPath);
        m_pSyslog->StartSinks();
    }
}

bool CUnicoiVoiceEngineHandler::LoadUnicoiVoiceEngine(uint32_t localAddress, uint16_t rtpPort0, uint16_t rtpPort1,
                                                      const char* logPath, const char* logBackupPath) {
    // The local address and its text are refreshed before the "already loaded" check, so a
    // repeated load updates them but not the ports.
    m_dwLocalAddress = htonl(localAddress);
    in_addr address{};
    address.s_addr = m_dwLocalAddress;
    inet_ntop(AF_INET, &address, m_szLocalIP, sizeof(m_szLocalIP));
    if (m_pVoiceEngine) {
        Log("[VE_INFO] Already Loaded");
        return true;
    }
    Log("[VE_INFO] LocalIP(%x, %s)", m_dwLocalAddress, m_szLocalIP);
    try {
        size_t logLength = logPath ? strlen(logPath) : 0;
        if (logLength >= 1 && logLength <= kMaxLogPath) m_szLogPath = logPath;
        size_t backupLength = logBackupPath ? strlen(logBackupPath) : 0;
        if (backupLength >= 1 && backupLength <= kMaxLogPath) m_szLogBackupPath = logBackupPath;
        StartKitLog();

        // Order: log, engine start with the frame size, echo canceller and G.729 registration,
        // audio system, channel group, default devices, conversation, then ports. An exception
        // logs code 490 and returns false, keeping whatever was already made.
        m_pVoiceEngine = &KitEngine();
        m_pVoiceEngine->Start(kFrameSize);
        m_pVoiceEngine->RegisterEchoCanceller();
        m_pVoiceEngine->RegisterG729();
        m_pVoiceEngine->Audio().Initialize();

        MakeChannelGroup();
        m_nInputDevice = m_pVoiceEngine->Audio().DefaultInputDevice();
        m_nOutputDevice = m_pVoiceEngine->Audio().DefaultOutputDevice();
        m_conv = std::make_unique<voicekit::AudioConversation>(*m_pVoiceEngine);
        SetRTPPorts(rtpPort0, rtpPort1);
        return true;
    } catch (const std::exception& e) {
        Log("[VE_ERROR] %d :%s", 490, e.what());
        return false;
    }
}

// The devices-lost listener reads the callback pointer once, so the test and the call use the same
// value.
void CUnicoiVoiceEngineHandler::MakeChannelGroup() {
    m_channelGroup = std::make_unique<voicekit::SoundDeviceChannelGroup>(*m_pVoiceEngine, kFrameSize, GroupEchoMode());
    // On the audio thread; the callback hands the event on and returns.
    m_channelGroup->SetDevicesLostListener([this] {
        VoiceEventCallback callback = m_pfnEventCallback;
        if (callback) callback(VE_ERR_NO_DEVICE, L"{}");
    });
}

// m_bMulticastPlay is cleared first so EndMulticast also removes the main channel.
void CUnicoiVoiceEngineHandler::cleanUpEngine() {
    m_bMulticastPlay = false;
    EndMulticast();
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    try {
        if (m_conv) {
            KitLog("Cleaning up conversation...");
            m_conv.reset();
        }
        if (m_channelGroup) {
            KitLog("Cleaning up audio...");
            m_channelGroup->StopStreams();
            m_channelGroup.reset();
            if (m_pVoiceEngine) m_pVoiceEngine->Audio().Terminate();
        }
        if (m_pVoiceEngine) {
            KitLog("Cleaning up voice engine...");
            m_pVoiceEngine->Stop();
        }
        if (m_pSyslog) {
            KitLog("Cleaning up syslog...");
            m_pSyslog->Stop();
        }
    } catch (const std::exception& e) {
        Log("[VE_ERROR] FVE Error:%s", e.what());
    }
    // Resets run even after an exception, so the handler ends with no engine objects however far
    // the teardown got.
    m_conv.reset();
    m_channelGroup.reset();
    m_pVoiceEngine = nullptr;
    m_pSyslog = nullptr;
    Log("cleanUpEngine OK");
}

void CUnicoiVoiceEngineHandler::SetRTPPorts(uint16_t port0, uint16_t port1) {
    m_state[0].wRtpPort = port0;
    // The RTCP port is the RTP port + 1, truncated to 16 bits; 65535 gives 0.
    m_state[0].wRtcpPort = static_cast<uint16_t>(port0 + 1);
    m_state[1].wRtpPort = port1;
    m_state[1].wRtcpPort = static_cast<uint16_t>(port1 + 1);
    Log("[VE_INFO] RTPPort %d %d", port0, port1);
}

// Starts from the default devices and scans once. It picks the first output device with output
// channels and the first input device with input channels that match, selecting each on the group
// as soon as it is found.
bool CUnicoiVoiceEngineHandler::SelectAudioDevices(const std::string& microphone, const std::string& speaker) {
    if (microphone.empty() || speaker.empty() || !m_channelGroup || !m_pVoiceEngine) return false;
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    try {
        voicekit::AudioSystem& audio = m_pVoiceEngine->Audio();
        m_nInputDevice = audio.DefaultInputDevice();
        m_nOutputDevice = audio.DefaultOutputDevice();
        Log("[VE_INFO] Audio default in:%d out:%d", m_nInputDevice, m_nOutputDevice);
        bool foundInput = false, foundOutput = false;
        const int count = audio.DeviceCount();
        for (int index = 0; index < count && !(foundInput && foundOutput); ++index) {
            voicekit::DeviceInfo device = audio.Device(index);
            if (!foundOutput && device.maxOutputChannels > 0 && NameMatches(speaker, device.name)) {
                foundOutput = true;
                m_nOutputDevice = index;
                m_channelGroup->SelectOutputDevice(index);
                Log("[VE_INFO] found ID: %d OutDevName:%s", index, device.name.c_str());
            }
            if (!foundInput && device.maxInputChannels > 0 && NameMatches(microphone, device.name)) {
                foundInput = true;
                m_nInputDevice = index;
                m_channelGroup->SelectInputDevice(index);
                Log("[VE_INFO] found ID: %d InDevName:%s", index, device.name.c_str());
            }
        }
        if (foundInput && foundOutput) {
            m_strOutputDevice = speaker;
            m_strInputDevice = microphone;
            return true;
        }
        // On a partial match the found device stays selected. The stored names become those of
        // whatever indexes remain, matched or default.
        Log("[VE_ERROR] NO Device so Default");
        m_strOutputDevice = DeviceName(audio, m_nOutputDevice);
        m_strInputDevice = DeviceName(audio, m_nInputDevice);
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool CUnicoiVoiceEngineHandler::GetInputDeviceName(std::string& out) const {
    out = m_strInputDevice;
    return true;
}

bool CUnicoiVoiceEngineHandler::GetOutputDeviceName(std::string& out) const {
    out = m_strOutputDevice;
    return true;
}

// While the streams run, nothing is reloaded and true is returned. Otherwise the audio system is
// restarted and a new group made, which brings a new main channel and listener.
bool CUnicoiVoiceEngineHandler::PortAudioDeviceReload(bool reselect) {
    Log("PortAudioDeviceReload");
    if (!m_pVoiceEngine) return false;
    try {
        std::lock_guard<std::mutex> devices(m_deviceMutex);
        if (m_channelGroup && m_channelGroup->StreamsRunning()) {
            Log("mainchannel is working");
            return true;
        }
        if (m_channelGroup) {
            m_channelGroup->StopStreams();
            m_channelGroup.reset();
        }
        m_pVoiceEngine->Audio().Terminate();
        m_pVoiceEngine->Audio().Initialize();
        MakeChannelGroup();
    } catch (const std::exception&) {
        return false;
    }
    if (!reselect) return true;
    // The names are copied because SelectAudioDevices overwrites these members while using its
    // arguments.
    std::string microphone = m_strInputDevice;
    std::string speaker = m_strOutputDevice;
    return SelectAudioDevices(microphone, speaker);
}

bool CUnicoiVoiceEngineHandler::RotateVoiceEngineLog() {
    if (m_szLogPath.empty()) return true;
    struct stat info {};
    if (stat(m_szLogPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    // The kit log is stopped so the file is closed before it is moved. Without a backup path it is
    // not moved, but the log still restarts. Only a missing log path, a missing or non-regular
    // file, or a file no larger than kLogRotateSize skips the rotation; every path returns true.
    if (info.st_size <= kLogRotateSize) return true;
    bool restart = false;
    if (m_pSyslog && m_pSyslog->IsStarted()) {
        KitLog("Cleaning up syslog...");
        m_pSyslog->Stop();
        m_pSyslog = nullptr;
        restart = true;
    }
    if (!m_szLogBackupPath.empty()) {
        unlink(m_szLogBackupPath.c_str());
        rename(m_szLogPath.c_str(), m_szLogBackupPath.c_str());
    }
    Log("FVE Log changed");
    if (restart || m_pVoiceEngine) StartKitLog();
    return true;
}
