#include "shell/sample_tests.h"

#include <cstdio>
#include <cstdlib>

#include "shell/app_context.h"
#include "shell/root_window_registry.h"

namespace {

constexpr char kPromptPrefix[] = "Prompt.";
constexpr char kPromptScale[] = "DSF";
constexpr char kPromptFrameRate[] = "FPS";
constexpr double kZoomStep = 0.5;
constexpr char kPopupScript[] = "window.open('https://example.org/');";

void ApplyScaleFactor(int browserId, float factor) {
    if (CefRefPtr<RootWindow> root = RootWindowOfBrowser(browserId)) root->SetScaleFactor(factor);
}

}  // namespace

std::string FormatScaleFactor(float factor) {
    char text[32];
    snprintf(text, sizeof text, "%.6g", static_cast<double>(factor));
    return text;
}

std::string PromptScript(const std::string& type, const std::string& label, const std::string& defaultValue) {
    return std::string("window.cefQuery({'request': '") + kPromptPrefix + type + ":' + prompt('" + label + "', '" +
           defaultValue + "')});";
}

void ChangeZoomLevel(CefRefPtr<CefBrowser> browser, double delta) {
    if (!browser) return;
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    host->SetZoomLevel(host->GetZoomLevel() + delta);
}

void AskScaleFactor(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    CefRefPtr<RootWindow> root = RootWindowOfBrowser(browser->GetIdentifier());
    float factor = root ? root->GetScaleFactor() : 1.0f;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    frame->ExecuteJavaScript(PromptScript(kPromptScale, "Enter Device Scale Factor", FormatScaleFactor(factor)),
                             frame->GetURL(), 0);
}

void AskFrameRate(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    frame->ExecuteJavaScript(PromptScript(kPromptFrameRate, "Enter FPS",
                                          std::to_string(browser->GetHost()->GetWindowlessFrameRate())),
                             frame->GetURL(), 0);
}

void RunSampleTest(CefRefPtr<CefBrowser> browser, int testId) {
    if (!browser) return;
    switch (testId) {
        case kTestOtherTests:
            browser->GetMainFrame()->LoadURL(std::string(SAMPLE_TEST_ORIGIN) + "other_tests");
            break;
        case kTestNewWindow:
            if (AppContext* context = AppContext::Instance()) {
                if (RootWindowRegistry* registry = context->GetRootWindowRegistry()) {
                    registry->CreateRootWindow(true, browser->GetHost()->IsWindowRenderingDisabled(), CefRect(),
                                               "");
                }
            }
            break;
        case kTestPopupWindow:
            browser->GetMainFrame()->ExecuteJavaScript(kPopupScript, "about:blank", 0);
            break;
        case kTestZoomIn:
            ChangeZoomLevel(browser, kZoomStep);
            break;
        case kTestZoomOut:
            ChangeZoomLevel(browser, -kZoomStep);
            break;
        case kTestZoomReset:
            browser->GetHost()->SetZoomLevel(0.0);
            break;
        case kTestOsrFrameRate:
            AskFrameRate(browser);
            break;
        case kTestOsrDeviceScaleFactor:
            AskScaleFactor(browser);
            break;
        default:
            break;
    }
}

bool PromptQueryHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64, const CefString& request,
                                 bool, CefRefPtr<Callback> callback) {
    std::string text = request.ToString();
    const std::string prefix = kPromptPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = text.substr(prefix.size());
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    std::string type = rest.substr(0, colon), value = rest.substr(colon + 1);
    if (value != "null" && type == kPromptFrameRate && browser) {
        int rate = static_cast<int>(strtol(value.c_str(), nullptr, 10));
        if (rate <= 0) {
            CefBrowserSettings fresh;
            if (AppContext* context = AppContext::Instance()) context->FillBrowserSettings(fresh);
            rate = fresh.windowless_frame_rate;
        }
        browser->GetHost()->SetWindowlessFrameRate(rate);
    }
    if (value != "null" && type == kPromptScale && browser) {
        float factor = static_cast<float>(strtod(value.c_str(), nullptr));
        int browserId = browser->GetIdentifier();
        if (UiMessageLoop* loop = UiMessageLoop::Current()) {
            loop->PostCallback([browserId, factor] { ApplyScaleFactor(browserId, factor); });
        }
    }
    callback->Success("");
    return true;
}
