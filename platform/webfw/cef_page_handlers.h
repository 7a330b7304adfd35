#pragma once
// webfw (this program's layer over WebKitGTK): the handler groups for what a page asks of its
// window: script dialogs, the context menu, draggable regions, and the details of a refused
// server certificate. Every handler method is called on the UI thread.
#include <string>
#include <vector>

#include "platform/webfw/cef_browser.h"

enum cef_jsdialog_type_t {
    JSDIALOGTYPE_ALERT = 0,
    JSDIALOGTYPE_CONFIRM,
    JSDIALOGTYPE_PROMPT,
};

enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO,
    LOGSEVERITY_WARNING,
    LOGSEVERITY_ERROR,
};

// Answers a script dialog the handler took; the first answer counts.
class CefJSDialogCallback : public CefBaseRefCounted {
public:
    virtual void Continue(bool success, const CefString& userInput) = 0;
};

class CefJSDialogHandler : public CefBaseRefCounted {
public:
    // True: the handler answers through the callback (now or later). False: the engine's own
    // dialog is shown, unless suppressMessage is set, which answers "cancel" at once.
    virtual bool OnJSDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*originUrl*/,
                            cef_jsdialog_type_t /*dialogType*/, const CefString& /*messageText*/,
                            const CefString& /*defaultPromptText*/, CefRefPtr<CefJSDialogCallback> /*callback*/,
                            bool& /*suppressMessage*/) {
        return false;
    }
};

enum cef_context_menu_type_flags_t {
    CM_TYPEFLAG_NONE = 0,
    CM_TYPEFLAG_PAGE = 1 << 0,
    CM_TYPEFLAG_FRAME = 1 << 1,
    CM_TYPEFLAG_LINK = 1 << 2,
    CM_TYPEFLAG_MEDIA = 1 << 3,
    CM_TYPEFLAG_SELECTION = 1 << 4,
    CM_TYPEFLAG_EDITABLE = 1 << 5,
};

// Where the menu was asked for and what lies under the pointer.
class CefContextMenuParams : public CefBaseRefCounted {
public:
    virtual int GetTypeFlags() = 0;  // cef_context_menu_type_flags_t bits
    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual CefString GetLinkUrl() = 0;
    virtual CefString GetSourceUrl() = 0;  // of an image or media
    virtual bool IsEditable() = 0;
    virtual CefString GetSelectionText() = 0;
};

// The engine's menu; cleared, no menu is shown.
class CefMenuModel : public CefBaseRefCounted {
public:
    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    // Adds a separator after the engine's items.
    virtual bool AddSeparator() = 0;
};

class CefContextMenuHandler : public CefBaseRefCounted {
public:
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefContextMenuParams> /*params*/, CefRefPtr<CefMenuModel> /*model*/) {}
};

struct CefDraggableRegion {
    CefRect bounds;
    bool draggable = false;
};

class CefDragData;

class CefDragHandler : public CefBaseRefCounted {
public:
    // Something is dragged onto the browser (mask: cef_drag_operations_mask_t bits); true refuses it.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*dragData*/, int /*mask*/) {
        return false;
    }
    // The page's regions that move the window (WebKit reports none: it has no such regions).
    virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> /*browser*/,
                                           const std::vector<CefDraggableRegion>& /*regions*/) {}
};

// The server certificate of a refused connection.
class CefSSLInfo : public CefBaseRefCounted {
public:
    virtual CefString GetSubject() = 0;
    virtual CefString GetIssuer() = 0;
    virtual CefString GetValidStart() = 0;   // ISO 8601, UTC
    virtual CefString GetValidExpiry() = 0;  // ISO 8601, UTC
    virtual CefString GetPEM() = 0;
    // The certificate's DER bytes.
    virtual std::string GetDEREncoded() { return std::string(); }
    // The engine's reasons, as names ("unknown-ca", "expired", ...), separated by ", ".
    virtual CefString GetErrorText() = 0;
};
