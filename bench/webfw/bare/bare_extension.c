// The baseline of the round-trip benchmark: a web-process extension with no project code. Every
// frame gets window.cefQuery({request, onSuccess, onFailure}), which sends the request to the UI
// process as a WebKitUserMessage and calls onSuccess with the text of the reply.
#include <webkit2/webkit-web-extension.h>

// Runs when the UI process answers: it takes ownership of the onSuccess reference that Query
// passed as data, and releases it on every path.
static void OnReply(GObject* page, GAsyncResult* result, gpointer data) {
    JSCValue* onSuccess = data;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, NULL);
    // If the send failed, reply is NULL and no callback runs. An onSuccess that is missing or not
    // a function is skipped too.
    if (reply && jsc_value_is_function(onSuccess)) {
        const char* text = g_variant_get_string(webkit_user_message_get_parameters(reply), NULL);
        JSCValue* returned = jsc_value_function_call(onSuccess, G_TYPE_STRING, text, G_TYPE_NONE);
        if (returned) g_object_unref(returned);
    }
    if (reply) g_object_unref(reply);
    g_object_unref(onSuccess);
}

static JSCValue* Query(GPtrArray* args, gpointer page) {
    JSCContext* context = jsc_context_get_current();
    if (args->len < 1 || !jsc_value_is_object(args->pdata[0])) return jsc_value_new_undefined(context);
    JSCValue* options = args->pdata[0];
    JSCValue* request = jsc_value_object_get_property(options, "request");
    char* text = jsc_value_to_string(request);
    // The request's text travels as a single string parameter under the message name "q".
    WebKitUserMessage* message = webkit_user_message_new("q", g_variant_new_string(text));
    // The property read yields a new reference, which OnReply releases. Query returns at once; the
    // reply arrives later through OnReply.
    webkit_web_page_send_message_to_view(page, message, NULL, OnReply,
                                         jsc_value_object_get_property(options, "onSuccess"));
    g_free(text);
    g_object_unref(request);
    return jsc_value_new_undefined(context);
}

static void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    (void)data;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    // The page is bound as user data, so Query sends through the page whose frame defined the
    // function.
    JSCValue* function = jsc_value_new_function_variadic(context, "cefQuery", G_CALLBACK(Query), page, NULL,
                                                         JSC_TYPE_VALUE);
    jsc_context_set_value(context, "cefQuery", function);
    g_object_unref(function);
    g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    (void)extension;
    // Connecting to the default world's signal re-adds cefQuery each time a frame's window object
    // is cleared, so it is present after every navigation.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                     NULL);
}
