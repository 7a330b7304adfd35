/*
 * Builds and reads the framing of task messages in the stack's queues: a head of source, type and
 * a big-endian count of the bytes after it, then either the short form's three timer words or a
 * code, a length-prefixed address block and a length-prefixed payload. Build and Parse use the
 * same layout, and Parse checks every length against the declared total before it hands out
 * pointers into the message. The address block is a run of id, length and value elements that
 * AddrMake writes and AddrGet searches.
 */
#include "ipkts/stack/pt_taskmsg.h"

#include <cstring>

#include "ipkts/stack/ipkts_stack.h"

namespace {

// Reads in host byte order; only the count in bytes 2 and 3 is big-endian.
uint16_t ptLoad16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void ptStore16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

size_t ptTaskMsgLength(const uint8_t* msg) {
    // The count leaves out the head itself, so the head size is added back.
    return PT_TASK_HEAD + static_cast<size_t>((msg[2] << 8) | msg[3]);
}

bool ptTaskMsgParse(const uint8_t* msg, size_t length, PtTaskView* out) {
    if (msg == nullptr || length < PT_TASK_HEAD + PT_TASK_FIXED) return false;
    const size_t total = ptTaskMsgLength(msg);
    // The declared total must fit both the bytes given and the largest message, and must cover the
    // fixed fields.
    if (total > length || total > PT_TASK_MSG_MAX || total < PT_TASK_HEAD + PT_TASK_FIXED)
        return false;
    const size_t rest = total - PT_TASK_HEAD;
    const uint16_t addrLen = ptLoad16(msg + 10);
    // This is checked before the payload length is read, because that field sits after the address
    // block.
    if (PT_TASK_FIXED + addrLen > rest) return false;
    const uint16_t payloadLen = ptLoad16(msg + 14 + addrLen);
    // The fixed fields and both blocks must fill the declared rest exactly; with a 10-byte address
    // block, the payload length is read at 24 and the payload starts at 26.
    if (PT_TASK_FIXED + addrLen + payloadLen != rest) return false;
    out->source = msg[0];
    out->type = msg[1];
    std::memcpy(&out->code, msg + 4, sizeof out->code);
    out->addrLen = addrLen;
    // An empty block yields nullptr rather than a pointer to the next field.
    out->addr = addrLen ? msg + 12 : nullptr;
    out->payloadLen = payloadLen;
    out->payload = payloadLen ? msg + 16 + addrLen : nullptr;
    return true;
}

size_t ptTaskMsgBuild(uint8_t* out, size_t size, const PtTaskView& msg) {
    const size_t rest = PT_TASK_FIXED + msg.addrLen + msg.payloadLen;
    // 0 means nothing was written: the rest is over its limit or the buffer is too small.
    if (rest > PT_TASK_REST_MAX || PT_TASK_HEAD + rest > size) return 0;
    out[0] = msg.source;
    out[1] = msg.type;
    out[2] = static_cast<uint8_t>(rest >> 8);
    out[3] = static_cast<uint8_t>(rest);
    std::memcpy(out + 4, &msg.code, sizeof msg.code);
    // The two-byte words at 8 and just after the address block are always written as zero.
    ptStore16(out + 8, 0);
    ptStore16(out + 10, msg.addrLen);
    if (msg.addrLen) std::memcpy(out + 12, msg.addr, msg.addrLen);
    ptStore16(out + 12 + msg.addrLen, 0);
    ptStore16(out + 14 + msg.addrLen, msg.payloadLen);
    if (msg.payloadLen) std::memcpy(out + 16 + msg.addrLen, msg.payload, msg.payloadLen);
    return PT_TASK_HEAD + rest;
}

void ptTaskMsgBuildShort(uint8_t* out, uint8_t source, uint8_t type, uint32_t first,
                         uint32_t second, uint64_t third) {
    out[0] = source;
    out[1] = type;
    out[2] = 0;
    // The count goes in the low byte alone; the high byte stays zero.
    out[3] = PT_TASK_SHORT_SIZE - PT_TASK_HEAD;
    std::memcpy(out + 4, &first, sizeof first);
    std::memcpy(out + 8, &second, sizeof second);
    std::memcpy(out + 12, &third, sizeof third);
}

bool ptTaskAddrGet(const uint8_t* addr, size_t addrLen, uint8_t id, void* value, size_t size) {
    size_t off = 0;
    while (addr != nullptr && off + 2 <= addrLen) {
        const size_t len = addr[off + 1];
        // A truncated element ends the search with false rather than reading past the block.
        if (off + 2 + len > addrLen) return false;
        if (addr[off] == id) {
            // Only the first element with the id counts; a length unlike the caller's size fails
            // instead of copying part of it.
            if (len != size) return false;
            std::memcpy(value, addr + off + 2, size);
            return true;
        }
        off += 2 + len;
    }
    return false;
}

size_t ptTaskAddrMake(uint8_t* out, uint32_t ipHost, uint16_t portHost) {
    out[0] = PT_ADDR_ELEM_IPV4;
    out[1] = sizeof ipHost;
    std::memcpy(out + 2, &ipHost, sizeof ipHost);
    out[6] = PT_ADDR_ELEM_PORT;
    out[7] = sizeof portHost;
    std::memcpy(out + 8, &portHost, sizeof portHost);
    // Two elements with a 2-byte head each: 6 bytes for the address and 4 for the port.
    return 10;
}

int ptKTSProtGetMsgSource(const uint8_t* msg, uint8_t* source) {
    if (msg == nullptr || source == nullptr) return -1;
    *source = msg[0];
    return 0;
}

int ptKTSProtGetMsgType(const uint8_t* msg, uint8_t* type) {
    if (msg == nullptr || type == nullptr) return -1;
    *type = msg[1];
    return 0;
}

int ptKTSProtGetTimerInfo(const uint8_t* msg, uint32_t* first, uint32_t* second,
                          uint64_t* third) {
    // Only a message whose length equals the short form's size is read; each null out pointer is
    // skipped.
    if (msg == nullptr || ptTaskMsgLength(msg) != PT_TASK_SHORT_SIZE) return -1;
    if (first) std::memcpy(first, msg + 4, sizeof *first);
    if (second) std::memcpy(second, msg + 8, sizeof *second);
    if (third) std::memcpy(third, msg + 12, sizeof *third);
    return 0;
}

int ptKTSProtGetMsgParts(const uint8_t* msg, uint32_t* code, uint8_t** addrBlock,
                         uint16_t* addrLen, uint8_t** payload, uint16_t* payloadLen) {
    PtTaskView view;
    // The largest message size is passed as the available length, so the message's own count
    // bounds the parse; the returned pointers point into msg.
    if (msg == nullptr || !ptTaskMsgParse(msg, PT_TASK_MSG_MAX, &view)) return -1;
    if (code) *code = view.code;
    if (addrBlock) *addrBlock = const_cast<uint8_t*>(view.addr);
    if (addrLen) *addrLen = view.addrLen;
    if (payload) *payload = const_cast<uint8_t*>(view.payload);
    if (payloadLen) *payloadLen = view.payloadLen;
    return 0;
}
