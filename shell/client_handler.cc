#include "shell/client_handler.h"

#include "shell/resource_routes.h"

ClientHandler::ClientHandler(ClientHandlerListener* listener, const std::string& startUrl)
    : m_pListener(listener), m_strStartUrl(startUrl), m_resourceManager(new CefResourceManager()) {
    ConfigureResourceRoutes(m_resourceManager);
}

void ClientHandler::DetachListener() {
    CEF_REQUIRE_UI_THREAD();
    m_pListener = nullptr;
}

void ClientHandler::OpenDevToolsFor(CefRefPtr<CefBrowser>) {}

void ClientHandler::CloseDevToolsFor(CefRefPtr<CefBrowser>) {}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) {
    if (m_pListener) m_pListener->FullscreenChanged(fullscreen);
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser>, const std::vector<CefDraggableRegion>& regions) {
    if (m_pListener) m_pListener->DraggableRegionsChanged(regions);
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    ++m_nBrowserCount;
    if (m_pListener) m_pListener->BrowserCreated(browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    if (m_pListener) m_pListener->BrowserClosing(browser);
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    CEF_REQUIRE_UI_THREAD();
    --m_nBrowserCount;
    if (m_pListener) m_pListener->BrowserClosed(browser);
}

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, const CefString& url) {
    if (m_pListener && frame && frame->IsMain()) m_pListener->AddressChanged(url.ToString());
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) {
    if (m_pListener) m_pListener->TitleChanged(title.ToString());
}

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser>, bool isLoading, bool canGoBack, bool canGoForward) {
    if (m_pListener) m_pListener->LoadingStateChanged(isLoading, canGoBack, canGoForward);
}

cef_return_value_t ClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefRequestCallback> callback) {
    return m_resourceManager->OnBeforeResourceLoad(browser, frame, request, callback);
}

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request) {
    return m_resourceManager->GetResourceHandler(browser, frame, request);
}
