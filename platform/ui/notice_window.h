#pragma once
// A small notice window (the native call and instant-message windows): a picture at the left,
// two text lines, a row of controls below them (buttons, and menu items gathered behind one menu
// button). Controls are known by the caller's ids; each belongs to a group that can be hidden as
// a whole. Top-left coordinates; UI thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/toolkit.h"

namespace ui {

struct NoticeControl {
    int id = 0;
    std::string title;
    std::string icon;       // a themed icon name; empty: none
    bool menuItem = false;  // behind the menu button instead of in the row
    int group = 0;
};

struct NoticeWindowConfig {
    Rect frame;
    std::string title;
    std::vector<NoticeControl> controls;
};

class NoticeWindow {
public:
    virtual ~NoticeWindow() = default;
    // The control's id, when the user clicks a visible and enabled control.
    virtual void SetActionHandler(std::function<void(int id)> handler) = 0;

    virtual void SetTitle(const std::string& title) = 0;
    virtual std::string Title() const = 0;
    virtual void SetControlTitle(int id, const std::string& title) = 0;
    virtual void SetControlEnabled(int id, bool enabled) = 0;
    virtual void SetControlVisible(int id, bool visible) = 0;
    virtual void SetGroupVisible(int group, bool visible) = 0;
    // Line 0 is the upper (bold) line, line 1 the lower one.
    virtual void SetLine(int line, const std::string& text) = 0;
    // An encoded image (PNG, JPEG, ...); bytes that decode to nothing leave the picture empty.
    virtual void SetPicture(const std::string& bytes) = 0;
    virtual void SetDefaultPicture() = 0;

    virtual Rect Frame() const = 0;
    virtual void SetFrame(const Rect& frame) = 0;
    // Shows the window in front and gives it the focus.
    virtual void Raise() = 0;
    virtual void Hide() = 0;
    virtual bool IsVisible() const = 0;
    // Above every other window, screen savers and full-screen windows included.
    virtual void SetKeepAbove(bool above) = 0;
};

}  // namespace ui
