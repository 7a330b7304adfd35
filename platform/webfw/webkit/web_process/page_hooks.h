#pragma once
// The listeners the layer puts in every script context: focus changes (for the focused-node
// event) and uncaught errors (for the uncaught-exception event).
#include <functional>

#include "platform/webfw/webkit/web_process/jsc_v8.h"

namespace webfw {

// Calls onFocus with the newly focused node (none when the focus left every node) and onError
// with an uncaught error's details. Untrusted (page-made) events are ignored.
void InstallPageHooks(JscContext& context, std::function<void(CefRefPtr<CefDOMNode>)> onFocus,
                      std::function<void(CefRefPtr<CefV8Exception>)> onError);

}  // namespace webfw
