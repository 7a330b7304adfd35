// The baseline of the performance-test benchmark: a web-process extension with no project code.
// Every frame gets RunPerfTest(name), which runs the same loops as the renderer's performance
// tests directly on JavaScriptCore's GLib API, timed with the same millisecond clock, and returns
// the milliseconds (-1 for an unknown name).
#include <string.h>
#include <webkit2/webkit-web-extension.h>

// Repetitions of each timed loop; the milliseconds reported cover all of them together.
#define ITERATIONS 100000

// Native state behind each BareHolder object: the last value stored in its "name" property, held
// by one reference, or NULL before any store.
typedef struct {
    JSCValue* held;
} Holder;

// Only "name" is answered, with a new reference for the caller; any other name returns NULL,
// meaning this hook does not handle it.
static JSCValue* HolderGet(JSCClass* klass, JSCContext* context, gpointer instance, const char* name) {
    (void)klass;
    (void)context;
    Holder* holder = instance;
    if (strcmp(name, "name") != 0) return NULL;
    return holder->held ? g_object_ref(holder->held) : NULL;
}

// The old reference is dropped before the new one is taken, so a holder owns at most one value;
// other names return FALSE and are left to the engine.
static gboolean HolderSet(JSCClass* klass, JSCContext* context, gpointer instance, const char* name, JSCValue* value) {
    (void)klass;
    (void)context;
    Holder* holder = instance;
    if (strcmp(name, "name") != 0) return FALSE;
    if (holder->held) g_object_unref(holder->held);
    holder->held = g_object_ref(value);
    return TRUE;
}

// Destroy function given with the class: it runs when a BareHolder object goes away, releasing the
// held value and then the holder itself.
static void HolderFree(gpointer instance) {
    Holder* holder = instance;
    if (holder->held) g_object_unref(holder->held);
    g_free(holder);
}

// Only the get and set property hooks are supplied; every other slot is NULL.
static JSCClassVTable g_holderHooks = {HolderGet, HolderSet, NULL, NULL, NULL, NULL, NULL, NULL, NULL};

// The class is registered once per context and cached in the context's object data under a fixed
// key, so later calls, and the accessor tests, reuse the same class.
static JSCClass* HolderClass(JSCContext* context) {
    JSCClass* klass = g_object_get_data(G_OBJECT(context), "bare-holder-class");
    if (!klass) {
        klass = jsc_context_register_class(context, "BareHolder", NULL, &g_holderHooks, HolderFree);
        g_object_set_data(G_OBJECT(context), "bare-holder-class", klass);
    }
    return klass;
}

// Body of the function the function tests create: the arguments are ignored, and data is the
// context given at creation, in which the true result is built.
static JSCValue* ReturnTrue(GPtrArray* args, gpointer data) {
    (void)args;
    return jsc_value_new_boolean(data, TRUE);
}

// Wall-clock microseconds divided down to whole milliseconds; the integer division truncates, so a
// loop shorter than 1 ms can read as 0.
static gint64 NowMs(void) { return g_get_real_time() / 1000; }

// Starts with an empty array and sets its length property, so NewArray(context, 1) yields an array
// with one empty slot.
static JSCValue* NewArray(JSCContext* context, int length) {
    JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
    JSCValue* size = jsc_value_new_number(context, length);
    jsc_value_object_set_property(array, "length", size);
    g_object_unref(size);
    return array;
}

// Values a test needs are made before its loop, in prepared and other, so only the measured
// operation repeats; they and the global object are released after timing.
static gint64 Run(JSCContext* context, const char* name) {
    JSCValue* prepared = NULL;
    JSCValue* other = NULL;
    JSCValue* global = jsc_context_get_global_object(context);
    gint64 start = 0, end = 0;
    int i;
// Takes one clock reading before and one after ITERATIONS runs of body; each body releases
// whatever it creates, so creation and release are measured together.
#define LOOP(body)                                           \
    do {                                                     \
        start = NowMs();                                     \
        for (i = 0; i < ITERATIONS; ++i) {                   \
            body;                                            \
        }                                                    \
        end = NowMs();                                       \
    } while (0)
    // Exact-name dispatch; a name matching no branch reaches the final else and returns -1.
    if (strcmp(name, "V8NullCreate") == 0) {
        LOOP(g_object_unref(jsc_value_new_null(context)));
    } else if (strcmp(name, "V8BoolCreate") == 0) {
        LOOP(g_object_unref(jsc_value_new_boolean(context, TRUE)));
    } else if (strcmp(name, "V8IntCreate") == 0) {
        LOOP(g_object_unref(jsc_value_new_number(context, -5)));
    } else if (strcmp(name, "V8UIntCreate") == 0) {
        LOOP(g_object_unref(jsc_value_new_number(context, 10)));
    } else if (strcmp(name, "V8DoubleCreate") == 0) {
        LOOP(g_object_unref(jsc_value_new_number(context, 12.432)));
    } else if (strcmp(name, "V8DateCreate") == 0) {
        // The Date constructor is looked up once, and each iteration constructs a date from one
        // double argument.
        prepared = jsc_context_get_value(context, "Date");
        LOOP(g_object_unref(jsc_value_constructor_call(prepared, G_TYPE_DOUBLE, 1325376000000.0, G_TYPE_NONE)));
    } else if (strcmp(name, "V8StringCreate") == 0) {
        LOOP(g_object_unref(jsc_value_new_string(context, "test string")));
    } else if (strcmp(name, "V8ArrayCreate") == 0) {
        LOOP(g_object_unref(NewArray(context, 1)));
    } else if (strcmp(name, "V8ArraySetValue") == 0 || strcmp(name, "V8ArrayGetValue") == 0) {
        other = jsc_value_new_boolean(context, TRUE);
        prepared = NewArray(context, 1);
        jsc_value_object_set_property_at_index(prepared, 0, other);
        if (name[7] == 'S') {
            // The same value is stored into the same slot every time; nothing is returned, so
            // nothing is released.
            LOOP(jsc_value_object_set_property_at_index(prepared, 0, other));
        } else {
            LOOP(g_object_unref(jsc_value_object_get_property_at_index(prepared, 0)));
        }
    } else if (strcmp(name, "V8FunctionCreate") == 0) {
        // The context goes in as the function's data, which ReturnTrue uses to build its result.
        LOOP(g_object_unref(jsc_value_new_function_variadic(context, "name", G_CALLBACK(ReturnTrue), context, NULL,
                                                            JSC_TYPE_VALUE)));
    } else if (strcmp(name, "V8FunctionExecute") == 0 || strcmp(name, "V8FunctionExecuteWithContext") == 0) {
        // Both names time the same loop: the function's call method invoked with the global object
        // as its one argument, that is, the function called with the global as receiver.
        prepared = jsc_value_new_function_variadic(context, "name", G_CALLBACK(ReturnTrue), context, NULL,
                                                   JSC_TYPE_VALUE);
        JSCValue* receiver[1] = {global};
        LOOP(g_object_unref(jsc_value_object_invoke_methodv(prepared, "call", 1, receiver)));
    } else if (strcmp(name, "V8ObjectCreate") == 0) {
        LOOP(g_object_unref(jsc_value_new_object(context, NULL, NULL)));
    } else if (strcmp(name, "V8ObjectCreateWithAccessor") == 0) {
        JSCClass* klass = HolderClass(context);
        // Each object gets a zero-filled Holder, so held starts as NULL; the holder then belongs
        // to the object, and HolderFree releases it.
        LOOP(g_object_unref(jsc_value_new_object(context, g_new0(Holder, 1), klass)));
    } else if (strcmp(name, "V8ObjectSetValue") == 0 || strcmp(name, "V8ObjectGetValue") == 0) {
        // A plain object whose name property the engine stores itself; name[8] follows the eight
        // characters of "V8Object" and chooses set or get.
        other = jsc_value_new_boolean(context, TRUE);
        prepared = jsc_value_new_object(context, NULL, NULL);
        jsc_value_object_set_property(prepared, "name", other);
        if (name[8] == 'S') {
            LOOP(jsc_value_object_set_property(prepared, "name", other));
        } else {
            LOOP(g_object_unref(jsc_value_object_get_property(prepared, "name")));
        }
    } else if (strcmp(name, "V8ObjectSetValueWithAccessor") == 0 || strcmp(name, "V8ObjectGetValueWithAccessor") == 0) {
        other = jsc_value_new_boolean(context, TRUE);
        // The same pair of loops on a BareHolder object, where each set and each get of "name"
        // passes through HolderSet and HolderGet.
        prepared = jsc_value_new_object(context, g_new0(Holder, 1), HolderClass(context));
        jsc_value_object_set_property(prepared, "name", other);
        if (name[8] == 'S') {
            LOOP(jsc_value_object_set_property(prepared, "name", other));
        } else {
            LOOP(g_object_unref(jsc_value_object_get_property(prepared, "name")));
        }
    } else if (strcmp(name, "V8ContextEnterExit") == 0) {
        // The engine's API has no entering of a context: the loop is empty.
        LOOP((void)0);
    } else if (strcmp(name, "V8ContextEval") == 0) {
        // The script is compiled and run anew on each iteration, and its result is released.
        LOOP(g_object_unref(jsc_context_evaluate(context, "var i = 0;", -1)));
    } else {
        // An unknown name releases the global object and returns -1 without timing anything.
        g_object_unref(global);
        return -1;
    }
#undef LOOP
    if (prepared) g_object_unref(prepared);
    if (other) g_object_unref(other);
    g_object_unref(global);
    // Whole milliseconds between the two readings taken by the loop that ran.
    return end - start;
}

// Exposed to pages as RunPerfTest: anything other than exactly one string argument returns -1;
// otherwise the name goes to Run, and its result is returned as a number.
static JSCValue* RunPerfTest(GPtrArray* args, gpointer data) {
    (void)data;
    JSCContext* context = jsc_context_get_current();
    if (args->len != 1 || !jsc_value_is_string(args->pdata[0])) return jsc_value_new_number(context, -1);
    char* name = jsc_value_to_string(args->pdata[0]);
    gint64 ms = Run(context, name);
    g_free(name);
    return jsc_value_new_number(context, (double)ms);
}

// Runs each time a frame's window object is cleared, so every new document in the default script
// world gets RunPerfTest; the local references are released once the global holds the function.
static void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
    (void)page;
    (void)data;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function = jsc_value_new_function_variadic(context, "RunPerfTest", G_CALLBACK(RunPerfTest), NULL, NULL,
                                                         JSC_TYPE_VALUE);
    jsc_context_set_value(context, "RunPerfTest", function);
    g_object_unref(function);
    g_object_unref(context);
}

// Entry point the web process calls when it loads the extension; it only connects the handler to
// the default script world.
G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    (void)extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                     NULL);
}
