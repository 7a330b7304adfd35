#pragma once
// webfw (this program's layer over WebKitGTK): a browser (one web view and its renderer side) and
// its host (the UI-process controls of the browser). A browser is created in a GTK container
// given in CefWindowInfo; creation is asynchronous and reported through the client's
// CefLifeSpanHandler::OnAfterCreated on the UI thread.
#include <vector>

#include "platform/webfw/cef_drag_data.h"
#include "platform/webfw/cef_frame.h"
#include "platform/webfw/cef_input_events.h"
#include "platform/webfw/cef_task.h"

struct _GtkWidget;
// The native view: the GTK widget of the web view (or the container a browser is created in).
using CefWindowHandle = _GtkWidget*;

class CefBrowserHost;
class CefClient;

// What a PDF print asks for. The engine prints with the page's own layout: it writes no header
// or footer of its own.
struct CefPdfPrintSettings {
    bool header_footer_enabled = false;
    CefString header_footer_url;
};

// Told on the UI thread when a PDF print has ended.
class CefPdfPrintCallback : public CefBaseRefCounted {
public:
    virtual void OnPdfPrintFinished(const CefString& path, bool ok) = 0;
};

class CefBrowser : public CefBaseRefCounted {
public:
    // UI process only; none in the renderer.
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    // A frame the browser knows by its identifier, or none.
    virtual CefRefPtr<CefFrame> GetFrame(int64 identifier) = 0;
    virtual void GetFrameIdentifiers(std::vector<int64>& identifiers) = 0;
    virtual bool CanGoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
    virtual void Reload() = 0;
    virtual void StopLoad() = 0;
    // From any thread. UI process: to this browser's renderer; renderer: to the UI process (as
    // sent by the main frame). Returns false when the message cannot go (browser closed).
    virtual bool SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) = 0;
};

// Where a browser's view goes.
struct CefWindowInfo {
    CefWindowHandle parent_window = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool hidden = false;

    // The web view becomes a child of the container widget: added with the given position in a
    // GtkFixed, or simply added to any other GtkContainer (which then lays it out).
    void SetAsChild(CefWindowHandle parent, const CefRect& rect) {
        parent_window = parent;
        x = rect.x, y = rect.y, width = rect.width, height = rect.height;
    }

    // Off-screen: the engine draws into a window that is never shown and hands its frames to the
    // client's render handler; parent is the view that shows them (not used by the engine).
    bool windowless_rendering_enabled = false;
    bool transparent_painting_enabled = false;
    void SetAsWindowless(CefWindowHandle parent, bool transparent) {
        parent_window = parent;
        windowless_rendering_enabled = true;
        transparent_painting_enabled = transparent;
    }
};

struct CefBrowserSettings {
    bool javascript_access_clipboard = false;
    // Off-screen browsers: frames per second; 0 leaves the layer's default.
    int windowless_frame_rate = 0;
};

// The browser's storage and network context; the layer has one, shared by every browser.
class CefRequestContext : public CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();
};

class CefBrowserHost : public CefBaseRefCounted {
public:
    // From any thread; false when the layer is not initialised or the parent is not a GTK
    // container. The browser arrives later through OnAfterCreated.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefString& url, const CefBrowserSettings& settings,
                              CefRefPtr<CefRequestContext> requestContext);
    // UI thread only: creates the browser and calls OnAfterCreated before it returns.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                   CefRefPtr<CefClient> client, const CefString& url,
                                                   const CefBrowserSettings& settings,
                                                   CefRefPtr<CefRequestContext> requestContext);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    // Starts closing (from any thread). Without force the page may refuse (beforeunload); then the
    // client's DoClose is asked, and OnBeforeClose reports the end.
    virtual void CloseBrowser(bool forceClose) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual void SetWindowVisibility(bool visible) = 0;
    virtual void WasResized() = 0;
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    // The engine's print dialog for the page (returns once it is closed), then printing as chosen.
    virtual void Print() {}
    // Prints the page into a PDF file, without a dialog; the callback tells how it ended.
    virtual void PrintToPDF(const CefString& /*path*/, const CefPdfPrintSettings& /*settings*/,
                            CefRefPtr<CefPdfPrintCallback> /*callback*/) {}
    // The engine's developer tools for this browser (WebKit's inspector, in a window of its own).
    virtual void ShowDevTools() {}
    virtual void CloseDevTools() {}

    // Off-screen browsers (the others ignore these calls): input, repaints, screen changes.
    virtual bool IsWindowRenderingDisabled() { return false; }
    virtual int GetWindowlessFrameRate() { return 0; }
    virtual void SetWindowlessFrameRate(int /*frameRate*/) {}
    virtual void Invalidate(cef_paint_element_type_t /*type*/) {}
    virtual void NotifyScreenInfoChanged() {}
    virtual void SendMouseClickEvent(const CefMouseEvent& /*event*/, cef_mouse_button_type_t /*type*/,
                                     bool /*mouseUp*/, int /*clickCount*/) {}
    virtual void SendMouseMoveEvent(const CefMouseEvent& /*event*/, bool /*mouseLeave*/) {}
    // Deltas in pixels; positive y scrolls towards the top of the page.
    virtual void SendMouseWheelEvent(const CefMouseEvent& /*event*/, int /*deltaX*/, int /*deltaY*/) {}
    virtual void SendKeyEvent(const CefKeyEvent& /*event*/) {}
    virtual void SendFocusEvent(bool /*setFocus*/) {}
    virtual void DragTargetDragEnter(CefRefPtr<CefDragData> /*dragData*/, const CefMouseEvent& /*event*/,
                                     cef_drag_operations_mask_t /*allowedOps*/) {}
    virtual void DragTargetDragOver(const CefMouseEvent& /*event*/, cef_drag_operations_mask_t /*allowedOps*/) {}
    virtual void DragTargetDragLeave() {}
    virtual void DragTargetDrop(const CefMouseEvent& /*event*/) {}
    virtual void DragSourceEndedAt(int /*x*/, int /*y*/, cef_drag_operations_mask_t /*op*/) {}
    virtual void DragSourceSystemDragEnded() {}
};
