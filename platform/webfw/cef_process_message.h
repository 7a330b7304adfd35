#pragma once
// webfw (this program's layer over WebKitGTK): a named message with an argument list, sent
// between the UI process and the web process (renderer). The sender creates it and hands it to
// SendProcessMessage; the layer copies it at that moment, so the sender may keep or drop it.
#include <memory>

#include "platform/webfw/cef_values.h"

namespace webfw {
struct MessageTransport;
class MessageTransportAccess;
}  // namespace webfw

class CefProcessMessage : public CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);

    bool IsValid() const { return true; }
    bool IsReadOnly() const { return false; }
    // A copy of the name and the arguments; how the message travelled is not copied.
    CefRefPtr<CefProcessMessage> Copy() const;
    const CefString& GetName() const { return m_name; }
    CefRefPtr<CefListValue> GetArgumentList() const;

private:
    explicit CefProcessMessage(const CefString& name);
    ~CefProcessMessage() override;
    friend class webfw::MessageTransportAccess;

    CefString m_name;
    CefRefPtr<CefListValue> m_args;
    std::unique_ptr<webfw::MessageTransport> m_transport;  // set by the layer on delivery
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
