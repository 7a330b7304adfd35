// The baseline of the start-up benchmark: a bare WebKitGTK window whose page sends the same
// query to the UI process and receives its answer; the answer is written to the file named by
// the first argument, where the benchmark waits for it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kPage[] =
    "<html><body><script>"
    "window.answer = (text) => window.webkit.messageHandlers.query.postMessage('answer ' + text);"
    "window.webkit.messageHandlers.query.postMessage('tesselTest');"
    "</script></body></html>";

std::string g_marker;

void OnQuery(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    if (message == "tesselTest") {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.answer('Empty String')", -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    } else if (FILE* marker = fopen(g_marker.c_str(), "w")) {
        fprintf(marker, "%s\n", message.c_str());
        fclose(marker);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || !gtk_init_check(&argc, &argv)) return 1;
    g_marker = argv[1];
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "query");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_signal_connect(content, "script-message-received::query", G_CALLBACK(OnQuery), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "zorbench://app/");
    gtk_main();
    return 0;
}
