#pragma once
// The sample tests of the embedded browser, chosen by number (32700 to 32715) from the program's
// test menu: page source and text, other tests page, plugin list, new window, popup, print, a
// request with a body and a header, zoom, the frame-rate and scale-factor prompts (whose answers
// come back as page queries to the prompt handler) and print to PDF. WebKitGTK has no tracing:
// the two tracing numbers do nothing, like any unknown number. UI thread.
#include <memory>
#include <string>

#include "platform/webfw/cef_message_router.h"
#include "platform/webfw/cef_web_plugin.h"
#include "platform/ui/toolkit.h"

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
// The page that shows a page's source ("Source") or text ("Text"), "<" and ">" escaped.
std::string ShownTextPage(const std::string& heading, const std::string& text);

// Shows the text it is handed as a page under the sample origin.
class ShownTextVisitor : public CefStringVisitor {
public:
    void Visit(const CefString& string) override;

protected:
    ShownTextVisitor(CefRefPtr<CefBrowser> browser, const char* heading, const char* page)
        : m_browser(browser), m_pHeading(heading), m_pPage(page) {}

private:
    CefRefPtr<CefBrowser> m_browser;
    const char* m_pHeading;
    const char* m_pPage;
    IMPLEMENT_REFCOUNTING(ShownTextVisitor);
};

class PageSourceVisitor : public ShownTextVisitor {
public:
    explicit PageSourceVisitor(CefRefPtr<CefBrowser> browser) : ShownTextVisitor(browser, "Source", "getsource") {}
};

class PageTextVisitor : public ShownTextVisitor {
public:
    explicit PageTextVisitor(CefRefPtr<CefBrowser> browser) : ShownTextVisitor(browser, "Text", "gettext") {}
};

// Lists the plugins; once the visit is over (the visitor let go) the list shows as a page.
class PluginListVisitor : public CefWebPluginInfoVisitor {
public:
    explicit PluginListVisitor(CefRefPtr<CefBrowser> browser);
    ~PluginListVisitor() override;
    bool Visit(CefRefPtr<CefWebPluginInfo> info, int count, int total) override;

private:
    CefRefPtr<CefBrowser> m_browser;
    std::string m_html;
    IMPLEMENT_REFCOUNTING(PluginListVisitor);
};

// Print to PDF: asks for the file in a save panel at once, prints into it, then tells the page.
class PdfSaveClient : public CefPdfPrintCallback {
public:
    explicit PdfSaveClient(CefRefPtr<CefBrowser> browser);
    void OnPdfPrintFinished(const CefString& path, bool ok) override;

private:
    void Chosen(const std::string& path);
    CefRefPtr<CefBrowser> m_browser;
    std::unique_ptr<ui::FileChooser> m_panel;
    IMPLEMENT_REFCOUNTING(PdfSaveClient);
};

void SavePageAsPdf(CefRefPtr<CefBrowser> browser);
// The alert text at the end of a save: File "<path>" saved successfully. (or failed to save.)
std::string SavedFileText(const std::string& path, bool ok);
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
