/*
 * Thin functions over the PulseService singleton. Listing copies each device of one direction into
 * a record keyed by display name. The volume and mute calls look a device up by name and
 * direction, convert between percent and PulseAudio volume, and pass the change on to the service.
 */
#include "desktop/audio_devices.h"

#include "core/constants.h"
#include "desktop/pulse_service.h"

using desktop::PulseService;
using desktop::SoundDevice;

int ListAudioDevices(bool input, AudioDeviceList& list) {
    for (const SoundDevice& device : PulseService::Instance().Devices(input)) {
        // emplace leaves an existing key untouched, so a name already in the list keeps its first
        // record.
        list.emplace(device.displayName, std::map<std::string, std::string>{
                                             {DEVICE_KEY_MANUFACTURE, device.manufacturer},
                                             {DEVICE_KEY_UID, device.pulseName},
                                             {DEVICE_KEY_DEFAULT, device.isDefault ? "1" : "0"},
                                         });
    }
    return static_cast<int>(list.size());
}

// Inputs are filled first; their count is dropped, and only the output count is returned.
int GetAudioDeviceLists(AudioDeviceList& inputs, AudioDeviceList& outputs) {
    ListAudioDevices(true, inputs);
    return ListAudioDevices(false, outputs);
}

bool FindAudioDevice(const std::string& name, bool input, uint32_t* deviceId) {
    SoundDevice device;
    if (!PulseService::Instance().Find(name, input, &device)) return false;
    // deviceId is optional; passing null only tests whether the device exists.
    if (deviceId) *deviceId = device.index;
    return true;
}

int GetDeviceVolume(const std::string& name, bool input, bool& mute) {
    SoundDevice device;
    if (!PulseService::Instance().Find(name, input, &device)) return -1;
    mute = device.mute;
    // The loudest channel of the device's volume is the one converted to percent.
    return desktop::VolumeToPercent(pa_cvolume_max(&device.volume));
}

int GetOutputVolume(const std::string& name, bool& mute) {
    return GetDeviceVolume(name, false, mute);
}

int GetInputVolume(const std::string& name, bool& mute) {
    return GetDeviceVolume(name, true, mute);
}

void SetDeviceVolume(const std::string& name, bool input, int volume) {
    // Out-of-range values such as 101 or -1 return before the service is called.
    if (volume < 0 || volume > 100) return;
    PulseService::Instance().SetVolume(name, input, desktop::PercentToVolume(volume));
}

void SetOutputVolume(const std::string& name, int volume) {
    SetDeviceVolume(name, false, volume);
}

void SetInputVolume(const std::string& name, int volume) {
    SetDeviceVolume(name, true, volume);
}

void SetDeviceMute(const std::string& name, bool input, bool mute) {
    PulseService::Instance().SetMute(name, input, mute);
}

void SetOutputMute(const std::string& name, bool mute) {
    SetDeviceMute(name, false, mute);
}

void SetInputMute(const std::string& name, bool mute) {
    SetDeviceMute(name, true, mute);
}
