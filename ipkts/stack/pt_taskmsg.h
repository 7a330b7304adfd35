#pragma once
// Task messages (`TaskMsg`), the unit of work on the stack's queues. Full form: source, type,
// rest length (big-endian), code, 0, address-block length, address block, 0, payload length,
// payload; everything but the rest length in host byte order. Short form (stop requests and timer
// expiries): source, type, rest length 16, three values.
#include <cstddef>
#include <cstdint>

inline constexpr size_t PT_TASK_HEAD = 4;           // source, type, rest length
inline constexpr size_t PT_TASK_FIXED = 12;          // rest bytes besides address block and payload
inline constexpr size_t PT_TASK_SHORT_SIZE = 20;

struct PtTaskView {
    uint8_t source = 0;
    uint8_t type = 0;
    uint32_t code = 0;
    const uint8_t* addr = nullptr;
    uint16_t addrLen = 0;
    const uint8_t* payload = nullptr;
    uint16_t payloadLen = 0;
};

// Total length of the message from its rest-length field.
size_t ptTaskMsgLength(const uint8_t* msg);

// Reads a full-form message of at most `length` bytes; false when its lengths do not agree.
bool ptTaskMsgParse(const uint8_t* msg, size_t length, PtTaskView* out);

// Builds a full-form message into `out` (room for `size` bytes); returns its length, or 0 when
// it would not fit or the rest would exceed 1020 bytes.
size_t ptTaskMsgBuild(uint8_t* out, size_t size, const PtTaskView& msg);

// Builds the 20-byte short form.
void ptTaskMsgBuildShort(uint8_t* out, uint8_t source, uint8_t type, uint32_t first,
                         uint32_t second, uint64_t third);

// Address-block element lookup; true when element `id` exists with exactly `size` bytes.
bool ptTaskAddrGet(const uint8_t* addr, size_t addrLen, uint8_t id, void* value, size_t size);

// An address block of elements 2 (IPv4) and 7 (port), host order; returns its length (10).
size_t ptTaskAddrMake(uint8_t* out, uint32_t ipHost, uint16_t portHost);
