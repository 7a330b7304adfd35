#pragma once
// The shell on the fake engine and the fake toolkit: an initialised context with its registry
// and a UI loop that counts its quits. Pump runs the UI work of both fakes until none is left.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/fake/fake_toolkit.h"
#include "platform/webfw/fake/fake_backend.h"
#include "shell/app_context.h"
#include "shell/root_window_registry.h"

namespace shell_test {

class CountingLoop : public UiMessageLoop {
public:
    void QuitLoop() override {
        ++quits;
        UiMessageLoop::QuitLoop();
    }
    int quits = 0;
};

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        context = std::make_unique<AppContext>(CefCommandLine::CreateCommandLine(), true);
        loop = std::make_unique<CountingLoop>();
        static char program[] = "test_shell";
        static char* argv[] = {program, nullptr};
        ASSERT_TRUE(context->Initialize(CefMainArgs(1, argv), CefSettings(), nullptr, nullptr));
    }
    void TearDown() override {
        Pump();
        context->Shutdown();
        context.reset();
        loop.reset();
    }
    void Pump() {
        while (backend.PumpUi() + toolkit.Pump() > 0) {
        }
    }
    RootWindowRegistry& Registry() { return *context->GetRootWindowRegistry(); }
    ui::FakeWindow* WindowOf(const CefRefPtr<RootWindow>& root) {
        return static_cast<ui::FakeWindow*>(root->window());
    }
    webfw::FakeView* ViewOf(const CefRefPtr<RootWindow>& root) { return backend.View(root->CurrentBrowser()); }

    webfw::FakeBackend backend;
    ui::FakeToolkit toolkit;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<CountingLoop> loop;
};

}  // namespace shell_test
