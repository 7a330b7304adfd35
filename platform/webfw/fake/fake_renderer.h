#pragma once
// The fake engine for unit tests, renderer side, with an in-process script engine. Constructing
// it registers it as the child-process backend; CefExecuteProcess with "--type=renderer" then
// starts the layer's renderer side on it. The test creates browsers and script contexts (which
// get the registered extensions), calls native extension functions and window functions as a
// page would, delivers messages from the UI process, and reads what the renderer sent.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/webfw/backend.h"

namespace webfw {

class FakeRenderer : public ChildBackend {
public:
    FakeRenderer();
    ~FakeRenderer() override;
    FakeRenderer(const FakeRenderer&) = delete;
    FakeRenderer& operator=(const FakeRenderer&) = delete;

    // What CefExecuteProcess returns, and what it was asked.
    int rendererExitCode = 0;
    int otherExitCode = 0;
    std::vector<std::string> otherKinds;
    bool rendererStarted = false;
    // Handed to OnRenderThreadCreated.
    CefRefPtr<CefListValue> extraInfo = CefListValue::Create();

    CefRefPtr<CefBrowser> CreateBrowser(int browserId);
    void DestroyBrowser(int browserId);
    // A new document's script context in a frame of the browser.
    CefRefPtr<CefV8Context> CreateContext(int browserId, const FrameInfo& frame);
    void ReleaseContext(CefRefPtr<CefV8Context> context);
    // A frame removed from its page (its context, if any, is released first).
    void RemoveFrame(int browserId, int64 frameId);

    // True when the renderer handled the message.
    bool Deliver(int browserId, CefRefPtr<CefProcessMessage> message);
    // Focus moved to a node (editable or not), or to none.
    void Focus(int browserId, int64 frameId, std::optional<bool> editable);
    void ThrowUncaught(CefRefPtr<CefV8Context> context, const std::string& message);

    // True when the extension was installed in the context.
    bool HasExtension(CefRefPtr<CefV8Context> context, const std::string& name) const;
    struct CallResult {
        CefRefPtr<CefV8Value> retval;  // none when it threw
        std::string exception;
    };
    // Calls a native function of an installed extension with exactly these arguments, as the
    // extension's own script would.
    CallResult CallNative(CefRefPtr<CefV8Context> context, const std::string& function,
                          const CefV8ValueList& arguments);
    // Calls a function the page finds on its window object.
    CallResult CallWindowFunction(CefRefPtr<CefV8Context> context, const std::string& name,
                                  const CefV8ValueList& arguments);
    // A page function (call it only with the context entered or from a native call).
    using PageFunction = std::function<CefRefPtr<CefV8Value>(const CefV8ValueList&)>;
    CefRefPtr<CefV8Value> MakePageFunction(CefRefPtr<CefV8Context> context, PageFunction body);

    // Messages the renderer sent to the UI process.
    struct Sent {
        int browserId = 0;
        FrameInfo frame;
        CefRefPtr<CefProcessMessage> message;
        bool wantsReply = false;
    };
    std::vector<Sent> sent;
    // When set, sends go here instead of `sent`.
    std::function<void(Sent)> browserSink;

    // ChildBackend
    CefRefPtr<CefListValue> ExtraInfo() override { return extraInfo; }
    int StartRenderer(RendererHost& host) override;
    int RunOtherProcess(const std::string& kind) override;
    void SendToBrowser(int browserId, const FrameInfo& frame, CefRefPtr<CefProcessMessage> message,
                       bool wantsReply) override;
    void InstallExtension(CefRefPtr<EngineContext> context, const ExtensionInfo& extension) override;

private:
    RendererHost* m_pHost = nullptr;
    std::map<std::pair<int, int64>, CefRefPtr<EngineContext>> m_contexts;  // (browser, frame) -> current
};

}  // namespace webfw
