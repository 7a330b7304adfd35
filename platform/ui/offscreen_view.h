#pragma once
// A view that shows frames drawn elsewhere (an off-screen browser's) and reports the user's input
// on it. The toolkit draws the frame its delegate hands it, at the view's top-left corner, and
// turns pointer, wheel, key and focus events into the records below: positions in view points
// (top-left origin), modifiers as the browser framework's event flags. UI thread only.
#include <cstdint>
#include <memory>

struct _GtkWidget;

namespace ui {

using NativeView = _GtkWidget*;

struct PointerEvent {
    double x = 0;
    double y = 0;
    int button = 0;      // 0 left, 1 middle, 2 right
    int clickCount = 1;  // 2 for the second press of a double click
    uint32_t modifiers = 0;
};

struct KeyEvent {
    bool up = false;
    unsigned keyValue = 0;   // the toolkit's key symbol
    char16_t character = 0;  // the text of the key, when it has one
    uint32_t modifiers = 0;
};

// Pixels to draw: BGRA, premultiplied alpha, rows of stride bytes, in device pixels.
struct FrameImage {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    uint32_t background = 0xFFFFFFFF;  // ARGB, drawn below the frame
    // Shrinks of the picture about its centre (1 = none), for the tilt of a rotation drag.
    double shrinkX = 1.0;
    double shrinkY = 1.0;
};

// Lifetime: the delegate outlives the view, or the view is destroyed first.
class OffscreenViewDelegate {
public:
    virtual FrameImage FrameToDraw() = 0;
    virtual void ViewMouseButton(const PointerEvent& event, bool up) = 0;
    virtual void ViewMouseMove(const PointerEvent& event, bool leave) = 0;
    // Pixels; positive values move towards the top and the left of the page.
    virtual void ViewScroll(const PointerEvent& event, double deltaX, double deltaY) = 0;
    virtual void ViewKey(const KeyEvent& event) = 0;
    virtual void ViewFocus(bool focus) = 0;
    // The view's size or its scale factor changed.
    virtual void ViewResized() = 0;

protected:
    ~OffscreenViewDelegate() = default;
};

class OffscreenView {
public:
    // Destroying the object removes the view from its parent.
    virtual ~OffscreenView() = default;
    virtual NativeView Widget() = 0;
    virtual void QueueDraw() = 0;
    // Size in view points.
    virtual int Width() = 0;
    virtual int Height() = 0;
    // Device pixels per view point of the screen the view is on.
    virtual float ScaleFactor() = 0;
    // A view point in screen coordinates; false when the view is not on a screen.
    virtual bool ToScreen(int x, int y, int& screenX, int& screenY) = 0;
    virtual void GrabFocus() = 0;
    virtual void SetCursor(const char* name) = 0;
};

}  // namespace ui
