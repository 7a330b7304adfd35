#pragma once
// The sample tests of the embedded browser, chosen by number (32700 to 32715) from the program's
// test menu: other tests page, new window, popup, zoom and the scale-factor prompt, whose answer
// comes back as a page query to the prompt handler, as does the off-screen frame rate's. Tests
// this browser layer has no means for (page source and text visitors, plugin list, print,
// tracing, print to PDF) do nothing, like any unknown number. UI thread.
#include <string>

#include "platform/webfw/cef_message_router.h"

// The sample scheme's origin: the other tests page and the prompt pages live under it.
inline constexpr char SAMPLE_TEST_ORIGIN[] = "client://tests/";

enum SampleTestId {
    kTestGetSource = 32700,
    kTestGetText,
    kTestOtherTests,
    kTestPluginInfo,
    kTestNewWindow,
    kTestPopupWindow,
    kTestPrint,
    kTestRequest,
    kTestTracingBegin,
    kTestTracingEnd,
    kTestZoomIn,
    kTestZoomOut,
    kTestZoomReset,
    kTestOsrFrameRate,
    kTestOsrDeviceScaleFactor,
    kTestPrintToPdf,
};

void RunSampleTest(CefRefPtr<CefBrowser> browser, int testId);
void ChangeZoomLevel(CefRefPtr<CefBrowser> browser, double delta);
void AskScaleFactor(CefRefPtr<CefBrowser> browser);
void AskFrameRate(CefRefPtr<CefBrowser> browser);
// The script that asks the user and sends "Prompt.<type>:<answer>" back as a page query.
std::string PromptScript(const std::string& type, const std::string& label, const std::string& defaultValue);
// A scale factor as text: at most six significant digits, no trailing zeros.
std::string FormatScaleFactor(float factor);

// Answers of the prompts: "Prompt.<type>:<value>"; "null" is a cancelled prompt.
class PromptQueryHandler : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId, const CefString& request,
                 bool persistent, CefRefPtr<Callback> callback) override;
};
