#pragma once
// The desktop toolkit layer: the few toolkit operations the shell uses (application object,
// windows with a top bar of buttons and a text field, screens, a modal alert, menus). One
// interface with two variants: GTK 3 (gtk/) and a fake for tests (fake/); the shell never names a
// variant. Every operation runs on the UI thread, except Toolkit::PostToUi and IsUiThread.
// Coordinates are top-left based: x grows to the right, y downwards from the screen's top edge.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/menu_model.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/offscreen_view.h"

struct _GtkWidget;

namespace ui {

// A native view that a browser can be put into (a GTK container; none in the fake).
using NativeView = _GtkWidget*;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect& other) const {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

struct Screen {
    Rect frame;     // the whole screen
    Rect workArea;  // without panels and docks
};

// Upward calls of a window. Lifetime: the delegate outlives the window's native part, or clears
// itself with Window::SetDelegate(nullptr) before it goes.
class WindowDelegate {
public:
    // The user (or PerformClose) asks to close; false keeps the window open.
    virtual bool WindowShouldClose() = 0;
    // The native window is closed; no further call follows.
    virtual void WindowClosed() = 0;
    virtual void WindowFocusChanged(bool /*focused*/) {}
    virtual void WindowMinimizedChanged(bool /*minimized*/) {}

protected:
    ~WindowDelegate() = default;
};

class Button {
public:
    virtual ~Button() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    virtual std::string Title() const = 0;
    // Runs the action as a click would (when enabled).
    virtual void Click() = 0;
};

class TextField {
public:
    virtual ~TextField() = default;
    virtual void SetText(const std::string& text) = 0;
    virtual std::string Text() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    // Runs the action as the Enter key would (when enabled).
    virtual void Activate() = 0;
};

struct WindowConfig {
    Rect content;  // requested content position and size, top-left coordinates
    std::string title;
    bool closable = true;
    bool resizable = true;
    bool minimizable = true;
    bool withTopBar = false;  // a 32-pixel bar above the content for buttons and a text field
    uint32_t background = 0xFFFFFFFF;  // ARGB
    bool borderless = false;  // also without the main menu
};

// Height of the top bar and the size of what goes in it.
inline constexpr int kTopBarHeight = 32;

class Window {
public:
    // Destroying the object closes the native window without asking and without WindowClosed.
    virtual ~Window() = default;
    virtual void SetDelegate(WindowDelegate* delegate) = 0;

    virtual void Show() = 0;            // visible and in front
    virtual void Hide() = 0;
    virtual void Focus() = 0;           // key window, in front, application activated
    virtual void Minimize() = 0;
    virtual void Deminimize() = 0;
    virtual void Zoom() = 0;            // maximise
    virtual void Unzoom() = 0;
    virtual void SetFullscreen(bool fullscreen) = 0;
    virtual bool IsVisible() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual bool IsZoomed() const = 0;
    virtual bool IsFullscreen() const = 0;
    virtual bool IsFocused() const = 0;

    virtual void SetTitle(const std::string& title) = 0;
    virtual std::string Title() const = 0;
    virtual void SetClosable(bool closable) = 0;
    virtual bool IsClosable() const = 0;

    // The content rectangle, top-left coordinates (the top bar counts as content).
    virtual Rect Frame() const = 0;
    virtual void SetFrame(const Rect& frame) = 0;

    // As the close button: asks the delegate, closes when it agrees.
    virtual void PerformClose() = 0;
    // Closes at once, without asking; WindowClosed follows.
    virtual void Close() = 0;
    virtual bool IsClosed() const = 0;

    // The container below the top bar that a browser's view fills.
    virtual NativeView ContentView() = 0;
    // Controls of the top bar, left to right in the order they are added.
    virtual Button& AddButton(const std::string& title, int width, std::function<void()> action) = 0;
    virtual TextField& AddTextField(std::function<void(const std::string&)> action) = 0;
};

struct FileChooserConfig {
    bool save = false;                  // a save panel (else an open panel for one file)
    std::string folder;                 // the folder shown first; empty: the toolkit's choice
    std::string proposedName;           // save panels: the name filled in
    std::vector<std::string> patterns;  // open panels: glob patterns of the files offered
    bool images = false;                // open panels: also offer every image type the toolkit reads
};

// A file panel shown without blocking: Begin shows it and returns; the completion runs once on the
// UI thread with the chosen path (chosen false when closed without a choice). Cancel closes it,
// and the completion runs before Cancel returns. Destroying the panel drops the completion.
class FileChooser {
public:
    using Completion = std::function<void(bool chosen, const std::string& path)>;
    virtual ~FileChooser() = default;
    virtual void Begin(Completion completion) = 0;
    virtual void Cancel() = 0;
};

class NoticeWindow;
struct NoticeWindowConfig;

class Application {
public:
    virtual ~Application() = default;
    // Who decides on a terminate request (a quit from the menu, a signal): true ends the loop
    // at once, false means the handler ends it later (after closing the windows).
    virtual void SetTerminateHandler(std::function<bool()> handler) = 0;
    virtual void RequestTerminate() = 0;
    // Brings the application to the front, ignoring other applications.
    virtual void Activate() = 0;
    // Hides the application: every window of it minimised.
    virtual void HideAll() = 0;
    // Every window of the application shown again and brought to the front.
    virtual void ShowAll() = 0;
    // One of the application's windows has the keyboard focus.
    virtual bool IsActive() const = 0;
};

// Editing commands of the Edit menu, run on what has the keyboard focus.
enum class EditCommand { kUndo, kRedo, kCut, kCopy, kPaste, kPasteAsPlainText, kDelete, kSelectAll };

class Toolkit {
public:
    virtual ~Toolkit() = default;
    virtual Application& App() = 0;
    virtual std::unique_ptr<Window> CreateWindow(const WindowConfig& config) = 0;
    virtual Screen PrimaryScreen() = 0;
    // The screen that holds most of the window (the primary one when none does).
    virtual Screen ScreenOf(const Window& window) = 0;
    virtual std::unique_ptr<FileChooser> CreateFileChooser(const FileChooserConfig& config) = 0;
    virtual std::unique_ptr<NoticeWindow> CreateNoticeWindow(const NoticeWindowConfig& config) = 0;
    // A modal alert with one OK button; returns when the user closes it.
    virtual void ShowAlert(const std::string& title, const std::string& message) = 0;
    // The window that has the keyboard focus; none when no window of the application has it.
    virtual Window* KeyWindow() = 0;
    // The application's main menu; the selected item's action runs on the UI thread. Windows
    // with a border show it from then on, those already open too; a menu of the same shape as
    // the one shown retitles the shown items in place.
    virtual void SetMainMenu(const MenuModel& menu) = 0;
    // Runs the command on the focused control of the key window, as its keyboard shortcut would;
    // nothing without a key window.
    virtual void PerformEdit(EditCommand command) = 0;
    // A view showing an off-screen browser's frames inside parent, filling it (offscreen_view.h);
    // none where the toolkit has no such view.
    virtual std::unique_ptr<OffscreenView> CreateOffscreenView(NativeView /*parent*/, const Rect& /*rect*/,
                                                               OffscreenViewDelegate& /*delegate*/) {
        return nullptr;
    }
    // Moves a view (a browser's) out of its container into another, at the given size.
    virtual void ReparentView(NativeView view, NativeView parent, int width, int height) = 0;
    // From any thread: runs the task on the UI thread, in posting order.
    virtual void PostToUi(std::function<void()> task) = 0;
    virtual bool IsUiThread() const = 0;
    // The process-wide notification centre of this toolkit.
    virtual NotificationCenter& Notifications() = 0;
};

// The registered toolkit (none before one registers). A variant registers itself when made.
Toolkit* Current();
void Register(Toolkit* toolkit);
void Unregister(Toolkit* toolkit);

// Places a rectangle (top-left coordinates) inside the work area: at most its size, moved in
// so that no edge sticks out.
Rect ClampToWorkArea(const Rect& rect, const Rect& workArea);

}  // namespace ui
