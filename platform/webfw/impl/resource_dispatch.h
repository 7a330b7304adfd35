#pragma once
// Serving a request of a custom scheme in-process: the client's request handler first
// (OnBeforeResourceLoad, GetResourceHandler), then the scheme handler factory for the scheme and
// host, else 404. Runs on the UI thread; handlers may continue from any thread.
#include <memory>

#include "platform/webfw/backend.h"
#include "platform/webfw/cef_browser.h"

namespace webfw {

void StartResourceRequest(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefRequest> request, std::unique_ptr<ResourceSink> sink);
// Forgets every registered scheme handler factory (shut-down).
void ClearResourceDispatch();

}  // namespace webfw
