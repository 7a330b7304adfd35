/*
 * Bridges the page and the native notice windows. The page's flat JSON becomes a dictionary posted
 * through the current toolkit's notification center. The helpers read numbers and text from a
 * notice, build and post the action dictionary, put a data URI's picture on a window and place a
 * window at the work area's top right. Posting, the terminate request and WorkArea do nothing, or
 * give an empty rectangle, when ui::Current() returns null.
 */
#include "desktop/native_notices.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/utilities.h"
#include "platform/ui/notice_window.h"

namespace {

// A picture's base64 text is bounded; a larger one shows no picture.
constexpr size_t kMaxPictureText = 4 * 1024 * 1024;

}  // namespace

bool PostNotiInfo(const std::string& text) {
    // %.256s caps the logged text at 256 characters, however long the page's JSON is.
    notices::Log("PostNotiInfo - post PostNotiInfo szMinorVer:%.256s", text.c_str());
    JsonMap info;
    // Clearing on failure makes text that does not parse post an empty dictionary, not whatever
    // ParseFlatJson had filled in.
    if (CUtilities::ParseFlatJson(text, info) < 0) info.clear();
    ui::Toolkit* toolkit = ui::Current();
    if (!toolkit) return true;
    if (toolkit->App().IsActive()) {
        notices::Log("send KeyWindowCallViewInfoNotification ");
        toolkit->Notifications().Post(kKeyWindowCallViewInfoNotification, info);
    } else {
        notices::Log("send CallViewInfoNotification ");
        toolkit->Notifications().Post(kCallViewInfoNotification, info);
    }
    return true;
}

bool PostCloseEvent(const std::string& reason) {
    notices::Log("PostCloseEvent - :%s", reason.c_str());
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->App().RequestTerminate();
    return true;
}

namespace notices {

int Number(const ui::UserInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return 0;
    // Base 10 with no end pointer: "42px" gives 42, while "px" and a missing key both give 0.
    return static_cast<int>(strtol(it->second.c_str(), nullptr, 10));
}

bool Has(const ui::UserInfo& info, const char* key) { return info.count(key) != 0; }

std::string Text(const ui::UserInfo& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
}

ui::UserInfo Action(int notiType, int eventType, int callingAction, int connectedAction, const std::string& convId,
                    int imAction) {
    return {{"NOTI_TYPE", std::to_string(notiType)},
            {"EVENT_TYPE", std::to_string(eventType)},
            {"EVENT_CALLING_ACTION_TYPE", std::to_string(callingAction)},
            {"EVENT_CONNECTED_ACTION_TYPE", std::to_string(connectedAction)},
            {"CONV_ID", convId},
            {"EVENT_IM_ACTION_TYPE", std::to_string(imAction)}};
}

void Post(const char* name, const ui::UserInfo& info) {
    if (ui::Toolkit* toolkit = ui::Current()) toolkit->Notifications().Post(name, info);
}

void PostAction(const ui::UserInfo& action) { Post(kCallViewActionNotification, action); }

void ApplyPicture(ui::NoticeWindow& window, const ui::UserInfo& info) {
    auto it = info.find("PICTURE");
    if (it == info.end()) {
        window.SetDefaultPicture();
        return;
    }
    size_t comma = it->second.find(',');
    // The length after the comma bounds the base64 text. A value with no comma, or with more than
    // kMaxPictureText after it, clears the picture without decoding.
    if (comma == std::string::npos || it->second.size() - comma > kMaxPictureText) {
        window.SetPicture(std::string());
        return;
    }
    gsize length = 0;
    // GLib's decoder skips characters outside the alphabet.
    guchar* data = g_base64_decode(it->second.c_str() + comma + 1, &length);
    window.SetPicture(std::string(reinterpret_cast<const char*>(data), length));
    g_free(data);
}

ui::Rect TopRight(const ui::Rect& workArea, int width, int height, int margin, int left, int up) {
    // Example: work area {0,0,1920,1040}, width 360, margin 12, left 0, up 0 gives x = 1920 − 360
    // − 12 = 1548 and y = 12. A positive left or up shifts it further before ClampToWorkArea.
    ui::Rect frame{workArea.x + workArea.width - width - margin - left, workArea.y + margin - up, width, height};
    return ui::ClampToWorkArea(frame, workArea);
}

ui::Rect WorkArea() {
    ui::Toolkit* toolkit = ui::Current();
    return toolkit ? toolkit->PrimaryScreen().workArea : ui::Rect{};
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // The newline and flush make each entry a whole line that shows at once, even when stdout is a
    // pipe or a file.
    printf("\n");
    fflush(stdout);
}

}  // namespace notices
