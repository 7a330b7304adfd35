#pragma once
// CMsgParam: one type-length-value parameter of a ZOR message, either built for sending (only its
// encoded bytes are kept) or read from a received body (identifier, length and value).
// Wire form: identifier (2 bytes), value length (2 bytes), value; all big-endian. The two bytes
// 0xFF 0xFF end a SIP-framed body and are never an identifier.
#include <cstdint>
#include <vector>

inline constexpr uint16_t MSG_PARAM_END_MARKER = 0xFFFF;
inline constexpr int MSG_PARAM_HEADER_SIZE = 4;
// The encoded length is counted in 16 bits, header included.
inline constexpr int MSG_PARAM_MAX_VALUE = 0xFFFF - MSG_PARAM_HEADER_SIZE;

class CMsgParam {
public:
    CMsgParam() = default;
    CMsgParam(const CMsgParam&) = delete;
    CMsgParam& operator=(const CMsgParam&) = delete;

    // Encodes one parameter. False for a null value (also for length 0), a value longer than
    // MSG_PARAM_MAX_VALUE, or when the object already holds a parameter.
    bool Build(uint16_t id, uint16_t length, const void* value);
    // Encodes the end marker; false when the object already holds a parameter.
    bool BuildEnd();
    // Reads one parameter from `available` bytes. *remaining is set to the bytes left behind it
    // (to `available` when nothing was read). Returns the next parameter's position, or null when
    // nothing follows, at an end marker, or when the parameter does not fit (then the object
    // stays empty). Without `copy` the value points into `data`, which must outlive the object.
    const uint8_t* Parse(const uint8_t* data, int available, int* remaining, bool copy);

    uint16_t ID() const { return m_wID; }
    uint16_t ValueLength() const { return m_wValueLen; }
    // Value of a read parameter (two zero bytes follow an owned copy); null for a built one.
    const uint8_t* Value() const { return m_pValue; }
    const std::vector<uint8_t>& Encoded() const { return m_vecEncoded; }
    bool IsParsed() const { return m_bParsed; }
    bool IsEncoded() const { return m_bEncoded; }

private:
    uint16_t m_wID = 0;
    uint16_t m_wValueLen = 0;
    const uint8_t* m_pValue = nullptr;
    std::vector<uint8_t> m_vecValueCopy;
    std::vector<uint8_t> m_vecEncoded;
    bool m_bParsed = false;
    bool m_bEncoded = false;
};
