#include "platform/ui/gtk/gtk_notice_window.h"

namespace ui {

std::unique_ptr<NoticeWindow> MakeGtkNoticeWindow(const NoticeWindowConfig&) { return nullptr; }

}  // namespace ui
