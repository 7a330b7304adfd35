#pragma once
// The script API inside the web process, over JavaScriptCore's C API: a context per document of
// a frame (the global context of that frame's default script world) and values holding a
// protected JSValueRef, so that reading a member, a string or calling a function makes no engine
// wrapper objects. The page listeners (page_hooks.h) use the GLib API's context of the same
// document. Main thread only.
#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/webfw/backend.h"

namespace webfw {

class JscContext : public EngineContext {
public:
    // What engine-held callbacks keep instead of the context: the context keeps its document's
    // global object alive, so a callback that held the context would never be collected.
    // Null once the context is gone.
    using Link = std::shared_ptr<JscContext*>;

    JscContext(JSCContext* context, JSGlobalContextRef script, CefRefPtr<CefBrowser> browser,
               CefRefPtr<CefFrame> frame);
    ~JscContext() override;

    // The GLib API's context; none once invalidated.
    JSCContext* Native() const { return m_pContext; }
    // The C API's context, kept until the last value of this context is gone.
    JSGlobalContextRef Script() const { return m_script; }
    Link GetLink() const { return m_link; }
    // The document is gone: the context stops working and lets go of the engine's objects.
    void Invalidate();
    // A value of this context holding the engine's value.
    CefRefPtr<CefV8Value> Wrap(JSValueRef value);
    // A GLib native function calling back into C++ (a reference to the new JSCValue is returned).
    JSCValue* NewNativeFunction(const char* name, std::function<JSCValue*(GPtrArray*)> body);

    bool IsValid() override { return m_pContext != nullptr; }
    CefRefPtr<CefBrowser> GetBrowser() override { return m_browser; }
    CefRefPtr<CefFrame> GetFrame() override { return m_frame; }
    CefRefPtr<CefV8Value> GetGlobal() override;
    bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }

    CefRefPtr<CefV8Value> MakeUndefined() override;
    CefRefPtr<CefV8Value> MakeNull() override;
    CefRefPtr<CefV8Value> MakeBool(bool value) override;
    CefRefPtr<CefV8Value> MakeNumber(double value) override;
    CefRefPtr<CefV8Value> MakeString(const CefString& value) override;
    CefRefPtr<CefV8Value> MakeObject() override;
    CefRefPtr<CefV8Value> MakeArray(int length) override;
    CefRefPtr<CefV8Value> MakeFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) override;
    // Dates, accessor objects and evaluation (jsc_v8_extras.cc).
    CefRefPtr<CefV8Value> MakeDate(double millisecondsSinceEpoch) override;
    CefRefPtr<CefV8Value> MakeAccessorObject(CefRefPtr<CefV8Accessor> accessor) override;
    bool DeclareAccessor(CefRefPtr<CefV8Value> object, const std::string& key, int attribute) override;
    bool Evaluate(const std::string& code, CefRefPtr<CefV8Value>& retval,
                  CefRefPtr<CefV8Exception>& exception) override;

private:
    JSCContext* m_pContext;
    JSGlobalContextRef m_script;
    JSObjectRef m_global = nullptr;
    // Made once: every native call is handed the global object. Held until the context is
    // invalidated (the value holds the context).
    CefRefPtr<CefV8Value> m_globalValue;
    // Protected while the context is valid.
    JSObjectRef m_functionPrototype = nullptr;
    Link m_link;
    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    IMPLEMENT_REFCOUNTING(JscContext);
};

// The engine value behind a script value of this engine.
JSValueRef NativeValue(const CefRefPtr<CefV8Value>& value);

// An engine string of the text, with its length (a NUL stays). The caller releases it.
JSStringRef NewScriptString(const std::u16string& text);
// The script string as text: a lone surrogate becomes U+FFFD, a NUL stays.
CefString TextOf(JSStringRef string);
// An Error object with the message, to be thrown from a native callback.
JSValueRef NewScriptError(JSContextRef context, const CefString& message);

}  // namespace webfw
