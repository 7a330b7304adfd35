#pragma once
// webfw (this program's layer over WebKitGTK): what the renderer is told of a focused node.
#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_string.h"

class CefDOMNode : public CefBaseRefCounted {
public:
    CefDOMNode(bool editable, const CefString& tagName) : m_bEditable(editable), m_tagName(tagName) {}
    // Text fields, text areas and content-editable elements.
    bool IsEditable() const { return m_bEditable; }
    CefString GetElementTagName() const { return m_tagName; }

private:
    bool m_bEditable;
    CefString m_tagName;
    IMPLEMENT_REFCOUNTING(CefDOMNode);
};
