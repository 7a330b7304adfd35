/*
 * Fakes behind the Toolkit interface keep what a real widget would show in public fields that a
 * test reads or sets. Extra calls such as Click, Choose, Close or SetFocused act as the user or
 * the window system would. Windows, file panels and notice windows hold a reference to the toolkit
 * that made them and sit in its public lists for exactly their lifetime. A window owns its buttons
 * and text field. The toolkit owns the application and the UI task queue, and the test drains that
 * queue with Pump.
 */
#pragma once
// The fake toolkit for unit tests: windows, controls and screens as plain state, alerts and menus
// recorded, UI tasks queued until the test pumps them. Constructing it registers it; the thread
// that constructs it is the UI thread.
#include <deque>
#include <mutex>
#include <thread>

#include <map>

#include "platform/ui/notice_window.h"
#include "platform/ui/toolkit.h"

namespace ui {

class FakeToolkit;

class FakeButton : public Button {
public:
    FakeButton(std::string title, int width, std::function<void()> action)
        : title(std::move(title)), width(width), m_action(std::move(action)) {}
    void SetEnabled(bool value) override { enabled = value; }
    bool IsEnabled() const override { return enabled; }
    std::string Title() const override { return title; }
    // A disabled button, or one without an action, ignores the click.
    void Click() override {
        if (enabled && m_action) m_action();
    }
    std::string title;
    int width;
    bool enabled = true;

private:
    std::function<void()> m_action;
};

class FakeTextField : public TextField {
public:
    explicit FakeTextField(std::function<void(const std::string&)> action) : m_action(std::move(action)) {}
    void SetText(const std::string& value) override { text = value; }
    std::string Text() const override { return text; }
    void SetEnabled(bool value) override { enabled = value; }
    bool IsEnabled() const override { return enabled; }
    // Passes the current text, whether it came from SetText or was assigned to the field directly.
    void Activate() override {
        if (enabled && m_action) m_action(text);
    }
    std::string text;
    bool enabled = true;

private:
    std::function<void(const std::string&)> m_action;
};

class FakeWindow : public Window {
public:
    FakeWindow(FakeToolkit& toolkit, const WindowConfig& config);
    ~FakeWindow() override;

    // The delegate is not owned; Close drops it before reporting the close.
    void SetDelegate(WindowDelegate* delegate) override { m_pDelegate = delegate; }
    void Show() override;
    // Unlike Show and Focus, Hide also applies to a closed window.
    void Hide() override { visible = false; }
    void Focus() override;
    void Minimize() override;
    void Deminimize() override;
    void Zoom() override { zoomed = true; }
    void Unzoom() override { zoomed = false; }
    void SetFullscreen(bool value) override { fullscreen = value; }
    bool IsVisible() const override { return visible; }
    bool IsMinimized() const override { return minimized; }
    bool IsZoomed() const override { return zoomed; }
    bool IsFullscreen() const override { return fullscreen; }
    bool IsFocused() const override { return focused; }
    void SetTitle(const std::string& value) override { title = value; }
    std::string Title() const override { return title; }
    void SetClosable(bool value) override { closable = value; }
    bool IsClosable() const override { return closable; }
    Rect Frame() const override { return frame; }
    void SetFrame(const Rect& value) override { frame = value; }
    void PerformClose() override;
    void Close() override;
    bool IsClosed() const override { return closed; }
    // No native view exists, so callers get null.
    NativeView ContentView() override { return nullptr; }
    Button& AddButton(const std::string& title, int width, std::function<void()> action) override;
    TextField& AddTextField(std::function<void(const std::string&)> action) override;

    // As the toolkit would report a focus change.
    void SetFocused(bool value);

    // The config as given at construction. title, frame and closable start from it and then change
    // independently.
    WindowConfig config;
    std::string title;
    Rect frame;
    bool visible = false;
    bool minimized = false;
    bool zoomed = false;
    bool fullscreen = false;
    bool focused = false;
    bool closable = true;
    bool closed = false;
    int closeRequests = 0;  // PerformClose calls
    // In the order AddButton created them.
    std::vector<std::unique_ptr<FakeButton>> buttons;
    std::unique_ptr<FakeTextField> textField;

private:
    FakeToolkit& m_toolkit;
    WindowDelegate* m_pDelegate = nullptr;
};

// A file panel the test answers: Choose or Close runs the completion as the user would.
class FakeFileChooser : public FileChooser {
public:
    FakeFileChooser(FakeToolkit& toolkit, const FileChooserConfig& config);
    ~FakeFileChooser() override;
    void Begin(Completion completion) override;
    // Cancel and Close both end the panel as a dismissal: not chosen, with an empty path.
    void Cancel() override { Finish(false, std::string()); }
    void Choose(const std::string& path) { Finish(true, path); }
    void Close() { Finish(false, std::string()); }
    // True from Begin until Finish hands the completion out.
    bool IsOpen() const { return static_cast<bool>(m_completion); }

    FileChooserConfig config;

private:
    void Finish(bool chosen, const std::string& path);
    FakeToolkit& m_toolkit;
    Completion m_completion;
};

class FakeNoticeWindow : public NoticeWindow {
public:
    struct Control {
        NoticeControl spec;
        // Controls start enabled and visible. An id the config did not list gains such an entry,
        // with a default spec, the first time a setter names it.
        bool enabled = true;
        bool visible = true;
    };
    FakeNoticeWindow(FakeToolkit& toolkit, const NoticeWindowConfig& config);
    ~FakeNoticeWindow() override;
    void SetActionHandler(std::function<void(int id)> handler) override { m_handler = std::move(handler); }
    void SetTitle(const std::string& value) override { title = value; }
    std::string Title() const override { return title; }
    void SetControlTitle(int id, const std::string& value) override { controls[id].spec.title = value; }
    void SetControlEnabled(int id, bool value) override { controls[id].enabled = value; }
    void SetControlVisible(int id, bool value) override { controls[id].visible = value; }
    // Stored inverted: true marks a hidden group, which Shows checks.
    void SetGroupVisible(int group, bool value) override { hiddenGroups[group] = !value; }
    void SetLine(int line, const std::string& text) override { lines[line & 1] = text; }
    // A new picture clears the default flag, and SetDefaultPicture clears the bytes, so they never
    // both hold.
    void SetPicture(const std::string& bytes) override { picture = bytes, defaultPicture = false; }
    void SetDefaultPicture() override { picture.clear(), defaultPicture = true; }
    Rect Frame() const override { return frame; }
    void SetFrame(const Rect& value) override { frame = value; }
    // Counts every call, including raises of a window that is already visible.
    void Raise() override { visible = true, ++raises; }
    void Hide() override { visible = false; }
    bool IsVisible() const override { return visible; }
    void SetKeepAbove(bool value) override { keepAbove = value; }

    // Shown: the control and its group are visible.
    bool Shows(int id) const;
    // As the user's click: runs the handler when the control is shown and enabled.
    void Click(int id);

    std::string title;
    std::map<int, Control> controls;
    std::map<int, bool> hiddenGroups;
    std::string lines[2];
    std::string picture;
    bool defaultPicture = false;
    Rect frame;
    bool visible = false;
    bool keepAbove = false;
    int raises = 0;

private:
    FakeToolkit& m_toolkit;
    std::function<void(int id)> m_handler;
};

class FakeApplication : public Application {
public:
    void SetTerminateHandler(std::function<bool()> handler) override { m_handler = std::move(handler); }
    void RequestTerminate() override;
    void Activate() override { ++activations; }
    void HideAll() override { hidden = true; }
    void ShowAll() override { hidden = false; }
    // active is set by the test; Activate only counts calls and leaves it unchanged.
    bool IsActive() const override { return active; }
    bool active = false;
    int activations = 0;
    bool hidden = false;
    int terminations = 0;  // terminate requests the handler ended at once

private:
    std::function<bool()> m_handler;
};

class FakeToolkit : public Toolkit {
public:
    FakeToolkit();
    ~FakeToolkit() override;
    FakeToolkit(const FakeToolkit&) = delete;
    FakeToolkit& operator=(const FakeToolkit&) = delete;

    // Runs queued UI tasks until none is left; returns how many ran.
    int Pump();

    Application& App() override { return app; }
    std::unique_ptr<Window> CreateWindow(const WindowConfig& config) override;
    Window* KeyWindow() override;
    // The panel adds itself to fileChoosers in its constructor, and the caller owns it.
    std::unique_ptr<FileChooser> CreateFileChooser(const FileChooserConfig& config) override {
        return std::make_unique<FakeFileChooser>(*this, config);
    }
    std::unique_ptr<NoticeWindow> CreateNoticeWindow(const NoticeWindowConfig& config) override {
        return std::make_unique<FakeNoticeWindow>(*this, config);
    }
    Screen PrimaryScreen() override { return screen; }
    // Every window is on the one fake screen.
    Screen ScreenOf(const Window&) override { return screen; }
    void ShowAlert(const std::string& title, const std::string& message) override {
        // Recorded as "title: message" so a test can match one string.
        alerts.push_back(title + ": " + message);
    }
    void SetMainMenu(const MenuModel& menu) override { mainMenu = menu; }
    void PerformEdit(EditCommand command) override { edits.push_back(command); }
    // No native views exist, so reparenting does nothing.
    void ReparentView(NativeView, NativeView, int, int) override {}
    void PostToUi(std::function<void()> task) override;
    bool IsUiThread() const override { return std::this_thread::get_id() == m_uiThread; }
    NotificationCenter& Notifications() override { return m_notifications; }

    // Open windows, in creation order (closed ones leave the list).
    std::vector<FakeWindow*> windows;
    FakeApplication app;
    // Both rectangles cover the same 1280 by 800 area at the origin.
    Screen screen{{0, 0, 1280, 800}, {0, 0, 1280, 800}};
    std::vector<std::string> alerts;
    // Live file panels, in creation order.
    std::vector<FakeFileChooser*> fileChoosers;
    std::vector<FakeNoticeWindow*> noticeWindows;
    MenuModel mainMenu;
    std::vector<EditCommand> edits;

private:
    std::thread::id m_uiThread;
    // Guards m_tasks, the state PostToUi touches from other threads.
    std::mutex m_mtx;
    std::deque<std::function<void()>> m_tasks;
    // Declared last, so it is constructed after every other member, and it is given the toolkit
    // itself.
    NotificationCenter m_notifications{*this};
};

}  // namespace ui
