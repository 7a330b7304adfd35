#pragma once
// Private to the desktop folder: this process's own connection to the X display ($DISPLAY),
// opened on first use and kept; null (said once) when there is none.
#include <X11/Xlib.h>

namespace desktop {

Display* XDisplay();

}  // namespace desktop
