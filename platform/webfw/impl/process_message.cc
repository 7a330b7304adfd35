#include "platform/webfw/cef_process_message.h"

#include "platform/webfw/impl/message_transport.h"

CefProcessMessage::CefProcessMessage(const CefString& name)
    : m_name(name), m_args(CefListValue::Create()) {}

CefProcessMessage::~CefProcessMessage() = default;

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    return new CefProcessMessage(name);
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
    CefRefPtr<CefProcessMessage> copy = new CefProcessMessage(m_name);
    copy->m_args = m_args->Copy();
    return copy;
}

namespace webfw {

MessageTransport& MessageTransportAccess::Of(CefProcessMessage& message) {
    if (!message.m_transport) message.m_transport = std::make_unique<MessageTransport>();
    return *message.m_transport;
}

MessageTransport* MessageTransportAccess::Find(const CefProcessMessage& message) {
    return message.m_transport.get();
}

}  // namespace webfw
