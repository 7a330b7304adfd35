#pragma once
// Turns the value of one received element into its text, by read kind. Private to
// ipkts/interface/.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ipkts/interface/display_text.h"
#include "ipkts/interface/ie_rules.h"
#include "messaging/server_version.h"

// One value to read, and what reading it found out.
struct ValueRead {
    const uint8_t* value = nullptr;
    size_t length = 0;     // the value length of the element header
    size_t available = 0;  // bytes from the value to the end of the list (at least `length`)
    uint32_t systemType = 0;
    const DisplayTextSource* display = nullptr;

    std::wstring text;
    size_t covered = 0;   // bytes of the list the value covers (normally `length`)
    bool failed = false;  // the value does not fit: the list ends
    std::optional<ServerVersion> version;
    std::optional<uint16_t> countryCode;  // BCD country code
    std::optional<uint8_t> serverSystemType;
};

void ReadValue(ReadKind kind, ValueRead& read);

// Big-endian unsigned number of 1 to 8 bytes.
uint64_t ReadBigEndian(const uint8_t* bytes, size_t width);
