#pragma once
// The web view signals of what a page asks of its window (full screen, script dialogs, context
// menu, popups, the user's location), of what is dragged onto it, and the details of a refused
// certificate, reported to the layer's ViewEvents. UI thread only.
#include <webkit2/webkit2.h>

#include <string>

#include "platform/webfw/backend.h"

namespace webfw {

class WebKitView;

// Applies the browser settings to a new view and puts it into the container (a GtkFixed at the
// given place, any other container as it lays out). False when the container is unusable.
bool PlaceNewView(WebKitWebView* view, const CefWindowInfo& windowInfo, const CefBrowserSettings& settings,
                  const std::string& userAgent);

// Also installs the console relay: a script in every frame passes the page's console calls on to
// the view's user content manager (WebKit reports them to no one).
void ConnectPageSignals(WebKitView& owner, WebKitWebView* view);
void DisconnectPageSignals(WebKitView& owner, WebKitWebView* view);

// The certificate's names, validity and PEM, and the reasons it was refused.
CertificateDetails DetailsOf(GTlsCertificate* certificate, GTlsCertificateFlags errors);

}  // namespace webfw
