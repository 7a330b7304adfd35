#pragma once
// What links the page-query controller, the native call and instant-message windows and the main
// window's delegate: the five notification names, the page's notice text turned into a
// dictionary (PostNotiInfo), the action dictionary the windows post, and the pieces both windows
// share (numbers of a notice, the picture of a data URI, placement at the top right). UI thread.
#include <string>

#include "platform/ui/notification_center.h"
#include "platform/ui/toolkit.h"

namespace ui {
class NoticeWindow;
}

inline constexpr char kCallViewInfoNotification[] = "CallViewInfoNotification";
inline constexpr char kKeyWindowCallViewInfoNotification[] = "KeyWindowCallViewInfoNotification";
inline constexpr char kIMInfoNotification[] = "IMInfoNotification";
inline constexpr char kKeyWindowIMInfoNotification[] = "KeyWindowIMInfoNotification";
inline constexpr char kCallViewActionNotification[] = "CallViewActionNotification";

// Parses the page's JSON object and posts it as KeyWindowCallViewInfoNotification while one of
// the application's windows has the focus, else as CallViewInfoNotification. Text that is not a
// JSON object posts an empty dictionary. Always true.
bool PostNotiInfo(const std::string& text);
// Asks the application to terminate; true.
bool PostCloseEvent(const std::string& reason);

namespace notices {

// The integer value of a key (a JSON number or a numeric text; leading digits count), 0 when missing.
int Number(const ui::UserInfo& info, const char* key);
bool Has(const ui::UserInfo& info, const char* key);
std::string Text(const ui::UserInfo& info, const char* key);

// The action dictionary: the six keys the delegate turns into the page's "noti" event.
ui::UserInfo Action(int notiType, int eventType, int callingAction, int connectedAction, const std::string& convId,
                    int imAction);
void PostAction(const ui::UserInfo& action);
void Post(const char* name, const ui::UserInfo& info);

// The "PICTURE" of a notice onto the window: the base64 data after the first comma of the data
// URI (characters outside the alphabet are skipped); the default picture when the key is missing;
// an empty picture when the value holds no comma or nothing decodable.
void ApplyPicture(ui::NoticeWindow& window, const ui::UserInfo& info);

// The window's frame with the given size, its top right corner `margin` in from the work area's
// top right, moved `left` further to the left and `up` further up, kept inside the work area.
ui::Rect TopRight(const ui::Rect& workArea, int width, int height, int margin, int left, int up);
ui::Rect WorkArea();

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace notices
