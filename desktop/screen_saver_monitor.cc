// Screen saver: the org.freedesktop.ScreenSaver ActiveChanged signal on the session bus, taken
// only from the owner of that name. Plain static state on the UI thread.
#include <gio/gio.h>

#include <cstdio>

#include "desktop/system_events.h"
#include "desktop/system_monitors.h"

namespace {

constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";

struct ScreenSaverMonitor {
    GDBusConnection* bus = nullptr;
    guint signal = 0;
};
ScreenSaverMonitor* g_monitor = nullptr;
// Starts so far: a bus answer for an earlier start is dropped. The bus request is not cancelled,
// since the connection it sets up is shared: cancelled, it would fail for every later request too.
unsigned g_starts = 0;

void OnActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer) {
    gboolean active = FALSE;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &active);
    ReportSystemEvent(NotifyScreenSaver, active ? "{\"event\":\"saver_start\"}" : "{\"event\":\"saver_stop\"}");
    printf("onScreenSaverCallBack ActiveChanged %d\n", active ? 1 : 0);
}

void OnSessionBus(GObject*, GAsyncResult* result, gpointer start) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!g_monitor || GPOINTER_TO_UINT(start) != g_starts) {
        if (bus) g_object_unref(bus);
        if (error) g_error_free(error);
        return;  // stopped meanwhile
    }
    if (!bus) {
        printf("Screen-saver monitor: no session bus (%s)\n", error->message);
        g_error_free(error);
        return;
    }
    g_monitor->bus = bus;
    g_monitor->signal = g_dbus_connection_signal_subscribe(bus, kScreenSaverName, kScreenSaverName, "ActiveChanged",
                                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnActiveChanged,
                                                           nullptr, nullptr);
}

}  // namespace

void StartScreenSaverMonitor() {
    if (g_monitor) return;
    g_monitor = new ScreenSaverMonitor;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnSessionBus, GUINT_TO_POINTER(++g_starts));
}

void StopScreenSaverMonitor() {
    if (!g_monitor) return;
    if (g_monitor->signal) g_dbus_connection_signal_unsubscribe(g_monitor->bus, g_monitor->signal);
    if (g_monitor->bus) g_object_unref(g_monitor->bus);
    delete g_monitor;
    g_monitor = nullptr;
}
