#pragma once
// webfw (this program's layer over WebKitGTK): off-screen (windowless) browsers. The engine draws
// the page into a window of its own that is never shown and hands every finished frame, as
// 32-bit BGRA pixels (premultiplied alpha), to the client's CefRenderHandler; the client feeds
// input back through the host's Send*Event calls. Geometry is in logical pixels of the page.
// UI thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/webfw/cef_browser.h"
#include "platform/webfw/cef_drag_data.h"

struct CefScreenInfo {
    float device_scale_factor = 1.0f;
    int depth = 24;
    int depth_per_component = 8;
    bool is_monochrome = false;
    CefRect rect;
    CefRect available_rect;
};

struct CefCursorInfo {
    int hotspot_x = 0;
    int hotspot_y = 0;
    float image_scale_factor = 1.0f;
    const void* buffer = nullptr;
    int width = 0;
    int height = 0;
};

// A named cursor of the toolkit ("default", "pointer", "text", ...); empty for none.
using CefCursorHandle = const char*;

class CefRenderHandler : public CefBaseRefCounted {
public:
    using RectList = std::vector<CefRect>;

    // The screen rectangle of the whole window; false: the view rectangle stands for it.
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) { return false; }
    // The view's rectangle; false leaves the engine at its last size.
    virtual bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> /*browser*/, int /*viewX*/, int /*viewY*/, int& /*screenX*/,
                                int& /*screenY*/) {
        return false;
    }
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> /*browser*/, CefScreenInfo& /*screenInfo*/) { return false; }
    virtual void OnPopupShow(CefRefPtr<CefBrowser> /*browser*/, bool /*show*/) {}
    virtual void OnPopupSize(CefRefPtr<CefBrowser> /*browser*/, const CefRect& /*rect*/) {}
    // buffer holds width x height BGRA pixels, rows of 4 * width bytes; valid only during the call.
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                         const void* buffer, int width, int height) = 0;
    virtual void OnCursorChange(CefRefPtr<CefBrowser> /*browser*/, CefCursorHandle /*cursor*/,
                                cef_cursor_type_t /*type*/, const CefCursorInfo& /*customCursorInfo*/) {}
    // The page starts a drag; false cancels it.
    virtual bool StartDragging(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*dragData*/,
                               cef_drag_operations_mask_t /*allowedOps*/, int /*x*/, int /*y*/) {
        return false;
    }
    virtual void UpdateDragCursor(CefRefPtr<CefBrowser> /*browser*/, cef_drag_operations_mask_t /*operation*/) {}
    virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser> /*browser*/, double /*x*/, double /*y*/) {}
};
