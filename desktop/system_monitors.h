#pragma once
// Desktop monitors: sleep and wake (logind), the display blanked and back (the X screen-saver
// extension's events), keeping the machine awake (a logind block inhibitor), network changes
// (rtnetlink) with the Wi-Fi state (NetworkManager), the screen saver
// (org.freedesktop.ScreenSaver) and the user's idle time (the X screen-saver extension).
// They report through the system-event slot (desktop/system_events.h):
//   kind 1  {"event":"display_off"}, {"event":"display_on"}, {"event":"goto_sleep"}, {"event":"wakeup"}
//   kind 2  {"event":"changed", "Host":H, "Interface":I, "WiFi":W, "SSID":"S", "WiFiInterface":"N"}
//   kind 3  {"event":"idle"}, {"event":"active"}
//   kind 4  {"event":"saver_start"}, {"event":"saver_stop"}
// Everything runs on the UI thread: D-Bus signals, the netlink socket and the idle timer are
// sources of the GLib default main context, and nothing polls on a short period. A monitor whose
// service is missing reports nothing and says so once on standard output.
#include <cstdint>
#include <string>

// Power: watches logind's PrepareForSleep while registered, holding a delay inhibitor so that
// the page hears of the sleep before it happens, and the display going off and on. Registering
// also starts the watch of NetworkManager's Wi-Fi state, so that its first reading has it.
void RegisterPowerNotification();
void UnregisterPowerNotification();
// The display: blanked ("display_off") and back ("display_on"), each change reported once.
void StartDisplayMonitor();
void StopDisplayMonitor();
// Keeps the machine from sleeping while idle (prevent); alwaysOn makes that sticky, so that only
// another call with alwaysOn true changes it. Does nothing while no system-event callback is set.
void SetPowerSleep(bool prevent, bool alwaysOn);
// Counts as user activity now (resets the display server's idle time).
void ReportSystemActivity();

// Network: from a host of at least 5 characters on, reports changes of the host's reachability,
// of the named interface and of the Wi-Fi state, until stopped. A host name is resolved
// asynchronously (off the UI thread); it is reachable when one of its addresses has a route.
void StartNetworkMonitor(const std::string& interfaceName, const std::string& host);
void StopNetworkMonitor();
// Wi-Fi radio and the active network's name and interface; without a Wi-Fi device powerOn is
// false and the texts stay as they were. Always true.
bool GetWiFiState(bool& powerOn, std::string& ssid, std::string& interfaceName);
// Starts watching NetworkManager (once; later calls do nothing); stopping cancels its requests and
// forgets the state, which the next start or reading fetches again.
void StartWiFiWatch();
void StopWiFiWatch();
// Whether the named interface is up with a carrier.
bool GetInterfaceState(const std::string& interfaceName);

void StartScreenSaverMonitor();
void StopScreenSaverMonitor();

// Idle: a threshold in minutes (0 stops the activity timer). The timer checks the idle time every
// 10 seconds, the first time at once, and reports each change between idle and active once.
void SetIdleTimeout(int minutes);
void CreateActivityTimer();
// Seconds since the last input on the X display; -1 when it cannot be read.
int64_t GetHIDIdleSeconds();
int64_t CheckIdleState();
