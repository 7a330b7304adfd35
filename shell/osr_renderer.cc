/*
 * Keeps the view's pixels in one buffer. View paints replace or patch that buffer, and popup
 * paints overwrite it in place at the rectangle that PopupResized worked out. Frame hands out a
 * pointer into the buffer, and a later view paint of another size reallocates it.
 */
#include "shell/osr_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kBytesPerPixel = 4;

// The part of a rectangle inside (0, 0, width, height).
CefRect Clip(const CefRect& rect, int width, int height) {
    // Example: (-10, 5, 30, 20) in a 100 x 100 view gives (0, 5, 20, 20).
    int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
    int right = std::min(rect.x + rect.width, width), bottom = std::min(rect.y + rect.height, height);
    if (right <= left || bottom <= top) return CefRect();
    return CefRect(left, top, right - left, bottom - top);
}

}  // namespace

void OsrRenderer::CopyBlock(const uint8_t* source, int sourceWidth, int sourceX, int sourceY, int x, int y,
                            int width, int height) {
    // Source and frame rows both use 4 bytes per pixel; the caller keeps the block inside both.
    const size_t rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
    for (int row = 0; row < height; ++row) {
        const uint8_t* from =
            source + (static_cast<size_t>(sourceY + row) * sourceWidth + sourceX) * kBytesPerPixel;
        uint8_t* to = m_frame.data() + (static_cast<size_t>(y + row) * m_nViewWidth + x) * kBytesPerPixel;
        memcpy(to, from, rowBytes);
    }
}

void OsrRenderer::UploadPaint(cef_paint_element_type_t type, const CefRenderHandler::RectList& dirtyRects,
                              const void* buffer, int width, int height) {
    if (!buffer || width <= 0 || height <= 0) return;
    const auto* pixels = static_cast<const uint8_t*>(buffer);
    if (type == PET_VIEW) {
        // The view width starts at 0, so the first view paint is always a size change and the
        // frame holds width x height x 4 bytes before any partial copy.
        const bool sizeChanged = width != m_nViewWidth || height != m_nViewHeight;
        m_nViewWidth = width;
        m_nViewHeight = height;
        if (m_settings.show_update_rect && !dirtyRects.empty()) m_updateRect = dirtyRects.front();
        // A single dirty rectangle that covers the whole buffer is taken as one full copy instead
        // of row by row.
        const bool whole = dirtyRects.size() == 1 && dirtyRects.front().x == 0 && dirtyRects.front().y == 0 &&
                           dirtyRects.front().width == width && dirtyRects.front().height == height;
        if (sizeChanged || whole) {
            m_frame.assign(pixels, pixels + static_cast<size_t>(width) * height * kBytesPerPixel);
            ++m_nFullUploads;
            return;
        }
        for (const CefRect& dirty : dirtyRects) {
            CefRect area = Clip(dirty, width, height);
            if (area.IsEmpty()) continue;
            // Source and frame share the view's size here, so each dirty area is copied to the
            // same place.
            CopyBlock(pixels, width, area.x, area.y, area.x, area.y, area.width, area.height);
            ++m_nPartialUploads;
        }
        return;
    }
    // A popup paint needs a placed popup and a frame to draw over.
    if (m_popupRect.IsEmpty() || m_frame.empty()) return;
    int x = m_popupRect.x, y = m_popupRect.y, skipX = 0, skipY = 0;
    // Example: a popup at x = -20 skips its first 20 columns and is drawn from the frame's left
    // edge.
    if (x < 0) skipX = -x, x = 0;
    if (y < 0) skipY = -y, y = 0;
    int copyWidth = std::min(width - skipX, m_nViewWidth - x);
    int copyHeight = std::min(height - skipY, m_nViewHeight - y);
    if (copyWidth <= 0 || copyHeight <= 0) return;
    CopyBlock(pixels, width, skipX, skipY, x, y, copyWidth, copyHeight);
}

void OsrRenderer::PopupShown(bool show) {
    if (!show) ResetPopupRects();
}

void OsrRenderer::PopupResized(const CefRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return;
    m_originalPopupRect = rect;
    CefRect moved = rect;
    moved.x = std::max(moved.x, 0);
    moved.y = std::max(moved.y, 0);
    // Example: in an 800 x 600 view, popup (700, 550, 200, 100) moves to (600, 500); a popup wider
    // than the view goes negative here and is pinned at x = 0 by the clamp below.
    if (moved.x + moved.width > m_nViewWidth) moved.x = m_nViewWidth - moved.width;
    if (moved.y + moved.height > m_nViewHeight) moved.y = m_nViewHeight - moved.height;
    moved.x = std::max(moved.x, 0);
    moved.y = std::max(moved.y, 0);
    m_popupRect = moved;
}

void OsrRenderer::ResetPopupRects() {
    m_popupRect = CefRect();
    m_originalPopupRect = CefRect();
}

void OsrRenderer::SetRotation(float x, float y) {
    m_fRotationX = x;
    m_fRotationY = y;
}

void OsrRenderer::RotateBy(float dx, float dy) {
    m_fRotationX -= dx;
    m_fRotationY -= dy;
}

ui::FrameImage OsrRenderer::Frame() const {
    ui::FrameImage image;
    image.background = m_settings.background_color;
    if (m_frame.empty()) return image;
    image.pixels = m_frame.data();
    image.width = m_nViewWidth;
    image.height = m_nViewHeight;
    image.stride = m_nViewWidth * kBytesPerPixel;
    // A turn about the vertical axis narrows the picture, one about the horizontal axis flattens it.
    constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
    // Example: a rotation of 60 degrees about the vertical axis gives shrinkX = 0.5.
    image.shrinkX = std::fabs(std::cos(m_fRotationY * kRadiansPerDegree));
    image.shrinkY = std::fabs(std::cos(m_fRotationX * kRadiansPerDegree));
    return image;
}
