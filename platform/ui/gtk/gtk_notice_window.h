#pragma once
// The GTK 3 notice window (see notice_window.h).
#include <memory>

#include "platform/ui/notice_window.h"

namespace ui {

std::unique_ptr<NoticeWindow> MakeGtkNoticeWindow(const NoticeWindowConfig& config);

}  // namespace ui
