// The page's requests to its window, turned into the client's handler calls: full screen, script
// dialogs, context menus, console messages, refused certificates and popups.
#include "platform/webfw/impl/browser_host_impl.h"

namespace webfw {
namespace {

// Passes a script dialog's answer back to the engine at most once.
class DialogCallback : public CefJSDialogCallback {
public:
    explicit DialogCallback(std::unique_ptr<ScriptDialogReply> reply) : m_reply(std::move(reply)) {}
    // From any thread; the engine is answered on the UI thread.
    void Continue(bool success, const CefString& userInput) override {
        // A shared_ptr lets the reply be copied into the posted task, which std::function needs.
        std::shared_ptr<ScriptDialogReply> reply;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            reply = std::move(m_reply);
        }
        if (!reply) return;
        std::string input = userInput.ToString();
        if (CefCurrentlyOn(TID_UI)) {
            reply->Answer(success, input);
        } else {
            CefPostTask(TID_UI, [reply, success, input] { reply->Answer(success, input); });
        }
    }

private:
    std::mutex m_mtx;
    std::unique_ptr<ScriptDialogReply> m_reply;
    IMPLEMENT_REFCOUNTING(DialogCallback);
};

// A copy of the menu information taken at construction, so later changes to the engine's struct do
// not reach the handler.
class MenuParams : public CefContextMenuParams {
public:
    explicit MenuParams(const ContextMenuInfo& info) : m_info(info) {}
    int GetTypeFlags() override { return m_info.typeFlags; }
    int GetXCoord() override { return m_info.x; }
    int GetYCoord() override { return m_info.y; }
    CefString GetLinkUrl() override { return m_info.linkUrl; }
    CefString GetSourceUrl() override { return m_info.sourceUrl; }
    bool IsEditable() override { return m_info.editable; }
    CefString GetSelectionText() override { return m_info.selectionText; }

private:
    ContextMenuInfo m_info;
    IMPLEMENT_REFCOUNTING(MenuParams);
};

// Counts items rather than holding them. It starts at the engine's item count, Clear sets the
// count to zero, and each AddSeparator adds one item and one separator.
class MenuModel : public CefMenuModel {
public:
    explicit MenuModel(int count) : m_nCount(count) {}
    bool Clear() override {
        m_nCount = 0;
        separators = 0;
        return true;
    }
    int GetCount() override { return m_nCount; }
    bool AddSeparator() override {
        ++m_nCount;
        ++separators;
        return true;
    }
    // Read back after the handler runs, to tell the engine how many separators to add.
    int separators = 0;

private:
    int m_nCount;
    IMPLEMENT_REFCOUNTING(MenuModel);
};

class SSLInfo : public CefSSLInfo {
public:
    explicit SSLInfo(const CertificateDetails& details) : m_details(details) {}
    CefString GetSubject() override { return m_details.subject; }
    CefString GetIssuer() override { return m_details.issuer; }
    CefString GetValidStart() override { return m_details.validStart; }
    CefString GetValidExpiry() override { return m_details.validExpiry; }
    CefString GetPEM() override { return m_details.pem; }
    std::string GetDEREncoded() override { return m_details.der; }
    CefString GetErrorText() override { return m_details.errorText; }

private:
    CertificateDetails m_details;
    IMPLEMENT_REFCOUNTING(SSLInfo);
};

}  // namespace

void BrowserHostImpl::OnFullscreenChange(bool fullscreen) {
    if (auto handler = m_client ? m_client->GetDisplayHandler() : nullptr) {
        handler->OnFullscreenModeChange(this, fullscreen);
    }
}

bool BrowserHostImpl::OnScriptDialog(const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply) {
    auto handler = m_client ? m_client->GetJSDialogHandler() : nullptr;
    // Without a JS dialog handler this returns false, and the dialog is left to the engine.
    if (!handler) return false;
    CefRefPtr<DialogCallback> callback = new DialogCallback(std::move(reply));
    bool suppress = false;
    // A true result means the handler keeps the callback and answers later through Continue.
    if (handler->OnJSDialog(this, dialog.originUrl, dialog.type, dialog.message, dialog.defaultPrompt, callback,
                            suppress)) {
        return true;
    }
    // If the handler declines and does not ask to suppress, false leaves the dialog to the engine.
    // If it does ask to suppress, the dialog is answered at once as cancelled, with empty input.
    if (!suppress) return false;
    callback->Continue(false, CefString());
    return true;
}

bool BrowserHostImpl::OnContextMenu(ContextMenuInfo& info) {
    auto handler = m_client ? m_client->GetContextMenuHandler() : nullptr;
    if (!handler) return false;
    CefRefPtr<MenuModel> model = new MenuModel(info.itemCount);
    // The menu is always reported against the main frame.
    handler->OnBeforeContextMenu(this, m_mainFrame, new MenuParams(info), model);
    info.separatorsToAdd = model->separators;
    // Example: the engine offers 5 items and the handler calls Clear and then AddSeparator. The
    // count is then 1 with 1 separator, so this returns false and asks the engine to add one
    // separator. Clear alone would return true.
    return model->GetCount() == 0;
}

void BrowserHostImpl::OnConsoleMessage(cef_log_severity_t level, const std::string& message,
                                       const std::string& source, int line) {
    if (auto handler = m_client ? m_client->GetDisplayHandler() : nullptr) {
        handler->OnConsoleMessage(this, level, message, source, line);
    }
}

void BrowserHostImpl::OnCertificateError(cef_errorcode_t code, const std::string& url,
                                         const CertificateDetails& details) {
    if (auto handler = m_client ? m_client->GetRequestHandler() : nullptr) {
        // The SSLInfo copies the details. The handler is given no way here to answer the engine.
        handler->OnCertificateError(this, code, url, new SSLInfo(details));
    }
}

bool BrowserHostImpl::OnCreatePopup(const std::string& url, const std::string& frameName,
                                    const CefPopupFeatures& features, PopupViewMaker& maker) {
    auto lifeSpan = LifeSpan();
    // A browser that is already closing refuses new popups.
    if (m_bClosing) return false;
    CefWindowInfo windowInfo;
    CefRefPtr<CefClient> client = m_client;
    CefBrowserSettings settings;
    // The handler may fill in windowInfo and settings, and may replace the client the popup will
    // use. A true return cancels the popup.
    if (lifeSpan && lifeSpan->OnBeforePopup(this, m_mainFrame, url, frameName, features, windowInfo, client,
                                            settings)) {
        return false;
    }
    CefRefPtr<BrowserHostImpl> popup = CreatePopup(client, maker, windowInfo, settings);
    if (!popup) return false;
    // Posted, so the client's OnAfterCreated runs in a later UI task, after this method has
    // returned true to the engine.
    CefPostTask(TID_UI, [popup] { popup->NotifyCreated(); });
    return true;
}

}  // namespace webfw
