// Screen saver: the org.freedesktop.ScreenSaver ActiveChanged signal on the session bus, taken
// only from the owner of that name. Plain static state on the UI thread.
#include <gio/gio.h>

#include <cstdio>

#include "desktop/system_events.h"
#include "desktop/system_monitors.h"

namespace {

constexpr char kScreenSaverName[] = "org.freedesktop.ScreenSaver";

struct ScreenSaverMonitor {
    GCancellable* busRequest = nullptr;
    GDBusConnection* bus = nullptr;
    guint signal = 0;
};
ScreenSaverMonitor* g_monitor = nullptr;

void OnActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                     gpointer) {
    gboolean active = FALSE;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &active);
    ReportSystemEvent(NotifyScreenSaver, active ? "{\"event\":\"saver_start\"}" : "{\"event\":\"saver_stop\"}");
    printf("onScreenSaverCallBack ActiveChanged %d\n", active ? 1 : 0);
}

void OnSessionBus(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // stopped meanwhile
    }
    g_clear_object(&g_monitor->busRequest);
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
    g_monitor->busRequest = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, g_monitor->busRequest, OnSessionBus, nullptr);
}

void StopScreenSaverMonitor() {
    if (!g_monitor) return;
    if (g_monitor->busRequest) {
        g_cancellable_cancel(g_monitor->busRequest);
        g_object_unref(g_monitor->busRequest);
    }
    if (g_monitor->signal) g_dbus_connection_signal_unsubscribe(g_monitor->bus, g_monitor->signal);
    if (g_monitor->bus) g_object_unref(g_monitor->bus);
    delete g_monitor;
    g_monitor = nullptr;
}
