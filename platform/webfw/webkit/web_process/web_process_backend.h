#pragma once
// The renderer engine inside WebKit's web process: pages are browsers, a frame's new document in
// the default script world is a new script context (the previous one is released first, as is a
// frame's context when the frame goes away), messages travel as WebKitUserMessage. A focus
// listener and an error listener in every context report focus changes and uncaught errors.
// Main thread only.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <vector>

#include "platform/webfw/backend.h"
#include "platform/webfw/webkit/web_process/jsc_v8.h"

namespace webfw {

class WebProcessBackend : public ChildBackend {
public:
    // Reads the UI process's hand-over: the command line and the extra information.
    WebProcessBackend(WebKitWebExtension* extension, GVariant* userData);
    ~WebProcessBackend() override;

    const std::vector<std::string>& Arguments() const { return m_arguments; }

    CefRefPtr<CefListValue> ExtraInfo() override { return m_extraInfo; }
    int StartRenderer(RendererHost& host) override;
    int RunOtherProcess(const std::string& kind) override;
    void SendToBrowser(int browserId, const FrameInfo& frame, CefRefPtr<CefProcessMessage> message,
                       bool wantsReply) override;
    void InstallExtension(CefRefPtr<EngineContext> context, const ExtensionInfo& extension) override;

private:
    struct FrameKey {
        guint64 page;
        guint64 frame;
        bool operator<(const FrameKey& other) const {
            return page != other.page ? page < other.page : frame < other.frame;
        }
    };

    static void OnPageCreated(WebKitWebExtension* extension, WebKitWebPage* page, gpointer self);
    static gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer self);
    static void OnPageGone(gpointer pageId, GObject* page);
    static void OnFrameGone(gpointer key, GObject* frame);
    static void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                      gpointer self);
    static void OnReply(GObject* page, GAsyncResult* result, gpointer browserId);

    void ReleaseContext(const FrameKey& key);
    void HookPage(CefRefPtr<JscContext> context, int browserId, int64 frameId);

    WebKitWebExtension* m_pExtension;
    std::vector<std::string> m_arguments;
    CefRefPtr<CefListValue> m_extraInfo;
    RendererHost* m_pHost = nullptr;
    std::map<FrameKey, CefRefPtr<JscContext>> m_contexts;
};

}  // namespace webfw
