/*
 * Implements the fake windows, file panels and notice windows as plain state. Each object adds
 * itself to its toolkit's list when constructed and removes itself when destroyed. Window changes
 * reach the delegate only when the state actually changes, and that delegate can veto a close. UI
 * tasks posted from any thread wait in a mutex-guarded queue until the test calls Pump.
 */
#include "platform/ui/fake/fake_toolkit.h"

#include <algorithm>

namespace ui {

FakeWindow::FakeWindow(FakeToolkit& toolkit, const WindowConfig& windowConfig)
    : config(windowConfig),
      title(windowConfig.title),
      frame(windowConfig.content),
      closable(windowConfig.closable),
      m_toolkit(toolkit) {
    m_toolkit.windows.push_back(this);
}

FakeWindow::~FakeWindow() {
    // Only destruction takes a window off the list; Close just sets closed, and KeyWindow skips
    // such windows.
    auto& all = m_toolkit.windows;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

FakeFileChooser::FakeFileChooser(FakeToolkit& toolkit, const FileChooserConfig& config)
    : config(config), m_toolkit(toolkit) {
    m_toolkit.fileChoosers.push_back(this);
}

FakeFileChooser::~FakeFileChooser() {
    auto& all = m_toolkit.fileChoosers;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void FakeFileChooser::Begin(Completion completion) { m_completion = std::move(completion); }

void FakeFileChooser::Finish(bool chosen, const std::string& path) {
    // The completion may destroy this panel: it runs from a local.
    Completion completion = std::move(m_completion);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly.
    // IsOpen then reads false while the completion runs, and a completion that calls Begin again
    // keeps its new completion.
    m_completion = nullptr;
    if (completion) completion(chosen, path);
}

FakeNoticeWindow::FakeNoticeWindow(FakeToolkit& toolkit, const NoticeWindowConfig& config)
    : title(config.title), frame(config.frame), m_toolkit(toolkit) {
    for (const NoticeControl& control : config.controls) controls[control.id].spec = control;
    m_toolkit.noticeWindows.push_back(this);
}

FakeNoticeWindow::~FakeNoticeWindow() {
    auto& all = m_toolkit.noticeWindows;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

bool FakeNoticeWindow::Shows(int id) const {
    auto it = controls.find(id);
    if (it == controls.end() || !it->second.visible) return false;
    // A control is hidden by its own flag or by its group's entry; a group never passed to
    // SetGroupVisible counts as shown. After SetGroupVisible(3, false), every control in group 3
    // returns false here.
    auto group = hiddenGroups.find(it->second.spec.group);
    return group == hiddenGroups.end() || !group->second;
}

void FakeNoticeWindow::Click(int id) {
    // Shows succeeded, so the entry exists and controls[id] adds nothing.
    if (Shows(id) && controls[id].enabled && m_handler) m_handler(id);
}

Window* FakeToolkit::KeyWindow() {
    for (FakeWindow* window : windows) {
        if (window->focused && !window->closed) return window;
    }
    return nullptr;
}

void FakeWindow::Show() {
    if (closed) return;
    visible = true;
}

void FakeWindow::Focus() {
    if (closed) return;
    visible = true;
    SetFocused(true);
}

void FakeWindow::SetFocused(bool value) {
    // The early return ends the recursion below: unfocusing an unfocused window reports nothing.
    if (focused == value) return;
    focused = value;
    if (value) {
        // Every other window's delegate hears false before this window's delegate hears true.
        for (FakeWindow* other : m_toolkit.windows) {
            if (other != this) other->SetFocused(false);
        }
    }
    if (m_pDelegate) m_pDelegate->WindowFocusChanged(value);
}

void FakeWindow::Minimize() {
    if (minimized) return;
    minimized = true;
    if (m_pDelegate) m_pDelegate->WindowMinimizedChanged(true);
}

void FakeWindow::Deminimize() {
    if (!minimized) return;
    minimized = false;
    if (m_pDelegate) m_pDelegate->WindowMinimizedChanged(false);
}

void FakeWindow::PerformClose() {
    // Counted even when the window is already closed or the delegate vetoes.
    ++closeRequests;
    if (closed) return;
    if (m_pDelegate && !m_pDelegate->WindowShouldClose()) return;
    Close();
}

void FakeWindow::Close() {
    if (closed) return;
    closed = true;
    visible = false;
    WindowDelegate* delegate = m_pDelegate;
    // Cleared with closed already set, so a delegate that closes again or is destroyed inside
    // WindowClosed gets no further calls.
    m_pDelegate = nullptr;
    if (delegate) delegate->WindowClosed();
}

Button& FakeWindow::AddButton(const std::string& buttonTitle, int width, std::function<void()> action) {
    // Each button is its own heap object, so the returned reference survives later additions.
    buttons.push_back(std::make_unique<FakeButton>(buttonTitle, width, std::move(action)));
    return *buttons.back();
}

TextField& FakeWindow::AddTextField(std::function<void(const std::string&)> action) {
    // A second call replaces and destroys the earlier field.
    textField = std::make_unique<FakeTextField>(std::move(action));
    return *textField;
}

void FakeApplication::RequestTerminate() {
    if (m_handler && m_handler()) ++terminations;
}

FakeToolkit::FakeToolkit() : m_uiThread(std::this_thread::get_id()) { Register(this); }

FakeToolkit::~FakeToolkit() { Unregister(this); }

std::unique_ptr<Window> FakeToolkit::CreateWindow(const WindowConfig& config) {
    return std::make_unique<FakeWindow>(*this, config);
}

void FakeToolkit::PostToUi(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_tasks.push_back(std::move(task));
}

int FakeToolkit::Pump() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            // The lock is held only to take one task. The task runs unlocked so it can call
            // PostToUi, and whatever it posts runs in this same call.
            if (m_tasks.empty()) return ran;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        ++ran;
    }
}

}  // namespace ui
