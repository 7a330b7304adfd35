#pragma once
// webfw (this program's layer over WebKitGTK): what an engine reports of a page's requests to its
// window (script dialogs, context menus, popups, full screen, console, refused certificates),
// for the ViewEvents interface of backend.h.
#include <memory>
#include <string>

#include "platform/webfw/cef_browser.h"
#include "platform/webfw/cef_page_handlers.h"
#include "platform/webfw/cef_popup_features.h"

namespace webfw {

class BrowserView;
class ViewEvents;

struct ScriptDialog {
    cef_jsdialog_type_t type = JSDIALOGTYPE_ALERT;
    std::string originUrl;
    std::string message;
    std::string defaultPrompt;
};

// The engine's side of a dialog the layer answers; answered at most once. Dropped unanswered,
// the dialog counts as cancelled.
class ScriptDialogReply {
public:
    virtual ~ScriptDialogReply() = default;
    virtual void Answer(bool success, const std::string& userInput) = 0;
};

struct ContextMenuInfo {
    int x = 0;
    int y = 0;
    std::string linkUrl;
    std::string sourceUrl;
    bool editable = false;
    std::string selectionText;
    int itemCount = 0;
};

struct CertificateDetails {
    std::string subject;
    std::string issuer;
    std::string validStart;
    std::string validExpiry;
    std::string pem;
    std::string errorText;
};

// Makes the view of a popup, related to its opener's view, in the container the layer chose.
class PopupViewMaker {
public:
    virtual std::unique_ptr<BrowserView> MakeView(ViewEvents& events, const CefWindowInfo& windowInfo,
                                                  const CefBrowserSettings& settings) = 0;

protected:
    ~PopupViewMaker() = default;
};

}  // namespace webfw
