#pragma once
// The renderer engine inside WebKit's web process: pages are browsers, a frame's new document in
// the default script world is a new script context (the previous one is released first, as is a
// frame's context when the frame goes away), messages travel as WebKitUserMessage. A focus
// listener and an error listener in every context report focus changes and uncaught errors.
// Messages to the UI process wait until the script turn that sent them ends (the message from the
// UI process being handed on returns, or the loop runs again) and go together, in order, as one
// batch per page. Main thread only.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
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
    // A message waiting to be sent with the others of its page.
    struct Outgoing {
        std::string name;
        std::string body;
        bool wantsReply;
    };

    // Holds the messages sent from construction to destruction, then sends them.
    class DispatchScope {
    public:
        explicit DispatchScope(WebProcessBackend& backend) : m_backend(backend) { ++m_backend.m_nDispatching; }
        ~DispatchScope() {
            if (--m_backend.m_nDispatching == 0) m_backend.Flush();
        }
        DispatchScope(const DispatchScope&) = delete;
        DispatchScope& operator=(const DispatchScope&) = delete;

    private:
        WebProcessBackend& m_backend;
    };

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

    static gboolean OnFlushDue(gpointer self);

    // Sends the waiting messages of every page.
    void Flush();
    void FlushPage(int browserId, std::vector<Outgoing>& messages);
    void SendNow(WebKitWebPage* page, int browserId, Outgoing&& message);
    void ReleaseContext(const FrameKey& key);
    void HookPage(CefRefPtr<JscContext> context, int browserId, int64 frameId);

    WebKitWebExtension* m_pExtension;
    std::vector<std::string> m_arguments;
    CefRefPtr<CefListValue> m_extraInfo;
    RendererHost* m_pHost = nullptr;
    std::map<FrameKey, CefRefPtr<JscContext>> m_contexts;
    // Messages sent in one script turn go to the UI process together, per page.
    std::map<int, std::vector<Outgoing>> m_outgoing;
    size_t m_nOutgoingBytes = 0;
    int m_nDispatching = 0;  // a message from the UI process is being handed on
    guint m_nFlushSource = 0;
    // Marks this process's batches; answers carrying another token are not for this process.
    uint64_t m_nToken;
};

}  // namespace webfw
