#pragma once
// The shell on WebKitGTK and GTK 3 for end-to-end tests: the toolkit and engine installed, the
// context started with the staged helper module, and the colour of a window's pixel.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "platform/ui/gtk/gtk_toolkit.h"
#include "platform/webfw/platform_backend.h"
#include "shell/app_context.h"
#include "shell/browser_app.h"

namespace shell_test {

inline bool StartShellOnWebKit(AppContext& context, const char* programName) {
    if (!ui::InstallGtkToolkit()) return false;
    webfw::InstallPlatformBackend();
    CefSettings settings;
    context.FillCefSettings(settings);
    const char* binaryDir = getenv("ZOR_BINARY_DIR");
    if (!binaryDir) return false;
    settings.browser_subprocess_path = std::string(binaryDir) + "/stage/lib/zor-client/web-extensions";
    static std::string program;
    program = programName;
    static char* argv[] = {program.data(), nullptr};
    return context.Initialize(CefMainArgs(1, argv), settings, new BrowserApp(), nullptr);
}

// The colour of the widget's window at (x, y), read from the window system.
inline bool PixelAt(GtkWidget* widget, int x, int y, guchar rgb[3]) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
    if (!shot) return false;
    const guchar* pixel = gdk_pixbuf_read_pixels(shot);
    rgb[0] = pixel[0], rgb[1] = pixel[1], rgb[2] = pixel[2];
    g_object_unref(shot);
    return true;
}

}  // namespace shell_test
