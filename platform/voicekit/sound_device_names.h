#pragma once
// One name space for sound devices. The desktop's device list and the voice layer both name a
// PulseAudio device by the same display name, made from its description by
// AssignSoundDeviceNames. For voice, PublishSoundDeviceNames writes an ALSA configuration with one
// PCM per name, routed through ALSA's PulseAudio plugin to that sink and/or source, and points ALSA
// at it; PortAudio's ALSA host API then lists exactly those names, so a device picked by name in
// the page is the device voice uses.
#include <set>
#include <string>
#include <vector>

namespace voicekit {

struct PulseDevice {
    std::string name;         // PulseAudio's name of the sink or source
    std::string description;  // what the user sees
    bool sink = false;        // a sink (speaker) or else a source (microphone)
};

// PulseAudio's sinks and sources, monitors left out; empty when no server answers in time.
std::vector<PulseDevice> ListPulseDevices(int timeoutMs = 2000);

// A description as a device name: ':' and '.' (which ALSA cannot carry in a name) become
// look-alike characters, control characters are dropped and blanks trimmed.
std::string SoundDeviceDisplayName(const std::string& description);

struct SoundDeviceName {
    std::string displayName;
    std::string sink;    // PulseAudio sink, empty when none
    std::string source;  // PulseAudio source, empty when none
};

// The naming of a device list: display names, repeated names numbered " (2)", " (3)" within a
// direction, a sink and a source with the same name joined into one device, and names that are
// in `taken` (ALSA's own PCMs) left out. Order follows the input.
std::vector<SoundDeviceName> AssignSoundDeviceNames(const std::vector<PulseDevice>& devices,
                                                    const std::set<std::string>& taken);

// The ALSA configuration text for those names.
std::string AlsaConfigText(const std::vector<SoundDeviceName>& names);

// PCM names that ALSA's own configuration defines.
std::set<std::string> AlsaPcmNames();

// Lists PulseAudio's devices, writes the configuration to this process's private file and, the
// first time, adds that file to ALSA_CONFIG_PATH. Call only while no audio stream is open.
std::vector<SoundDeviceName> PublishSoundDeviceNames();

}  // namespace voicekit
