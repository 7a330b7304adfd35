// The process application objects: classification by the switch "type", the schemes every
// process registers, and the helper's entry picking the application object.
#include <gtest/gtest.h>

#include "platform/webfw/fake/fake_backend.h"
#include "platform/webfw/fake/fake_renderer.h"
#include "shell/browser_app.h"
#include "subprocess/subprocess_main.h"

namespace {

// Builds a command line from argv the way the engine would. The first element is the program name,
// so a one-element vector carries no switches at all.
CefRefPtr<CefCommandLine> CommandLine(std::vector<const char*> argv) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    return line;
}

TEST(ProcessAppBaseTest, ClassifiesByTheTypeSwitch) {
    struct Case {
        std::vector<const char*> argv;
        ProcessAppBase::ProcessType kind;
    };
    // Only the exact lowercase value "renderer" gives RendererProcess. Any other type, including
    // another letter case, an empty value or a bare "--type" without "=", is OtherProcess. A
    // command line with no type switch at all is the browser process.
    const Case cases[] = {
        {{"zor-client"}, ProcessAppBase::BrowserProcess},
        {{"zor-client", "--other=1"}, ProcessAppBase::BrowserProcess},
        {{"helper", "--type=renderer"}, ProcessAppBase::RendererProcess},
        {{"helper", "--type=gpu-process"}, ProcessAppBase::OtherProcess},
        {{"helper", "--type=Renderer"}, ProcessAppBase::OtherProcess},
        {{"helper", "--type="}, ProcessAppBase::OtherProcess},
        {{"helper", "--type"}, ProcessAppBase::OtherProcess},
    };
    // Streaming argv.back() names the failing case by its last argument.
    for (const Case& c : cases) EXPECT_EQ(ProcessAppBase::ClassifyProcess(CommandLine(c.argv)), c.kind) << c.argv.back();
}

TEST(BrowserAppTest, RegistersTheSchemes) {
    webfw::FakeBackend fake;
    // FakeBackend is constructed before CefInitialize so it can record the schemes the BrowserApp
    // registers during initialization. They arrive in order: "client" with only the standard
    // option, then "zorclient" with four options.
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new BrowserApp(), nullptr));
    ASSERT_EQ(fake.Schemes().size(), 2u);
    EXPECT_EQ(fake.Schemes()[0].name, "client");
    EXPECT_EQ(fake.Schemes()[0].options, CEF_SCHEME_OPTION_STANDARD);
    EXPECT_EQ(fake.Schemes()[1].name, "zorclient");
    EXPECT_EQ(fake.Schemes()[1].options, CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_SECURE |
                                             CEF_SCHEME_OPTION_CORS_ENABLED | CEF_SCHEME_OPTION_DISPLAY_ISOLATED);
    // This second BrowserApp is separate from the one given to CefInitialize. It shows that the
    // app serves as its own browser process handler and returns no renderer, resource bundle or
    // print handler.
    CefRefPtr<BrowserApp> app = new BrowserApp();
    EXPECT_EQ(app->GetBrowserProcessHandler().get(), static_cast<CefBrowserProcessHandler*>(app.get()));
    EXPECT_FALSE(app->GetRenderProcessHandler());
    EXPECT_FALSE(app->GetResourceBundleHandler());
    EXPECT_FALSE(app->GetPrintHandler());
    // Pairs the successful CefInitialize above.
    CefShutdown();
}

TEST(SubprocessMainTest, PicksTheApplicationObjectAndReturnsTheLayersResult) {
    struct Case {
        std::vector<const char*> argv;
        int expected;
        bool renderer;
        std::vector<std::string> others;
    };
    // The helper with no type switch returns -1. The renderer returns its layer's
    // rendererExitCode, 5. Any other type returns otherExitCode, 7, and its type string is
    // recorded, which is the empty string for "--type=".
    const Case cases[] = {
        {{"helper"}, -1, false, {}},
        {{"helper", "--type=renderer"}, 5, true, {}},
        {{"helper", "--type=gpu-process"}, 7, false, {"gpu-process"}},
        {{"helper", "--type="}, 7, false, {""}},
    };
    for (const Case& c : cases) {
        // A fresh FakeRenderer for each case keeps rendererStarted and otherKinds from carrying
        // over. The codes 5 and 7 differ, so the returned value shows which path ran.
        webfw::FakeRenderer renderer;
        renderer.rendererExitCode = 5;
        renderer.otherExitCode = 7;
        std::vector<char*> argv;
        // SubprocessMain takes char* like main, hence the const_cast over the literal arguments.
        for (const char* arg : c.argv) argv.push_back(const_cast<char*>(arg));
        EXPECT_EQ(SubprocessMain(static_cast<int>(argv.size()), argv.data()), c.expected) << c.argv.back();
        EXPECT_EQ(renderer.rendererStarted, c.renderer);
        EXPECT_EQ(renderer.otherKinds, c.others);
    }
}

}  // namespace
