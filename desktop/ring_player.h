#pragma once
// Ring-file player: plays sound files the page names (ring files) on a chosen output device,
// apart from the voice engine. Two players exist from CreateRingPlayers to ReleaseRingPlayers;
// each plays one file at a time, decoded by libsndfile and played as a PulseAudio stream on the
// device's sink, with a volume and a repeat count. When a player stops (at the natural end after
// the last repeat, or on request) it reports NotifyRingFileStopped through the system-event slot
// with the request id of its file; a file played with an empty request id reports nothing.
//
// UI thread only; the stream is fed by the PulseAudio thread, which hands the end of a file back
// to the UI thread (GLib default main context).
#include <string>

void CreateRingPlayers();
void ReleaseRingPlayers();

// volume: 0 to 100, above 100 plays at full volume. repeat: plays the file that many times (0 or
// less: once); loop repeats it until stopped. duration: the file's length in seconds (0 on
// failure). False for an unknown device, an unreadable file or when both players are busy.
bool PlayRingFile(const std::string& requestId, const std::string& deviceName, int volume, const std::string& path,
                  bool loop, double& duration, int repeat);
bool GetRingFileDuration(const std::string& deviceName, const std::string& path, double& duration);

// Each applies to both players.
bool PauseRingFile();
bool ResumeRingFile();
bool SetRingFileVolume(int volume);
bool StopRingFile();
