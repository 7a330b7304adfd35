/*
 * A process message keeps its name, an argument list and an optional transport record. Arguments
 * the engine delivered encoded are decoded into the list on first access: whole through
 * GetArgumentList, or with long strings cut through MessageTransportAccess::ReadArguments.
 */
#include "platform/webfw/cef_process_message.h"

#include <cstdint>
#include <variant>

#include "platform/webfw/impl/message_transport.h"

CefProcessMessage::CefProcessMessage(const CefString& name)
    : m_name(name), m_args(CefListValue::Create()) {}

CefProcessMessage::~CefProcessMessage() = default;

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    return new CefProcessMessage(name);
}

// The copy goes through GetArgumentList, so it gets decoded arguments and no transport record.
CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
    CefRefPtr<CefProcessMessage> copy = new CefProcessMessage(m_name);
    copy->m_args = GetArgumentList()->Copy();
    return copy;
}

CefRefPtr<CefListValue> CefProcessMessage::GetArgumentList() const {
    if (m_transport && m_transport->encoded) {
        // The encoded arguments are moved out before reading, so they are read at most once;
        // SIZE_MAX means no string is cut.
        std::unique_ptr<webfw::EncodedArguments> encoded = std::move(m_transport->encoded);
        std::vector<size_t> cut;
        encoded->Read(*m_args, SIZE_MAX, 0, cut);
    }
    return m_args;
}

namespace webfw {

MessageTransport& MessageTransportAccess::Of(CefProcessMessage& message) {
    if (!message.m_transport) message.m_transport = std::make_unique<MessageTransport>();
    return *message.m_transport;
}

MessageTransport* MessageTransportAccess::Find(const CefProcessMessage& message) {
    return message.m_transport.get();
}

std::vector<size_t> MessageTransportAccess::ReadArguments(CefProcessMessage& message, size_t maxTextUnits,
                                                          size_t headUnits) {
    std::vector<size_t> cut;
    if (message.m_transport && message.m_transport->encoded) {
        std::unique_ptr<EncodedArguments> encoded = std::move(message.m_transport->encoded);
        encoded->Read(*message.m_args, maxTextUnits, headUnits, cut);
        return cut;
    }
    // Here the arguments are already decoded. With maxTextUnits 1000 and headUnits 100, a
    // 5000-unit string at index 2 becomes its first 100 units and 2 is returned; slots that are
    // not strings are left alone.
    CefListValue& list = *message.m_args;
    for (size_t i = 0; i < list.GetSize(); ++i) {
        const CefString* text = std::get_if<CefString>(&list.Slots()[i]);
        if (!text || text->size() <= maxTextUnits) continue;
        list.SetSlot(i, CefString(text->ToString16().substr(0, headUnits)));
        cut.push_back(i);
    }
    return cut;
}

}  // namespace webfw
