#pragma once
// OsrRenderer: the picture of an off-screen browser. It keeps one frame of BGRA pixels at the
// size of the last view paint, takes in only the dirty rectangles of each paint, draws the popup
// widget's paints over it inside the view, and hands the frame to the view to draw. It also keeps
// the tilt of a rotation drag. UI thread only.
#include <cstdint>
#include <vector>

#include "platform/ui/offscreen_view.h"
#include "platform/webfw/cef_render_handler.h"

class OsrRenderer {
public:
    struct Settings {
        // Blend the page over the background (the page is created with a transparent background).
        bool transparent = false;
        // Remember the first dirty rectangle of each view paint (update_rect).
        bool show_update_rect = false;
        // 0xAARRGGBB; the alpha byte is not used.
        uint32_t background_color = 0xFFFFFFFF;
    };

    explicit OsrRenderer(const Settings& settings) : m_settings(settings) {}

    // A paint of the view (the frame takes the buffer's size) or of the popup (drawn over the
    // view at the popup rectangle, cut to the view).
    void UploadPaint(cef_paint_element_type_t type, const CefRenderHandler::RectList& dirtyRects, const void* buffer,
                     int width, int height);
    void PopupShown(bool show);
    // The popup's rectangle in device pixels as the browser places it; kept, and moved inside
    // the view for drawing.
    void PopupResized(const CefRect& rect);
    void ResetPopupRects();
    void SetRotation(float x, float y);
    void RotateBy(float dx, float dy);

    // The frame to draw, with the background and the tilt of the rotation.
    ui::FrameImage Frame() const;

    const Settings& settings() const { return m_settings; }
    int view_width() const { return m_nViewWidth; }
    int view_height() const { return m_nViewHeight; }
    const CefRect& popup_rect() const { return m_popupRect; }
    const CefRect& original_popup_rect() const { return m_originalPopupRect; }
    const CefRect& update_rect() const { return m_updateRect; }
    float rotation_x() const { return m_fRotationX; }
    float rotation_y() const { return m_fRotationY; }
    // Paints that replaced the whole frame, and dirty rectangles taken in one by one.
    int full_uploads() const { return m_nFullUploads; }
    int partial_uploads() const { return m_nPartialUploads; }

private:
    // Copies a width x height block of a source with rows of sourceWidth pixels, starting at
    // (sourceX, sourceY), to (x, y) of the frame.
    void CopyBlock(const uint8_t* source, int sourceWidth, int sourceX, int sourceY, int x, int y, int width,
                   int height);

    Settings m_settings;
    std::vector<uint8_t> m_frame;
    int m_nViewWidth = 0;
    int m_nViewHeight = 0;
    CefRect m_popupRect;
    CefRect m_originalPopupRect;
    CefRect m_updateRect;
    float m_fRotationX = 0;
    float m_fRotationY = 0;
    int m_nFullUploads = 0;
    int m_nPartialUploads = 0;
};
