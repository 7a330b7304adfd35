// The media family ("media_cmd:"): the page drives the voice path of a call through the media
// interface (start and stop of a channel's sides, mute, audio processing, sound devices,
// recording) and the desktop's volumes and ring players. Every key is checked before anything
// is done; the SRTP key never reaches the trace.
#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "controller/controller_state.h"
#include "controller/query_form.h"
#include "controller/query_handler.h"
#include "controller/query_trace.h"
#include "core/debug_trace.h"
#include "core/utilities.h"
#include "desktop/audio_devices.h"
#include "desktop/ring_player.h"
#include "media/ve_lib.h"

// Level-3 wide lines under the family's operation name.
#define MEDIA_TRACE(trace, fmt, ...)                                                            \
    do {                                                                                        \
        if (trace)                                                                              \
            (trace)->TraceW(TRACE_DETAIL, L"%s:%d: " fmt, "ProcessMediaQuery", __LINE__,         \
                            ##__VA_ARGS__);                                                     \
    } while (0)

namespace {

enum MediaCommandNo : uint32_t {
    kStart = 1,
    kStop = 2,
    kMute = 3,
    kAudioProcessing = 4,
    kSoundDevices = 5,
    kRecording = 6,
    kVolumes = 7,
};

constexpr int64_t kI32Min = INT32_MIN;
constexpr int64_t kI32Max = INT32_MAX;
constexpr int kVolumePerLevel = 6;
constexpr int kInputVolumeCap = 70;
constexpr size_t kSharedKeyField = sizeof(MediaCommand{}.SHAREDKEY);

// The payload's keys with the reading rules of this family: a missing or empty key is absent; a
// present key that holds no number in the range of its field fails the whole query.
class MediaKeys {
public:
    explicit MediaKeys(const std::wstring& payload) : m_keys(query_form::ReadObject(payload)) {}

    std::wstring Text(const wchar_t* key) const { return query_form::ValueOf(m_keys, key); }
    bool Has(const wchar_t* key) const { return !Text(key).empty(); }

    // Sets `out` only when the key is present; false when it is present and not a number in range.
    template <class T>
    bool Read(const wchar_t* key, T& out, int64_t min = kI32Min, int64_t max = kI32Max) const {
        const std::wstring text = Text(key);
        if (text.empty()) return true;
        std::optional<int64_t> value = query_form::ReadLeadingDecimal(text, min, max);
        if (!value) return false;
        out = static_cast<T>(*value);
        return true;
    }

private:
    JsonMapW m_keys;
};

// A page level as a device volume: six per level, kept in int range (the volume operations
// refuse anything above 100 or below 0).
int VolumeOfLevel(int level, bool input) {
    int64_t volume = static_cast<int64_t>(level) * kVolumePerLevel;
    if (input) volume = std::min<int64_t>(volume, kInputVolumeCap);
    return static_cast<int>(std::clamp<int64_t>(volume, kI32Min, kI32Max));
}

// The IPv4 address of a dotted text in host byte order, 0 when there is none. Names are not
// looked up: the UI thread never waits on the network.
uint32_t HostOrderAddress(const std::wstring& text) {
    if (text.empty()) return 0;
    return ntohl(CUtilities::TextToIPv4(CUtilities::WideToUtf8(text)));
}

// The two devices of a call, each with the media interface's remembered name and saved volume
// and the desktop's volume operations. The input's volume is capped.
struct DeviceSide {
    const wchar_t* label;
    bool input;
    bool (CVELib::*name)(std::string& out);
    int (CVELib::*savedVolume)() const;
    void (CVELib::*saveVolume)(int volume);
    int (*getVolume)(const std::string& name, bool& mute);
    void (*setVolume)(const std::string& name, int volume);
    void (*setMute)(const std::string& name, bool mute);
};
constexpr DeviceSide kOutputSide = {L"OutputDev", false, &CVELib::GetOutputDeviceName,
                                    &CVELib::GetSavedOutputVolume, &CVELib::SetSavedOutputVolume,
                                    GetOutputVolume, SetOutputVolume, SetOutputMute};
constexpr DeviceSide kInputSide = {L"InputDev", true, &CVELib::GetInputDeviceName,
                                   &CVELib::GetSavedInputVolume, &CVELib::SetSavedInputVolume,
                                   GetInputVolume, SetInputVolume, SetInputMute};

// The device name the media interface remembers, as the volume operations take it.
bool DeviceName(CVELib& lib, const DeviceSide& side, std::string& name) {
    if (!(lib.*side.name)(name)) return false;
    name = CUtilities::MultiByteToUtf8(name);
    return true;
}

// Reads the system volume at the start of a call's receive side and keeps it once.
void SaveSystemVolume(CVELib& lib, const DeviceSide& side, CDebugTrace* trace) {
    std::string name;
    bool mute = false;
    if (!DeviceName(lib, side, name)) return;
    const int volume = side.getVolume(name, mute);
    MEDIA_TRACE(trace, L"[VE_INFO] VOL Read %ls:%s vol:%d", side.label, name.c_str(), volume);
    if (volume != -1 && (lib.*side.savedVolume)() == -1) {
        MEDIA_TRACE(trace, L"[VE_INFO] VOL save %ls", side.label);
        (lib.*side.saveVolume)(volume);
    }
}

// Puts back the volume saved at the start of the call and forgets it.
void RestoreSystemVolume(CVELib& lib, const DeviceSide& side, CDebugTrace* trace) {
    std::string name;
    bool mute = false;
    if (!DeviceName(lib, side, name)) return;
    const int saved = (lib.*side.savedVolume)();
    if (saved != -1) side.setVolume(name, saved);
    const int read = side.getVolume(name, mute);
    (lib.*side.saveVolume)(-1);
    MEDIA_TRACE(trace, L"[VE_INFO] VOL Set %ls:%s vol:%d readvol:%d", side.label, name.c_str(), saved,
                read);
}

// Sets the volume of the device in use from a page level; `step` names the step in the trace.
void SetDeviceLevel(CVELib& lib, const DeviceSide& side, int level, bool unmute, const wchar_t* step,
                    CDebugTrace* trace) {
    std::string name;
    bool mute = false;
    if (!DeviceName(lib, side, name)) return;
    if (unmute) side.setMute(name, false);
    const int volume = VolumeOfLevel(level, side.input);
    side.setVolume(name, volume);
    MEDIA_TRACE(trace, L"[VE_INFO] VOL %ls %ls:%s vol:%d readvol:%d", step, side.label, name.c_str(),
                volume, side.getVolume(name, mute));
}

// The start record of the payload; false when a key holds no valid value or the wrapped key is
// longer than its field.
bool ReadStartCommand(const MediaKeys& keys, MediaCommand& command) {
    command.ConnectMode = kStart;
    command.RemoteIPAddr = HostOrderAddress(keys.Text(L"RemoteIPAddr"));
    if (!keys.Read(L"RemoteRTPPort", command.RemoteRTPPort, 0, UINT16_MAX) ||
        !keys.Read(L"ConnectPort", command.ConnectPort) ||
        !keys.Read(L"ChannelNo", command.ChannelNo) ||
        !keys.Read(L"Direction", command.Direction) ||
        !keys.Read(L"CodecType", command.CodecType, 0, UINT16_MAX) ||
        !keys.Read(L"Packetization", command.Packetization, 0, UINT16_MAX) ||
        !keys.Read(L"SSRC", command.SSRC, 0, UINT32_MAX) ||
        !keys.Read(L"DIFFTAG", command.DIFFTAG) ||
        !keys.Read(L"ENCRYPTIONTYPE", command.ENCRYPTIONTYPE)) {
        return false;
    }
    const std::wstring hexKey = keys.Text(L"SHAREDKEY");
    if (hexKey.empty()) return true;
    // A bad digit ends the key: the bytes before it count (an odd length decodes nothing).
    std::string key;
    CUtilities::HexDecodeW(hexKey, key);
    if (key.size() > kSharedKeyField) return false;
    std::memcpy(command.SHAREDKEY, key.data(), key.size());
    command.nKeyLength = static_cast<int32_t>(key.size());
    return true;
}

}  // namespace

bool CQueryHandler::ProcessMediaQuery(const std::wstring& text, std::wstring&) {
    static constexpr size_t kPrefixLength = sizeof "media_cmd:" - 1;
    CDebugTrace* trace = m_pDebugTrace.get();
    const MediaKeys keys(text.size() > kPrefixLength ? text.substr(kPrefixLength) : L"");
    if (g_bTraceQueryText.load()) MEDIA_TRACE(trace, L"%ls", QueryTextForTrace(text).c_str());

    const std::wstring mediaType = keys.Text(L"MediaType");
    if (mediaType == L"VIDEO") return true;
    if (mediaType != L"AUDIO") return false;
    uint32_t commandNo = 0;
    if (!keys.Has(L"ConnectMode") || !keys.Read(L"ConnectMode", commandNo, kStart, kVolumes))
        return false;
    CVELib* lib = m_pVELib.get();

    switch (commandNo) {
    case kStart: {
        MediaCommand command;
        int speakerLevel = 0, micLevel = 0;
        if (!ReadStartCommand(keys, command) || !keys.Read(L"spkVol", speakerLevel) ||
            !keys.Read(L"micVol", micLevel)) {
            return false;
        }
        if (keys.Has(L"SHAREDKEY")) {
            const size_t untilZero = strnlen(reinterpret_cast<const char*>(command.SHAREDKEY),
                                             kSharedKeyField);
            MEDIA_TRACE(trace, L"[VE_INFO] encKey:<not logged> (%d:%d)",
                        static_cast<int>(untilZero), command.nKeyLength);
        }
        // Nothing can start before the control family made the media interface.
        if (!lib) return false;
        StopRingFile();
        const bool receiveSide = command.Direction == 1;
        if (receiveSide) {
            SaveSystemVolume(*lib, kOutputSide, trace);
            SaveSystemVolume(*lib, kInputSide, trace);
        }
        if (receiveSide && keys.Has(L"spkVol"))
            SetDeviceLevel(*lib, kOutputSide, speakerLevel, true, L"Init", trace);
        if (receiveSide && keys.Has(L"micVol"))
            SetDeviceLevel(*lib, kInputSide, micLevel, true, L"Init", trace);
        // Success only for a side the engine started: it refuses a start without a far end or
        // on a channel it does not have, and one whose sound devices are missing.
        return lib->ProcessMediaCommand(&command) == 0;
    }
    case kStop: {
        MediaCommand command;
        command.ConnectMode = kStop;
        if (!keys.Read(L"ConnectPort", command.ConnectPort) ||
            !keys.Read(L"ChannelNo", command.ChannelNo) || !keys.Read(L"Direction", command.Direction)) {
            return false;
        }
        PauseRingFile();
        if (lib) lib->ProcessMediaCommand(&command);
        MEDIA_TRACE(trace, L"Stop Voice!");
        ResumeRingFile();
        if (lib && command.Direction == 1) {
            RestoreSystemVolume(*lib, kOutputSide, trace);
            RestoreSystemVolume(*lib, kInputSide, trace);
        }
        return true;
    }
    case kMute: {
        MuteCommand command;
        int mute = 0;
        if (!keys.Read(L"ChannelNo", command.ChannelNo) || !keys.Has(L"MUTE") ||
            !keys.Read(L"MUTE", mute)) {
            return false;
        }
        command.MUTE = mute == 1 ? 1 : 0;
        if (lib) lib->SetMute(&command);
        if (command.MUTE) {
            MEDIA_TRACE(trace, L"[VE_INFO] Mute ON!");
        } else {
            MEDIA_TRACE(trace, L"[VE_INFO] Mute OFF!");
        }
        return true;
    }
    case kAudioProcessing: {
        int echo = 0, noise = 0, gainModifier = 0, comfortNoise = 0, txGain = 0, rxGain = 0;
        if (!keys.Read(L"EchoCancellationUse", echo, 0, 5)) return false;
        if (!keys.Read(L"NoiseSupp", noise) || !keys.Read(L"GainModifier", gainModifier) ||
            !keys.Read(L"ComfortNoise", comfortNoise) || !keys.Read(L"Tx_AGC", txGain) ||
            !keys.Read(L"Rx_AGC", rxGain) || !lib) {
            return false;
        }
        return lib->SetAudioProcessing(echo, noise, comfortNoise, txGain, rxGain, gainModifier) != 0;
    }
    case kSoundDevices: {
        const std::wstring microphone = keys.Text(L"MicDevName");
        const std::wstring speaker = keys.Text(L"SpeakerDevName");
        MEDIA_TRACE(trace, L"[VE_INFO] Audio Device Set!");
        if (microphone.empty() || speaker.empty() || !lib) return false;
        std::string microphoneName, speakerName;
        CUtilities::CopyWideAsMultiByte(microphoneName, microphone);
        CUtilities::CopyWideAsMultiByte(speakerName, speaker);
        return lib->SelectAudioDevices(microphoneName, speakerName);
    }
    case kRecording: {
        int mode = 0;
        if (!keys.Read(L"Mode", mode)) return false;
        if (mode == 0) return lib && lib->StopRecording();
        const std::wstring fileName = keys.Text(L"FileName");
        if (mode != 1 || fileName.empty() || !lib) return false;
        std::string path;
        CUtilities::CopyWideAsMultiByte(path, fileName);
        return lib->StartRecording(path, false);
    }
    case kVolumes: {
        int outLevel = 0, inLevel = 0;
        if (!keys.Read(L"OutVolLevel", outLevel) || !keys.Read(L"InVolLevel", inLevel)) return false;
        if (lib && keys.Has(L"OutVolLevel"))
            SetDeviceLevel(*lib, kOutputSide, outLevel, false, L"control", trace);
        if (lib && keys.Has(L"InVolLevel"))
            SetDeviceLevel(*lib, kInputSide, inLevel, false, L"control", trace);
        return true;
    }
    default:
        return false;
    }
}
