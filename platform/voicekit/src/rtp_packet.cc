/*
 * Reads and writes the fixed RTP header. ParseRtp checks for version 2, skips the CSRC list and
 * any header extension, drops padding, and reports where the payload starts and how long it is;
 * each step is checked against the datagram length first. WriteRtpHeader writes a header with no
 * CSRCs, extension or padding.
 */
#include "platform/voicekit/src/rtp_packet.h"

namespace voicekit::detail {

bool ParseRtp(const uint8_t* data, size_t length, RtpHeader& out) {
    // Version 2 sits in the top two bits of the first byte.
    if (length < kRtpHeaderSize || (data[0] >> 6) != 2) return false;
    // The low four bits count CSRCs, 4 bytes each.
    size_t offset = kRtpHeaderSize + 4u * (data[0] & 0x0F);
    if (offset > length) return false;
    if (data[0] & 0x10) {  // header extension: 4 bytes, then its length in words
        if (offset + 4 > length) return false;
        offset += 4 + 4u * ReadU16(data + offset + 2);
        if (offset > length) return false;
    }
    size_t end = length;
    if (data[0] & 0x20) {  // padding: the last byte counts it
        size_t padding = data[length - 1];
        // A padding count of zero or one reaching into the header makes the packet invalid.
        if (padding == 0 || padding > end - offset) return false;
        end -= padding;
    }
    out.marker = (data[1] & 0x80) != 0;
    out.payloadType = data[1] & 0x7F;
    out.sequence = ReadU16(data + 2);
    out.timestamp = ReadU32(data + 4);
    out.ssrc = ReadU32(data + 8);
    out.payloadOffset = offset;
    out.payloadLength = end - offset;
    return true;
}

size_t WriteRtpHeader(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc) {
    // 0x80 is version 2 with no padding, extension or CSRCs.
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    WriteU16(out + 2, sequence);
    WriteU32(out + 4, timestamp);
    WriteU32(out + 8, ssrc);
    return kRtpHeaderSize;
}

}  // namespace voicekit::detail
