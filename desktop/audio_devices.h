#pragma once
// Sound devices of the PulseAudio server for the page: the device lists with their records, and
// volume and mute by device name. The names are those the voice layer matches
// (voicekit::AssignSoundDeviceNames), so a device the page picks here is the device voice uses.
// A device with both a speaker and a microphone is found in both directions.
//
// The lists come from a cache that PulseAudio's subscription events keep current; the first call
// connects (waiting at most a few seconds for the server). Without a server the lists are empty
// and the getters give -1. Called on the UI thread.
#include <cstdint>
#include <map>
#include <string>

// Device name -> record with the keys DEVICE_KEY_MANUFACTURE, DEVICE_KEY_UID (the PulseAudio
// sink or source name) and DEVICE_KEY_DEFAULT ("1" for the server's default of that direction).
using AudioDeviceList = std::map<std::string, std::map<std::string, std::string>>;

// Adds the devices of one direction (input: microphones) to the list, keeping entries already
// there; returns the number of entries afterwards.
int ListAudioDevices(bool input, AudioDeviceList& list);
// Both lists; returns the output count.
int GetAudioDeviceLists(AudioDeviceList& inputs, AudioDeviceList& outputs);
// The PulseAudio index of the named device of that direction.
bool FindAudioDevice(const std::string& name, bool input, uint32_t* deviceId);

// Volume 0 to 100 (-1 when the device is not found); mute is set from the device.
int GetDeviceVolume(const std::string& name, bool input, bool& mute);
int GetOutputVolume(const std::string& name, bool& mute);
int GetInputVolume(const std::string& name, bool& mute);

// Volume 0 to 100; a value above 100 or below 0, or an unknown device, changes nothing. A value
// set reads back the same.
void SetDeviceVolume(const std::string& name, bool input, int volume);
void SetOutputVolume(const std::string& name, int volume);
void SetInputVolume(const std::string& name, int volume);

void SetDeviceMute(const std::string& name, bool input, bool mute);
void SetOutputMute(const std::string& name, bool mute);
void SetInputMute(const std::string& name, bool mute);
