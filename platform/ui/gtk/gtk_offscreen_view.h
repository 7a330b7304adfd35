#pragma once
// The GTK 3 variant of OffscreenView: a drawing area that paints its delegate's frame with cairo
// and turns GDK input events into the view's records. UI thread only.
#include <memory>

#include "platform/ui/toolkit.h"

namespace ui {

std::unique_ptr<OffscreenView> CreateGtkOffscreenView(NativeView parent, const Rect& rect,
                                                      OffscreenViewDelegate& delegate);

}  // namespace ui
