// Display off and on: the X server blanks the screen with its screen saver (a DPMS power-down
// starts it too) and tells the clients that asked with the screen-saver extension's notify event.
// This process's own X connection is a source of the UI loop; nothing polls. Plain static state
// on the UI thread.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <glib.h>

#include <cstdio>

#include "desktop/system_events.h"
#include "desktop/system_monitors.h"
#include "desktop/x_display.h"

namespace {

struct XSource {
    GSource base;
    Display* display;
    GPollFD poll;
};

struct DisplayState {
    XSource* source = nullptr;
    bool sourceEnded = false;  // the connection broke: the loop dropped the source
    int eventBase = 0;
    bool off = false;
};
DisplayState g_display;

void DisplayChanged(bool off) {
    if (off == g_display.off) return;
    g_display.off = off;
    puts(off ? "DeviceWillPowerOff" : "DeviceHasPoweredOn");
    ReportSystemEvent(NotifyPower, off ? "{\"event\":\"display_off\"}" : "{\"event\":\"display_on\"}");
}

// Replies read by other calls on the connection may have queued events already: those count as
// ready without the socket.
gboolean Prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return XQLength(reinterpret_cast<XSource*>(source)->display) > 0;
}

gboolean Check(GSource* source) {
    auto* x = reinterpret_cast<XSource*>(source);
    return (x->poll.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) || XQLength(x->display) > 0;
}

gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* x = reinterpret_cast<XSource*>(source);
    if (x->poll.revents & (G_IO_HUP | G_IO_ERR)) {
        puts("The X display is gone: display off and on are not reported");
        g_display.sourceEnded = true;
        return G_SOURCE_REMOVE;
    }
    Display* display = x->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != g_display.eventBase + ScreenSaverNotify) continue;
        int state = reinterpret_cast<XScreenSaverNotifyEvent*>(&event)->state;
        if (state == ScreenSaverOn) DisplayChanged(true);
        else if (state == ScreenSaverOff) DisplayChanged(false);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_xSourceFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

}  // namespace

void StartDisplayMonitor() {
    if (g_display.source) return;
    Display* display = desktop::XDisplay();
    int errorBase = 0;
    if (!display || !XScreenSaverQueryExtension(display, &g_display.eventBase, &errorBase)) {
        if (display) printf("No screen-saver extension: display off and on are not reported\n");
        return;
    }
    Window root = DefaultRootWindow(display);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    g_display.off = info && XScreenSaverQueryInfo(display, root, info) && info->state == ScreenSaverOn;
    if (info) XFree(info);
    XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
    XFlush(display);
    auto* source = reinterpret_cast<XSource*>(g_source_new(&g_xSourceFuncs, sizeof(XSource)));
    source->display = display;
    source->poll.fd = ConnectionNumber(display);
    source->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source->base, &source->poll);
    g_source_attach(&source->base, nullptr);
    g_display.source = source;
}

void StopDisplayMonitor() {
    if (!g_display.source) return;
    if (!g_display.sourceEnded) {
        Display* display = g_display.source->display;
        XScreenSaverSelectInput(display, DefaultRootWindow(display), 0);
        XFlush(display);
        g_source_destroy(&g_display.source->base);
    }
    g_source_unref(&g_display.source->base);
    g_display.source = nullptr;
    g_display.sourceEnded = false;
}
