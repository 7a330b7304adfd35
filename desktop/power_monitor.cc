// Power: logind's PrepareForSleep with a delay inhibitor, the display monitor, and a block
// inhibitor that keeps the machine from sleeping while idle. Plain static state on the UI thread.
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdio>

#include "desktop/logind_inhibitor.h"
#include "desktop/system_events.h"
#include "desktop/system_monitors.h"
#include "desktop/x_display.h"

namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";

struct PowerState {
    GCancellable* busRequest = nullptr;
    GDBusConnection* bus = nullptr;
    bool registered = false;
    guint sleepSignal = 0;
    // Held while registered and on the bus, so logind waits for the page before sleeping; it is
    // retaken after each wake.
    desktop::LogindInhibitor sleepDelay{"sleep", "The page hears of the sleep first", "delay"};
    // Sleep prevention.
    bool prevent = false;
    bool alwaysOn = false;
    desktop::LogindInhibitor keepAwake{"idle", "ZOR Activity", "block"};
    bool busLogged = false;
};
PowerState g_power;

void OnPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer) {
    gboolean sleeping = FALSE;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &sleeping);
    printf("PrepareForSleep %d\n", sleeping ? 1 : 0);
    // The signal's argument is true before sleep and false after wake. On wake the delay lock is
    // taken again for the next sleep.
    if (!sleeping) {
        ReportSystemEvent(NotifyPower, "{\"event\":\"wakeup\"}");
        g_power.sleepDelay.Take(g_power.bus);
    } else if (GetSystemEventCallback()) {
        // The lock stays until logind's own delay runs out, as long as the page may need.
        ReportSystemEvent(NotifyPower, "{\"event\":\"goto_sleep\"}");
    } else {
        // With no one to tell, releasing the lock lets the sleep go ahead at once.
        g_power.sleepDelay.Release();
    }
}

void ApplyBus() {
    if (!g_power.bus) return;
    // The subscription and delay lock are taken only while registered, and only once. The
    // keep-awake lock is taken whenever prevention is asked for, so ApplyBus may run repeatedly.
    if (g_power.registered && !g_power.sleepSignal) {
        g_power.sleepSignal = g_dbus_connection_signal_subscribe(
            g_power.bus, kLogindName, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnPrepareForSleep, nullptr, nullptr);
        g_power.sleepDelay.Take(g_power.bus);
    }
    if (g_power.prevent) g_power.keepAwake.Take(g_power.bus);
}

void OnSystemBus(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    // Cleared so a later RequestBus after a failure asks again; the failure is printed once.
    g_clear_object(&g_power.busRequest);
    if (!bus) {
        if (!g_power.busLogged) printf("IORegisterForSystemPower failed: no system bus (%s)\n", error->message);
        g_power.busLogged = true;
        g_error_free(error);
        return;
    }
    g_power.bus = bus;
    ApplyBus();
}

// The system bus, asked for once; what waits for it is applied when it comes.
void RequestBus() {
    if (g_power.bus) {
        ApplyBus();
    } else if (!g_power.busRequest) {
        g_power.busRequest = g_cancellable_new();
        g_bus_get(G_BUS_TYPE_SYSTEM, g_power.busRequest, OnSystemBus, nullptr);
    }
}

}  // namespace

void RegisterPowerNotification() {
    if (g_power.registered) return;
    g_power.registered = true;
    RequestBus();
    StartDisplayMonitor();
    StartWiFiWatch();
}

void UnregisterPowerNotification() {
    if (!g_power.registered) return;
    g_power.registered = false;
    StopDisplayMonitor();
    if (g_power.sleepSignal) g_dbus_connection_signal_unsubscribe(g_power.bus, g_power.sleepSignal);
    g_power.sleepSignal = 0;
    g_power.sleepDelay.Release();
}

void SetPowerSleep(bool prevent, bool alwaysOn) {
    if (!GetSystemEventCallback()) return;
    // alwaysOn latches. Once a call sets prevent and alwaysOn together, calls without alwaysOn are
    // ignored, and only one with alwaysOn and not prevent clears it. Example: (true,true)
    // prevents, (false,false) is ignored, (false,true) releases.
    if (g_power.alwaysOn) {
        if (!alwaysOn) return;
        if (!prevent) g_power.alwaysOn = false;
    } else if (prevent && alwaysOn) {
        g_power.alwaysOn = true;
    }
    if (prevent == g_power.prevent) return;
    g_power.prevent = prevent;
    // Taking the lock may have to wait for the bus; ApplyBus takes keepAwake when the bus arrives.
    if (prevent) RequestBus();
    else g_power.keepAwake.Release();
}

void ReportSystemActivity() {
    if (Display* display = desktop::XDisplay()) {
        // Resets the X screen saver's idle timer. XFlush sends the request right away rather than
        // leaving it in Xlib's buffer.
        XResetScreenSaver(display);
        XFlush(display);
    }
}
