#pragma once
// webfw (this program's layer over WebKitGTK): the engine's web plugins as a visit.
#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_string.h"

class CefWebPluginInfo : public CefBaseRefCounted {
public:
    virtual CefString GetName() = 0;
    virtual CefString GetPath() = 0;
    virtual CefString GetVersion() = 0;
    virtual CefString GetDescription() = 0;
};

// Visited on the UI thread; the visit is over when the layer lets go of the visitor.
class CefWebPluginInfoVisitor : public CefBaseRefCounted {
public:
    // False ends the visit.
    virtual bool Visit(CefRefPtr<CefWebPluginInfo> info, int count, int total) = 0;
};

// From any thread; the visit runs later on the UI thread.
void CefVisitWebPluginInfo(CefRefPtr<CefWebPluginInfoVisitor> visitor);
