// The main frame's content operations (source, text, a page from a string, a request with its
// body), printing, and the visit of the engine's web plugins.
#include <strings.h>

#include "platform/webfw/cef_request.h"
#include "platform/webfw/cef_web_plugin.h"
#include "platform/webfw/impl/browser_host_impl.h"
#include "platform/webfw/impl/frame_impl.h"

namespace webfw {
namespace {

constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

// Flattens a CefRequest into the engine's PageRequest. It copies the URL, the method, every
// header, and the bytes of the post data.
PageRequest PageRequestOf(const CefRequest& request) {
    PageRequest page;
    page.url = request.GetURL().ToString();
    page.method = request.GetMethod().ToString();
    CefRequest::HeaderMap headers;
    request.GetHeaderMap(headers);
    // typed records whether any header name matches Content-Type in any letter case. This stops
    // the default below from being added beside a differently spelled one.
    bool typed = false;
    for (const auto& [name, value] : headers) {
        page.headers.emplace(name.ToString(), value.ToString());
        if (strcasecmp(name.ToString().c_str(), "Content-Type") == 0) typed = true;
    }
    CefRefPtr<CefPostData> postData = request.GetPostData();
    // A request with no post data, or with an empty one, leaves unchanged, keeping its method and
    // headers.
    if (!postData || postData->GetElementCount() == 0) return page;
    CefPostData::ElementVector elements;
    postData->GetElements(elements);
    for (const auto& element : elements) {
        // Only in-memory byte elements are copied and other element types are skipped. A body made
        // only of such elements ends up empty, yet it can still turn a GET into a POST below.
        if (element->GetType() != PDE_TYPE_BYTES) continue;
        std::string bytes(element->GetBytesCount(), '\0');
        element->GetBytes(bytes.size(), bytes.data());
        // Elements are joined in order with no separator.
        page.body += bytes;
    }
    // A body goes with a POST of form data unless the request says otherwise.
    if (page.method == "GET") page.method = "POST";
    // Added only when no header of any letter case named Content-Type was seen.
    if (!typed) page.headers.emplace("Content-Type", kFormContentType);
    return page;
}

// Holds one PluginInfo by value, so a visitor can read its fields as CefStrings after the
// backend's list is gone.
class PluginInfoImpl : public CefWebPluginInfo {
public:
    explicit PluginInfoImpl(PluginInfo info) : m_info(std::move(info)) {}
    CefString GetName() override { return m_info.name; }
    CefString GetPath() override { return m_info.path; }
    CefString GetVersion() override { return m_info.version; }
    CefString GetDescription() override { return m_info.description; }

private:
    PluginInfo m_info;
    IMPLEMENT_REFCOUNTING(PluginInfoImpl);
};

}  // namespace

void BrowserHostImpl::VisitMainFrameText(bool source, CefRefPtr<CefStringVisitor> visitor) {
    // A null visitor makes the call a no-op. Otherwise the text is requested on the UI thread, and
    // nothing is delivered if the view is gone by then.
    if (!visitor) return;
    OnUi([this, source, visitor] {
        if (!m_view) return;
        // The visitor is captured by reference-counted pointer, so it stays alive until the view's
        // asynchronous result arrives.
        auto done = [visitor](const std::string& text) { visitor->Visit(text); };
        if (source) {
            m_view->GetSource(done);
        } else {
            m_view->GetText(done);
        }
    });
}

void BrowserHostImpl::LoadStringInMainFrame(const std::string& html, const std::string& url) {
    OnUi([this, html, url] { if (m_view) m_view->LoadString(html, url); });
}

void BrowserHostImpl::LoadRequestInMainFrame(PageRequest request) {
    OnUi([this, request] { if (m_view) m_view->LoadRequest(request); });
}

void BrowserHostImpl::Print() {
    OnUi([this] { if (m_view) m_view->Print(); });
}

void BrowserHostImpl::PrintToPDF(const CefString& path, const CefPdfPrintSettings&,
                                 CefRefPtr<CefPdfPrintCallback> callback) {
    // The PDF settings are not used, and the path is turned into a std::string before the task is
    // posted.
    const std::string file = path.ToString();
    OnUi([this, file, callback] {
        // The callback gets back the path it was given, along with a success flag. A missing view
        // reports failure rather than leaving the callback unanswered.
        auto done = [file, callback](bool ok) { if (callback) callback->OnPdfPrintFinished(file, ok); };
        if (m_view) {
            m_view->PrintToPdf(file, done);
        } else {
            done(false);
        }
    });
}

void FrameImpl::GetSource(CefRefPtr<CefStringVisitor> visitor) {
    // Only the main frame serves content operations; other frames return at once. Browser() may
    // yield null, in which case nothing happens.
    if (!m_bMain) return;
    if (CefRefPtr<BrowserHostImpl> browser = Browser()) browser->VisitMainFrameText(true, visitor);
}

void FrameImpl::GetText(CefRefPtr<CefStringVisitor> visitor) {
    if (!m_bMain) return;
    if (CefRefPtr<BrowserHostImpl> browser = Browser()) browser->VisitMainFrameText(false, visitor);
}

void FrameImpl::LoadString(const CefString& html, const CefString& url) {
    if (!m_bMain) return;
    if (CefRefPtr<BrowserHostImpl> browser = Browser()) browser->LoadStringInMainFrame(html.ToString(), url.ToString());
}

void FrameImpl::LoadRequest(CefRefPtr<CefRequest> request) {
    if (!m_bMain || !request) return;
    // The request is flattened on the caller's thread, before the load is posted to the UI thread.
    if (CefRefPtr<BrowserHostImpl> browser = Browser()) browser->LoadRequestInMainFrame(PageRequestOf(*request));
}

}  // namespace webfw

void CefVisitWebPluginInfo(CefRefPtr<CefWebPluginInfoVisitor> visitor) {
    if (!visitor) return;
    // The plugins are listed on the UI thread through the active backend; with no backend the
    // visitor is never called.
    CefPostTask(TID_UI, [visitor] {
        webfw::Backend* backend = webfw::ActiveBackend();
        if (!backend) return;
        backend->ListPlugins([visitor](std::vector<webfw::PluginInfo> plugins) {
            const int total = static_cast<int>(plugins.size());
            // Indices run from 0 to total-1 with the same total each time. A false return from the
            // visitor stops the visit early.
            for (int i = 0; i < total; ++i) {
                if (!visitor->Visit(new webfw::PluginInfoImpl(std::move(plugins[i])), i, total)) break;
            }
        });
    });
}
