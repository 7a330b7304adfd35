#pragma once
// Whether a text parameter of kind 0x0D travels in UTF-8 or in the server's code page (private to
// messaging/), by the identifier's low byte, the function code, the path and the server version.
#include <cstdint>

#include "messaging/server_version.h"

// Towards the server. A null version counts as not newer than 6.0.2.
bool SendTextAsUtf8(uint8_t lowByte, uint16_t fcode, bool ipkts, const ServerVersion* version);
// From the server.
bool ReadTextAsUtf8(uint8_t lowByte, uint16_t fcode, bool ipkts, const ServerVersion* version);
