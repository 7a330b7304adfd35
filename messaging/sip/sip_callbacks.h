#pragma once
// The three plain functions through which the SIP application layer reaches the SIP interface
// (defined in sip_interface.cc). Called on the SIP stack thread.
#include <cstdarg>
#include <cstdint>

#include "messaging/sip/sip_app.h"

// One received (unscrambled) MESSAGE body; returns the length when no interface takes it and
// SIP_NO_ROOM when the interface's queue is full (nothing of the body was taken).
inline constexpr int SIP_NO_ROOM = -1;
int callback_handler4message(int length, const uint8_t* body);
// One log line of the layer, printf-style.
int callback_print(const char* format, va_list args);
// What an answered INVITE told about the session; nothing uses it.
void callback_handler4session(const SipSessionInfo& info);
