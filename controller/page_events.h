#pragma once
// Events to the page: the "tessel_evt" message (a one-level JSON header and a payload) sent to
// the renderer of the kept browser, and the controller's callbacks that turn the reports of the
// protocol interfaces, HTTP clients, desktop monitors and voice adapter into such events.
//
// Threads: every function may be called on any thread and never blocks on the UI thread; the
// browser layer queues each event to the UI context, so one reporter's events reach the page in
// the order reported. Before a browser is kept, and from the controller's destruction on,
// events are dropped. Texts placed inside header or payload strings are JSON-escaped.
#include <cstdint>
#include <string>

#include "messaging/code_page.h"

class CMsgPacket;

inline constexpr char PAGE_EVENT_NAME[] = "tessel_evt";

void SendEventToPage(const std::wstring& header, const std::wstring& payload);

// System events (power, network, idle, screen saver, file panels, ring files, recordings).
void NotifyCallBack(int kind, const std::wstring& json);
// IPKTS events; the header carries the low bytes of slot and command id.
void IPKTSCallBack(unsigned slot, int commandId, const std::wstring& payload);
// A received ZOR message, read and left with the caller; teaches the controller the server's
// encoding and version.
void ZORCallBack(CMsgPacket* packet);
// Interface status reports.
void CtlEventCallBack(int type, const std::wstring& messageId, const std::wstring& message);
// HTTP client answers: the body (UTF-8; a length of 0 reads up to the first zero byte).
void SOAPResponseCallBack(const std::string& requestId, const char* body, unsigned long length);
void HttpResponseCallBack(const std::string& requestId, const char* body, unsigned long length);

// The code-page service as the message objects take it.
PlatformEncoding CodePageEncodingCallBack(uint32_t encodingNumber);
bool CodePageDecodeCallBack(PlatformEncoding encoding, const char* bytes, int length,
                            std::string* out);
bool CodePageEncodeCallBack(PlatformEncoding encoding, const std::wstring* text, std::string* out);

// An HTTP client request that ended without an answer body (a status other than 200, a refused
// certificate, a time-out, a broken or impossible connection): the page gets the "http" event of
// the request with the status (0 when none came) and the reason in the header, and an empty
// payload, so that no page request waits for ever.
void HttpFailureCallBack(const std::string& requestId, int status, const std::string& reason);
