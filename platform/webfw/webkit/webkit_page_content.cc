// A view's page content (main resource, text), pages from strings and requests, printing (with
// the print dialog, or into a PDF file), and the engine's web plugins.
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include "platform/webfw/webkit/webkit_backend.h"
#include "platform/webfw/webkit/webkit_view.h"

namespace webfw {
namespace {

using TextDone = std::function<void(const std::string&)>;

// The document's text as the page shows it.
constexpr char kTextScript[] = "document.documentElement ? document.documentElement.innerText : ''";
// The printer of GTK's file backend, which writes the document into a file.
constexpr char kFilePrinter[] = "Print to File";

// Takes back the heap callback so it is freed after its one call. With no data or an error, the
// callback gets an empty string. The bytes are copied with their length, so embedded NULs are
// kept.
void OnResourceData(GObject* resource, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
    gsize length = 0;
    guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &length, nullptr);
    (*done)(bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string());
    g_free(bytes);
}

// A result that is missing, an error or not a string gives empty text. The JS value is released
// either way.
void OnTextEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<TextDone> done(static_cast<TextDone*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    std::string text;
    if (value && jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars ? chars : "";
        g_free(chars);
    }
    if (value) g_object_unref(value);
    (*done)(text);
}

// One PDF print: told once, at "finished", whether "failed" came before it and the file is there.
struct PdfPrint {
    std::string path;
    std::function<void(bool)> done;
    // Set by "failed"; read once, at "finished".
    bool failed = false;
};

void OnPrintFailed(WebKitPrintOperation*, GError*, gpointer data) { static_cast<PdfPrint*>(data)->failed = true; }

// From here this function owns the PdfPrint. The handlers are disconnected first, so no later
// signal touches the freed record. Success needs no "failed" and a non-empty file at the path. The
// operation reference taken in PrintToPdf is released here.
void OnPrintFinished(WebKitPrintOperation* operation, gpointer data) {
    std::unique_ptr<PdfPrint> print(static_cast<PdfPrint*>(data));
    g_signal_handlers_disconnect_by_data(operation, data);
    GStatBuf written;
    const bool ok = !print->failed && g_stat(print->path.c_str(), &written) == 0 && written.st_size > 0;
    g_object_unref(operation);
    print->done(ok);
}

// Copies each plugin's name, path and description, with missing strings made empty and the version
// left empty. It then frees the list and its plugins and calls the callback once.
void OnPluginsListed(GObject* context, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(std::vector<PluginInfo>)>> done(
        static_cast<std::function<void(std::vector<PluginInfo>)>*>(data));
    std::vector<PluginInfo> plugins;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GList* list = webkit_web_context_get_plugins_finish(WEBKIT_WEB_CONTEXT(context), result, nullptr);
    for (GList* item = list; item; item = item->next) {
        auto* plugin = WEBKIT_PLUGIN(item->data);
        const char* name = webkit_plugin_get_name(plugin);
        const char* path = webkit_plugin_get_path(plugin);
        const char* description = webkit_plugin_get_description(plugin);
        // WebKit tells no plugin version.
        plugins.push_back(PluginInfo{name ? name : "", path ? path : "", std::string(), description ? description : ""});
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free_full(list, g_object_unref);
    (*done)(std::move(plugins));
}

}  // namespace

// With no main resource the callback runs at once with an empty string; otherwise it runs later,
// from OnResourceData.
void WebKitView::GetSource(TextDone done) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(m_pView);
    if (!resource) {
        done(std::string());
        return;
    }
    webkit_web_resource_get_data(resource, nullptr, OnResourceData, new TextDone(std::move(done)));
}

void WebKitView::GetText(TextDone done) {
    // Length -1 means the script is NUL-terminated. The text comes back through OnTextEvaluated.
    webkit_web_view_evaluate_javascript(m_pView, kTextScript, -1, nullptr, nullptr, nullptr, OnTextEvaluated,
                                        new TextDone(std::move(done)));
}

void WebKitView::LoadString(const std::string& html, const std::string& url) {
    // The URL serves both as the content address and as the base URI, so relative links in the
    // HTML resolve against it.
    webkit_web_view_load_alternate_html(m_pView, html.c_str(), url.c_str(), url.c_str());
}

// Keeps a copy of the request so that TakePendingRequest can give it back when a navigation to the
// same URL arrives. A newer load replaces an older kept request. Each header is appended to the
// request's HTTP headers.
void WebKitView::LoadRequest(const PageRequest& request) {
    m_pendingRequest = std::make_unique<PageRequest>(request);
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest)) {
        for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_web_view_load_request(m_pView, uriRequest);
    g_object_unref(uriRequest);
}

// Matches only the exact URL. The kept request is handed over once; a second call returns false.
bool WebKitView::TakePendingRequest(const std::string& url, PageRequest& request) {
    if (!m_pendingRequest || m_pendingRequest->url != url) return false;
    request = std::move(*m_pendingRequest);
    m_pendingRequest.reset();
    return true;
}

void WebKitView::Print() {
    WebKitPrintOperation* operation = webkit_print_operation_new(m_pView);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_pView));
    // Only a real on-screen window becomes the dialog's parent. A view in an off-screen window
    // gets a dialog with no parent.
    GtkWindow* parent = GTK_IS_WINDOW(toplevel) && !GTK_IS_OFFSCREEN_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    webkit_print_operation_run_dialog(operation, parent);
    g_object_unref(operation);
}

void WebKitView::PrintToPdf(const std::string& path, std::function<void(bool)> done) {
    // The path must convert to a file URI; if it cannot, the callback runs at once with false.
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
        done(false);
        return;
    }
    GtkPrintSettings* settings = gtk_print_settings_new();
    // Choosing GTK's file printer with the PDF format and this URI writes the pages into the file
    // instead of sending them to a printer.
    gtk_print_settings_set_printer(settings, kFilePrinter);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    WebKitPrintOperation* operation = webkit_print_operation_new(m_pView);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    // The record and the operation reference taken above are both released in OnPrintFinished.
    auto* print = new PdfPrint{path, std::move(done)};
    g_signal_connect(operation, "failed", G_CALLBACK(OnPrintFailed), print);
    g_signal_connect(operation, "finished", G_CALLBACK(OnPrintFinished), print);
    webkit_print_operation_print(operation);
}

void WebKitBackend::ListPlugins(std::function<void(std::vector<PluginInfo>)> done) {
    // With no web context the callback gets an empty list at once.
    if (!m_pContext) {
        done({});
        return;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_web_context_get_plugins(m_pContext, nullptr, OnPluginsListed,
                                   new std::function<void(std::vector<PluginInfo>)>(std::move(done)));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace webfw
