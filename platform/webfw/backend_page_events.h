#pragma once
// webfw (this program's layer over WebKitGTK): what an engine reports of a page's requests to its
// window (script dialogs, context menus, popups, full screen, console, refused certificates),
// for the ViewEvents interface of backend.h.
#include <cstdint>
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
    int typeFlags = 0;  // cef_context_menu_type_flags_t bits
    int itemCount = 0;
    int separatorsToAdd = 0;  // set by the layer: separators to append to the engine's items
};

struct CertificateDetails {
    std::string subject;
    std::string issuer;
    std::string validStart;
    std::string validExpiry;
    std::string pem;
    std::string der;  // the certificate's bytes
    std::string errorText;
};

// One download as the engine sees it.
struct DownloadInfo {
    uint32_t id = 0;
    std::string url;
    std::string suggestedName;
    std::string fullPath;
    int64_t received = 0;
    int64_t total = -1;
    bool inProgress = true;
    bool complete = false;
    bool canceled = false;
};

// The engine's side of one download; any thread may hold it, its operations run on the UI thread.
class DownloadControl {
public:
    virtual ~DownloadControl() = default;
    // Starts writing to the path, never over an existing file; an empty path cancels.
    virtual void SetDestination(const std::string& path) = 0;
    virtual void Cancel() = 0;
};

// The engine's side of a permission request; answered at most once, dropped unanswered it refuses.
class PermissionReply {
public:
    virtual ~PermissionReply() = default;
    virtual void Answer(bool allow) = 0;
};

// What is dragged onto a view.
struct DragInfo {
    int operations = 0;  // cef_drag_operations_mask_t bits
    bool link = false;
    bool fragment = false;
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
