// The Edit menu's commands on a real WebKit view: the toolkit hands each one to the focused view,
// and WebKit runs it on the page's editable text (undo, redo and the plain-text paste included,
// which WebKit's key bindings lack).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ui/gtk/gtk_toolkit.h"
#include "platform/ui/toolkit.h"
#include "platform/webfw/webkit/webkit_editing.h"

namespace {

// Spin runs the default GLib context until condition holds or 20 seconds pass, and returns the
// condition's final value, so a timeout shows up as false.
template <class F>
bool Spin(F condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < end) {
        // An iteration that dispatched nothing is followed by a 5 ms sleep, so the wait does not
        // busy-loop.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The result of a script in the page, as text.
std::string Evaluate(WebKitWebView* view, const char* script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    // The script's completion arrives asynchronously into result on the stack; Spin keeps this
    // frame alive until done is set.
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (value) {
                gchar* text = jsc_value_to_string(value);
                out->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                // A failed script yields "error: " and the message, so the caller's comparison
                // prints the cause instead of hanging.
                out->text = std::string("error: ") + error->message;
                g_error_free(error);
            }
            out->done = true;
        },
        &result);
    Spin([&] { return result.done; });
    return result.text;
}

TEST(EditCommands, TheFocusedWebViewRunsThem) {
    ASSERT_TRUE(ui::InstallGtkToolkit());
    ui::Toolkit& toolkit = *ui::Current();
    ui::WindowConfig config;
    config.content = {20, 20, 400, 300};
    auto window = toolkit.CreateWindow(config);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window->ContentView()), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // This turns on the editing commands for the view, which is what lets undo, redo and
    // plain-text paste reach WebKit.
    webfw::EnableEditingCommands(view);
    webkit_web_view_load_html(view, "<div id=e contenteditable><b>bold</b> text</div>", nullptr);
    ASSERT_TRUE(Spin([&] { return !webkit_web_view_is_loading(view); }));
    window->Show();
    // Focus is retried inside the spin, because the window manager may not grant it on the first
    // try.
    ASSERT_TRUE(Spin([&] {
        window->Focus();
        return toolkit.KeyWindow() == window.get();
    }));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    // The editable element must hold focus, or the commands would act on nothing.
    ASSERT_EQ(Evaluate(view, "document.getElementById('e').focus(); document.activeElement.id"), "e");

    // The text, and whether "bold" stands in a bold element of its own (as a rich paste keeps it).
    auto content = [&] {
        // The non-breaking space is turned into a plain space, and " (rich)" is added only while
        // "bold" is still inside its own bold element.
        return Evaluate(view, "var e = document.getElementById('e');"
                              "e.textContent.replace('\\u00a0', ' ') + (e.innerHTML.includes('<b>bold</b>') ? ' (rich)' : '')");
    };
    // The command is performed once and the page is then polled, because WebKit applies edits
    // asynchronously.
    auto after = [&](ui::EditCommand command, const std::string& expected) {
        toolkit.PerformEdit(command);
        return Spin([&] { return content() == expected; });
    };
    toolkit.PerformEdit(ui::EditCommand::kSelectAll);
    EXPECT_EQ(Evaluate(view, "String(window.getSelection())"), "bold text");
    EXPECT_TRUE(after(ui::EditCommand::kCut, "")) << content();
    EXPECT_TRUE(after(ui::EditCommand::kUndo, "bold text (rich)")) << content();
    EXPECT_TRUE(after(ui::EditCommand::kRedo, "")) << content();
    // Paste after the redone cut restores the cut content with its bold markup.
    EXPECT_TRUE(after(ui::EditCommand::kPaste, "bold text (rich)")) << content();
    toolkit.PerformEdit(ui::EditCommand::kSelectAll);
    toolkit.PerformEdit(ui::EditCommand::kCopy);
    // The copy comes after a fresh select-all, so the plain-text paste has the whole rich text on
    // the clipboard and should drop the bold element.
    EXPECT_TRUE(after(ui::EditCommand::kDelete, "")) << content();
    EXPECT_TRUE(after(ui::EditCommand::kPasteAsPlainText, "bold text")) << content();
}

}  // namespace
