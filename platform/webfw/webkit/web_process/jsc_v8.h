#pragma once
// The script API over JavaScriptCore's GLib API, inside the web process: a context per document
// of a frame (the JSCContext of that frame's default script world) and values wrapping JSCValue.
// Main thread only.
#include <jsc/jsc.h>

#include <string>

#include "platform/webfw/backend.h"

namespace webfw {

class JscContext : public EngineContext {
public:
    JscContext(JSCContext* context, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    ~JscContext() override;

    JSCContext* Native() const { return m_pContext; }
    // The document is gone: the context stops working and lets go of the engine's objects.
    void Invalidate();
    // A value of this context wrapping the engine's value (a reference is taken).
    CefRefPtr<CefV8Value> Wrap(JSCValue* value);
    // A native function calling back into C++ (a reference to the new JSCValue is returned).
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
    CefRefPtr<CefV8Value> Adopt(JSCValue* value);

    JSCContext* m_pContext;
    JSCValue* m_pGlobal = nullptr;
    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    IMPLEMENT_REFCOUNTING(JscContext);
};

// The engine value behind a script value of this engine.
JSCValue* NativeValue(const CefRefPtr<CefV8Value>& value);

// The value as text, in UTF-8 with its length: a NUL stays, a lone surrogate becomes U+FFFD.
std::string ScriptText(JSCValue* value);

}  // namespace webfw
