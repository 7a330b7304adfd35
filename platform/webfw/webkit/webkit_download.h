#pragma once
// WebKit's downloads reported to the view that started them: the destination is asked for
// (WebKit waits until it is set), files already there are never overwritten, and progress is
// reported at most once per step of kProgressStep bytes. A download without a view is cancelled.
// Downloads of the layer's own schemes are written by the layer, under the same rules.
// UI thread only.
#include <webkit2/webkit2.h>

#include <string>

namespace webfw {

// Connects to the web context's "download-started".
void WatchDownloads(WebKitWebContext* context);

// Addresses WebKit's network process loads (and so can download).
bool IsNetworkUrl(const std::string& url);
// A download of an address of the layer's own schemes: the view's client is asked for the
// destination, then the resource is fetched through the layer and written to a new file.
void StartSchemeDownload(WebKitWebView* view, const std::string& url);

}  // namespace webfw
