#pragma once
// How a process message travelled, known only inside the layer: the frame that sent it (UI
// side), the channel its answer goes back on when the sender asked for one, on the renderer side
// whether the sender wants such an answer, and arguments not read yet.
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/webfw/backend.h"
#include "platform/webfw/cef_frame.h"
#include "platform/webfw/cef_process_message.h"

namespace webfw {

// Arguments as the engine delivered them, read when they are first wanted: a page query may
// carry tens of megabytes of text, which is converted only when it is wanted whole.
class EncodedArguments {
public:
    virtual ~EncodedArguments() = default;
    // Reads the arguments into list. A string of the list itself longer than maxTextUnits UTF-16
    // units is read as its first headUnits units only (never converted beyond them, nor copied)
    // and its index added to cut.
    virtual void Read(CefListValue& list, size_t maxTextUnits, size_t headUnits, std::vector<size_t>& cut) = 0;
};

struct MessageTransport {
    CefRefPtr<CefFrame> sourceFrame;
    std::unique_ptr<ReplyChannel> reply;
    bool wantsReply = false;
    std::unique_ptr<EncodedArguments> encoded;
};

class MessageTransportAccess {
public:
    // The message's transport record, created on first use.
    static MessageTransport& Of(CefProcessMessage& message);
    // The record if the message has one.
    static MessageTransport* Find(const CefProcessMessage& message);
    // Reads the arguments as EncodedArguments::Read does, whether or not they were read before
    // (a string already read is cut to its head); returns the indexes of the strings cut.
    static std::vector<size_t> ReadArguments(CefProcessMessage& message, size_t maxTextUnits, size_t headUnits);
};

}  // namespace webfw
