#pragma once
// The one process-wide slot through which the desktop services (power, network, idle and screen-
// saver monitors, file panels, ring-file player) report to the page-query controller: an event
// kind and a short JSON text. Producers read the slot at the moment of the event and send nothing
// while it is empty. The slot is set and read on the UI thread (the GLib default main context).
#include <string>

using SystemEventCallback = void (*)(int kind, const std::wstring& json);

enum SystemEventKind {
    NotifyPower = 1,
    NotifyNetwork = 2,
    NotifyIdle = 3,
    NotifyScreenSaver = 4,
    NotifySelectFile = 1000,
    NotifySavePath = 1001,
    NotifyRingFileStopped = 2000,
    NotifyRecordingLimit = 3000,
};

// Clearing the slot (null) also closes the file panels.
void SetSystemEventCallback(SystemEventCallback fn);
SystemEventCallback GetSystemEventCallback();

// Hands a UTF-8 JSON text to the callback as wide text, when one is set. Bytes that are not UTF-8
// become U+FFFD rather than losing the event.
void ReportSystemEvent(int kind, const std::string& json);
