#pragma once
// How a process message travelled, known only inside the layer: the frame that sent it (UI
// side), the channel its answer goes back on when the sender asked for one, and on the renderer
// side whether the sender wants such an answer.
#include <memory>

#include "platform/webfw/backend.h"
#include "platform/webfw/cef_frame.h"
#include "platform/webfw/cef_process_message.h"

namespace webfw {

struct MessageTransport {
    CefRefPtr<CefFrame> sourceFrame;
    std::unique_ptr<ReplyChannel> reply;
    bool wantsReply = false;
};

class MessageTransportAccess {
public:
    // The message's transport record, created on first use.
    static MessageTransport& Of(CefProcessMessage& message);
    // The record if the message has one.
    static MessageTransport* Find(const CefProcessMessage& message);
};

}  // namespace webfw
