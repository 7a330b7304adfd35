#pragma once
// Conversions between the browser's logical pixels and the off-screen view's device pixels.
#include <cmath>

#include "platform/webfw/cef_types.h"

inline int ToDevicePixels(int value, float scale) {
    return static_cast<int>(std::floor(static_cast<float>(value) * scale));
}

inline CefRect ToDeviceRect(const CefRect& rect, float scale) {
    return CefRect(ToDevicePixels(rect.x, scale), ToDevicePixels(rect.y, scale), ToDevicePixels(rect.width, scale),
                   ToDevicePixels(rect.height, scale));
}

inline int ToLogicalPixels(int value, float scale) {
    return static_cast<int>(std::floor(static_cast<float>(value) / scale));
}
