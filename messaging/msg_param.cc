/*
 * Encodes and decodes one type-length-value parameter. Build and BuildEnd fill the encoded bytes
 * for sending, and Parse fills identifier, length and value from received bytes. Every successful
 * call sets m_bParsed, so an object holds one parameter and refuses a second. Parse returns the
 * next parameter's position, which lets a caller walk a whole body one object at a time.
 */
#include "messaging/msg_param.h"

#include <cstring>

#include "messaging/big_endian.h"

using zor_wire::GetBigEndian;
using zor_wire::PutBigEndian;

bool CMsgParam::Build(uint16_t id, uint16_t length, const void* value) {
    if (value == nullptr || m_bParsed || length > MSG_PARAM_MAX_VALUE) return false;
    // For example, a 3-byte value makes 7 encoded bytes.
    m_vecEncoded.resize(MSG_PARAM_HEADER_SIZE + static_cast<size_t>(length));
    PutBigEndian(m_vecEncoded.data(), id, 2);
    PutBigEndian(m_vecEncoded.data() + 2, length, 2);
    if (length > 0) std::memcpy(m_vecEncoded.data() + MSG_PARAM_HEADER_SIZE, value, length);
    m_bParsed = m_bEncoded = true;
    return true;
}

bool CMsgParam::BuildEnd() {
    if (m_bParsed) return false;
    // The end marker is only the two identifier bytes, with no length field.
    m_vecEncoded.assign(2, 0xFF);
    m_bParsed = m_bEncoded = true;
    return true;
}

const uint8_t* CMsgParam::Parse(const uint8_t* data, int available, int* remaining, bool copy) {
    if (data == nullptr || m_bParsed) return nullptr;
    int left = available;
    if (remaining) *remaining = left;
    if (available < MSG_PARAM_HEADER_SIZE) return nullptr;
    if (GetBigEndian(data, 2) == MSG_PARAM_END_MARKER) return nullptr;
    auto id = static_cast<uint16_t>(GetBigEndian(data, 2));
    auto length = static_cast<uint16_t>(GetBigEndian(data + 2, 2));
    // For example, available 10 with length 8 exceeds the 6 bytes after the header. The object
    // stays empty and *remaining keeps 10.
    if (length > available - MSG_PARAM_HEADER_SIZE) return nullptr;
    const uint8_t* value = data + MSG_PARAM_HEADER_SIZE;
    if (copy) {
        // Two zero bytes follow the copied value, so a text value ends in NUL.
        m_vecValueCopy.assign(length + 2u, 0);
        if (length > 0) std::memcpy(m_vecValueCopy.data(), value, length);
        m_pValue = m_vecValueCopy.data();
    } else {
        m_pValue = value;
    }
    m_wID = id;
    m_wValueLen = length;
    m_bParsed = true;
    left = available - MSG_PARAM_HEADER_SIZE - length;
    if (remaining) *remaining = left;
    // For example, available 10 with length 2 leaves 4 and points there. When exactly 0 is left,
    // the result is null though the parameter was read.
    return left > 0 ? value + length : nullptr;
}
