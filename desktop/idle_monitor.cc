// Idle detection: the X screen-saver extension's idle time, checked by a 10-second timer of the
// UI loop. Plain static state on the UI thread.
#include <X11/extensions/scrnsaver.h>
#include <glib.h>

#include <cstdio>

#include "desktop/system_events.h"
#include "desktop/system_monitors.h"
#include "desktop/x_display.h"

namespace {

// Seconds between checks, so an idle change is reported at most this long after it happens.
constexpr guint kTickSeconds = 10;

// threshold is in seconds (600 until SetIdleTimeout); timer and firstTick are GLib source ids, 0
// when absent; idle is the state last reported.
struct IdleState {
    int64_t threshold = 600;
    guint timer = 0;
    guint firstTick = 0;
    bool idle = false;
};
IdleState g_idle;

gboolean OnTick(gpointer) {
    CheckIdleState();
    return G_SOURCE_CONTINUE;
}

// Runs once, as soon as the loop is free after the timer is made, so the first check does not wait
// ten seconds. The id is cleared first so that SetIdleTimeout does not remove a source that has
// already ended.
gboolean OnFirstTick(gpointer) {
    g_idle.firstTick = 0;
    CheckIdleState();
    return G_SOURCE_REMOVE;
}

}  // namespace

namespace desktop {

// Opened on the first call; after a failure it is not tried again and every caller gets null.
Display* XDisplay() {
    static Display* display = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        display = XOpenDisplay(nullptr);
        if (!display) printf("No X display: idle time and activity reports are not available\n");
    }
    return display;
}

}  // namespace desktop

// Zero minutes stops the checks; any other value starts the timer if none runs, and the new
// threshold applies from the next check.
void SetIdleTimeout(int minutes) {
    g_idle.threshold = static_cast<int64_t>(minutes) * 60;
    if (minutes != 0) {
        CreateActivityTimer();
    } else if (g_idle.timer) {
        g_source_remove(g_idle.timer);
        if (g_idle.firstTick) g_source_remove(g_idle.firstTick);
        g_idle.timer = g_idle.firstTick = 0;
        printf("Activity Timer is released!\n");
    }
}

void CreateActivityTimer() {
    if (g_idle.timer) return;
    g_idle.timer = g_timeout_add_seconds(kTickSeconds, OnTick, nullptr);
    g_idle.firstTick = g_idle_add(OnFirstTick, nullptr);
    printf("Activity Timer is Created!\n");
}

// The extension reports milliseconds since the last input; the result is -1 without a display,
// without the extension or without an answer.
int64_t GetHIDIdleSeconds() {
    Display* display = desktop::XDisplay();
    int event = 0, error = 0;
    if (!display || !XScreenSaverQueryExtension(display, &event, &error)) return -1;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return -1;
    int64_t seconds = -1;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        seconds = static_cast<int64_t>(info->idle / 1000);
    XFree(info);
    return seconds;
}

// Only changes are reported: idle once the time passes the threshold, active once it falls back. A
// reading of -1 counts as active.
int64_t CheckIdleState() {
    int64_t seconds = GetHIDIdleSeconds();
    if (seconds > g_idle.threshold) {
        if (!g_idle.idle) {
            ReportSystemEvent(NotifyIdle, "{\"event\":\"idle\"}");
            g_idle.idle = true;
        }
    } else if (g_idle.idle) {
        ReportSystemEvent(NotifyIdle, "{\"event\":\"active\"}");
        g_idle.idle = false;
    }
    return seconds;
}
