/*
 * Runs the test menu's actions on a browser, chosen by test id in RunSampleTest. Several actions
 * finish later: the page source and text visitors, the plugin list visitor and the PDF save client
 * load a result page or show an alert when their callback comes back. The scale factor and frame
 * rate actions ask the user through a JavaScript prompt. Its answer returns through
 * window.cefQuery as "Prompt.<type>:<value>", which PromptQueryHandler parses and applies. Result
 * pages are loaded under SAMPLE_TEST_ORIGIN.
 */
#include "shell/sample_tests.h"

#include <cstdio>
#include <cstdlib>

#include "platform/webfw/cef_request.h"
#include "shell/app_context.h"
#include "shell/error_page.h"
#include "shell/root_window_registry.h"

namespace {

constexpr char kPromptPrefix[] = "Prompt.";
constexpr char kPromptScale[] = "DSF";
constexpr char kPromptFrameRate[] = "FPS";
constexpr double kZoomStep = 0.5;
constexpr char kPopupScript[] = "window.open('https://example.org/');";
constexpr char kPluginHeading[] =
    "<html><head><title>Plugin Info Test</title></head><body bgcolor=\"white\">\n<b>Installed plugins:</b>";
constexpr char kRequestBody[] = "arg1=val1&arg2=val2";
constexpr char kPdfName[] = "output.pdf";

void LoadSampleRequest(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    // The length leaves out the terminating NUL, so the body is the 19 characters of kRequestBody.
    element->SetToBytes(sizeof kRequestBody - 1, kRequestBody);
    CefRefPtr<CefPostData> postData = CefPostData::Create();
    postData->AddElement(element);
    CefRequest::HeaderMap headers;
    headers.emplace("X-My-Header", "My Header Value");
    request->SetURL(std::string(SAMPLE_TEST_ORIGIN) + "request");
    request->SetPostData(postData);
    request->SetHeaderMap(headers);
    browser->GetMainFrame()->LoadRequest(request);
}

// Looks the root window up again by id, so a window closed in the meantime is skipped.
void ApplyScaleFactor(int browserId, float factor) {
    if (CefRefPtr<RootWindow> root = RootWindowOfBrowser(browserId)) root->SetScaleFactor(factor);
}

}  // namespace

std::string ShownTextPage(const std::string& heading, const std::string& text) {
    // Only angle brackets are escaped, so "a<b>" shows as the literal text a<b> inside the pre
    // block; the heading is inserted as it is.
    const std::string escaped = ReplaceAllText(ReplaceAllText(text, "<", "&lt;"), ">", "&gt;");
    return "<html><body bgcolor=\"white\">" + heading + ":<pre>" + escaped + "</pre></body></html>";
}

void ShownTextVisitor::Visit(const CefString& string) {
    m_browser->GetMainFrame()->LoadString(ShownTextPage(m_pHeading, string.ToString()),
                                          std::string(SAMPLE_TEST_ORIGIN) + m_pPage);
}

PluginListVisitor::PluginListVisitor(CefRefPtr<CefBrowser> browser) : m_browser(browser), m_html(kPluginHeading) {}

// The page is built and loaded when the last reference to the visitor goes, so it lists every
// plugin visited and is still loaded when there are none.
PluginListVisitor::~PluginListVisitor() {
    m_html += "\n</body></html>";
    m_browser->GetMainFrame()->LoadString(m_html, std::string(SAMPLE_TEST_ORIGIN) + "plugin_info");
}

bool PluginListVisitor::Visit(CefRefPtr<CefWebPluginInfo> info, int, int) {
    m_html += "\n<br/><br/>Name: " + info->GetName().ToString() + "\n<br/>Description: " +
              info->GetDescription().ToString() + "\n<br/>Version: " + info->GetVersion().ToString() +
              "\n<br/>Path: " + info->GetPath().ToString();
    // Returning true keeps the visit going over the remaining plugins.
    return true;
}

// For example, SavedFileText("out.pdf", false) gives: File "out.pdf" failed to save.
std::string SavedFileText(const std::string& path, bool ok) {
    return "File \"" + path + "\" " + (ok ? "saved successfully." : "failed to save.");
}

PdfSaveClient::PdfSaveClient(CefRefPtr<CefBrowser> browser) : m_browser(browser) {
    ui::Toolkit* toolkit = ui::Current();
    if (!toolkit) return;
    std::string path;
    if (AppContext* context = AppContext::Instance()) path = context->GetDownloadFile(kPdfName);
    ui::FileChooserConfig config;
    config.save = true;
    // The chooser proposes the context's download path for output.pdf, or the bare name when there
    // is no context or the path is empty.
    config.proposedName = path.empty() ? kPdfName : path;
    m_panel = toolkit->CreateFileChooser(config);
    // The reference captured in the chooser's callback keeps the client alive after
    // SavePageAsPdf's local reference goes, until the panel is reset.
    CefRefPtr<PdfSaveClient> self(this);
    m_panel->Begin([self](bool chosen, const std::string& chosenPath) {
        if (chosen) self->Chosen(chosenPath);
        // The panel goes once its completion is over, and with it this reference.
        CefPostTask(TID_UI, [self] { self->m_panel.reset(); });
    });
}

void PdfSaveClient::Chosen(const std::string& path) {
    CefPdfPrintSettings settings;
    settings.header_footer_enabled = true;
    // The header and footer show the page's current URL, and this client receives
    // OnPdfPrintFinished.
    settings.header_footer_url = m_browser->GetMainFrame()->GetURL();
    m_browser->GetHost()->PrintToPDF(path, settings, this);
}

void PdfSaveClient::OnPdfPrintFinished(const CefString& path, bool ok) {
    ShowPageAlert(m_browser, SavedFileText(path.ToString(), ok));
}

void SavePageAsPdf(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    // Moves itself to the UI thread, where the chooser is created.
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, [browser] { SavePageAsPdf(browser); });
        return;
    }
    CefRefPtr<PdfSaveClient> client = new PdfSaveClient(browser);
}

std::string FormatScaleFactor(float factor) {
    char text[32];
    // %.6g drops trailing zeros: 1.5 gives "1.5" and 2.0 gives "2".
    snprintf(text, sizeof text, "%.6g", static_cast<double>(factor));
    return text;
}

// PromptScript("FPS", "Enter FPS", "30") gives window.cefQuery({'request': 'Prompt.FPS:' +
// prompt('Enter FPS', '30')}); and a cancelled prompt yields the text "null" after the colon.
std::string PromptScript(const std::string& type, const std::string& label, const std::string& defaultValue) {
    return std::string("window.cefQuery({'request': '") + kPromptPrefix + type + ":' + prompt('" + label + "', '" +
           defaultValue + "')});";
}

void ChangeZoomLevel(CefRefPtr<CefBrowser> browser, double delta) {
    if (!browser) return;
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    // The change is relative: from level 1.0, a kZoomStep of 0.5 gives 1.5.
    host->SetZoomLevel(host->GetZoomLevel() + delta);
}

void AskScaleFactor(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    CefRefPtr<RootWindow> root = RootWindowOfBrowser(browser->GetIdentifier());
    // Without a root window the prompt proposes 1.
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
        case kTestGetSource:
            browser->GetMainFrame()->GetSource(new PageSourceVisitor(browser));
            break;
        case kTestGetText:
            browser->GetMainFrame()->GetText(new PageTextVisitor(browser));
            break;
        case kTestPluginInfo:
            CefVisitWebPluginInfo(new PluginListVisitor(browser));
            break;
        case kTestPrint:
            browser->GetHost()->Print();
            break;
        case kTestRequest:
            LoadSampleRequest(browser);
            break;
        case kTestPrintToPdf:
            SavePageAsPdf(browser);
            break;
        case kTestOtherTests:
            browser->GetMainFrame()->LoadURL(std::string(SAMPLE_TEST_ORIGIN) + "other_tests");
            break;
        case kTestNewWindow:
            if (AppContext* context = AppContext::Instance()) {
                if (RootWindowRegistry* registry = context->GetRootWindowRegistry()) {
                    // The new window has controls and renders off screen when the current browser
                    // does. It gets an empty rectangle and, with an empty URL, the context's start
                    // URL.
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
        // Unknown ids are ignored.
        default:
            break;
    }
}

bool PromptQueryHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64, const CefString& request,
                                 bool, CefRefPtr<Callback> callback) {
    std::string text = request.ToString();
    const std::string prefix = kPromptPrefix;
    // A request without the "Prompt." prefix, or without a colon after the type, is left to other
    // handlers by returning false.
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = text.substr(prefix.size());
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return false;
    std::string type = rest.substr(0, colon), value = rest.substr(colon + 1);
    // A cancelled prompt sends "null" and changes nothing; any other value, even an empty one, is
    // applied.
    if (value != "null" && type == kPromptFrameRate && browser) {
        int rate = static_cast<int>(strtol(value.c_str(), nullptr, 10));
        // Text that does not start with a positive number, such as "abc" or "0", falls back to the
        // frame rate of freshly filled browser settings.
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
        // The scale is applied later on the program's UI loop, with the root window found again by
        // browser id; without that loop it is not applied.
        if (UiMessageLoop* loop = UiMessageLoop::Current()) {
            loop->PostCallback([browserId, factor] { ApplyScaleFactor(browserId, factor); });
        }
    }
    // Every parsed prompt answer is acknowledged with an empty success, whether or not it was
    // applied.
    callback->Success("");
    return true;
}
