#pragma once
// webfw (this program's layer over WebKitGTK): the part of the engine interface that off-screen
// browsers add. A view made with windowless rendering draws into a window that is never shown;
// it asks the layer for its size and hands it every changed frame (OffscreenEvents), and takes
// its input from the layer (OffscreenInput). UI thread only.
#include <vector>

#include "platform/webfw/cef_input_events.h"
#include "platform/webfw/cef_types.h"

namespace webfw {

class OffscreenEvents {
public:
    // The view's size in logical pixels; false keeps the last one.
    virtual bool ViewRect(CefRect& rect) = 0;
    // width x height BGRA pixels (premultiplied), rows of 4 * width bytes; dirty rectangles lie
    // inside the frame. The buffer is valid only during the call.
    virtual void Paint(const std::vector<CefRect>& dirtyRects, const void* buffer, int width, int height) = 0;
    // The frames per second painting keeps to.
    virtual int FrameRate() = 0;
    // A list the page opens (a <select>), drawn by the view: shown or gone, its place in the view,
    // and its pixels (as Paint's).
    virtual void PopupShow(bool show) = 0;
    virtual void PopupSize(const CefRect& rect) = 0;
    virtual void PaintPopup(const std::vector<CefRect>& dirtyRects, const void* buffer, int width, int height) = 0;
    // The page's cursor changed: a toolkit cursor name (none when it has no name) and its kind.
    virtual void CursorChange(const char* name, cef_cursor_type_t type) = 0;

protected:
    ~OffscreenEvents() = default;
};

class OffscreenInput {
public:
    virtual ~OffscreenInput() = default;
    // Asks ViewRect again and takes that size.
    virtual void Resize() = 0;
    // Hands the whole frame again; the open list's pixels again.
    virtual void Repaint() = 0;
    virtual void RepaintPopup() = 0;
    virtual void MouseButton(const CefMouseEvent& event, cef_mouse_button_type_t button, bool up,
                             int clickCount) = 0;
    virtual void MouseMove(const CefMouseEvent& event, bool leave) = 0;
    virtual void MouseWheel(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
    virtual void Key(const CefKeyEvent& event) = 0;
    virtual void Focus(bool focus) = 0;
};

}  // namespace webfw
