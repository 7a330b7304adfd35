/*
 * Reads and writes RTCP compound packets. ParseRtcp walks a received compound packet by its length
 * fields, checking the version and sizes. It copies the SSRC, the sender info and the first report
 * block of the leading SR or RR into an RtcpInfo. BuildRtcp writes one SR or RR with at most one
 * report block, then an SDES packet carrying only a CNAME.
 */
#include "platform/voicekit/src/rtcp.h"

#include <algorithm>
#include <cstring>

#include "platform/voicekit/src/rtp_packet.h"

namespace voicekit::detail {

namespace {

constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kReceiverReport = 201;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kCname = 1;
constexpr size_t kBlockSize = 24;
constexpr size_t kSenderInfoSize = 20;

void ReadBlock(const uint8_t* p, ReportBlock& block) {
    block.ssrc = ReadU32(p);
    block.fractionLost = p[4];
    // This is a signed 24-bit field: with bit 23 set, 0xFFFFFF becomes -1.
    int32_t lost = static_cast<int32_t>(p[5] << 16 | p[6] << 8 | p[7]);
    if (lost & 0x800000) lost -= 0x1000000;
    block.cumulativeLost = lost;
    block.highestSequence = ReadU32(p + 8);
    block.jitter = ReadU32(p + 12);
    block.lastSr = ReadU32(p + 16);
    block.delaySinceLastSr = ReadU32(p + 20);
}

void WriteBlock(uint8_t* p, const ReportBlock& block) {
    WriteU32(p, block.ssrc);
    p[4] = block.fractionLost;
    // Masking keeps the two's-complement low 24 bits, so -1 is written as FF FF FF.
    uint32_t lost = static_cast<uint32_t>(block.cumulativeLost) & 0xFFFFFF;
    p[5] = static_cast<uint8_t>(lost >> 16);
    p[6] = static_cast<uint8_t>(lost >> 8);
    p[7] = static_cast<uint8_t>(lost);
    WriteU32(p + 8, block.highestSequence);
    WriteU32(p + 12, block.jitter);
    WriteU32(p + 16, block.lastSr);
    WriteU32(p + 20, block.delaySinceLastSr);
}

}  // namespace

bool ParseRtcp(const uint8_t* data, size_t length, RtcpInfo& out) {
    size_t at = 0;
    bool first = true;
    while (at + 4 <= length) {
        const uint8_t* p = data + at;
        if ((p[0] >> 6) != 2) return false;
        // The length counts 32-bit words minus one: a value of 6 means 28 bytes.
        size_t size = 4u * (ReadU16(p + 2) + 1u);
        if (at + size > length) return false;
        uint8_t type = p[1];
        int count = p[0] & 0x1F;
        // A compound must start with an SR or RR; later packets of any type are only stepped over.
        if (first && type != kSenderReport && type != kReceiverReport) return false;
        if (type == kSenderReport || type == kReceiverReport) {
            size_t fixed = 8 + (type == kSenderReport ? kSenderInfoSize : 0);
            if (size < fixed + kBlockSize * static_cast<size_t>(count)) return false;
            // Only the first packet fills out; its has-flags are set here and never cleared.
            if (first) {
                out.ssrc = ReadU32(p + 4);
                if (type == kSenderReport) {
                    out.hasSender = true;
                    out.sender.ntp = static_cast<uint64_t>(ReadU32(p + 8)) << 32 | ReadU32(p + 12);
                    out.sender.rtpTimestamp = ReadU32(p + 16);
                    out.sender.packets = ReadU32(p + 20);
                    out.sender.octets = ReadU32(p + 24);
                }
                if (count > 0) {
                    out.hasBlock = true;
                    ReadBlock(p + fixed, out.block);
                }
            }
        }
        first = false;
        at += size;
    }
    // Leftover bytes, or no packet at all, give false, possibly after out was partly filled.
    return !first && at == length;
}

size_t BuildRtcp(uint8_t* out, size_t capacity, uint32_t ssrc, const SenderInfo* sender,
                 const ReportBlock* block, const std::string& cname) {
    // The CNAME length must fit in one byte, so longer names are cut to 255.
    size_t cnameLength = std::min<size_t>(cname.size(), 255);
    size_t reportSize = 8 + (sender ? kSenderInfoSize : 0) + (block ? kBlockSize : 0);
    size_t sdesBody = 4 + 2 + cnameLength + 1;  // SSRC, item header, text, end marker
    // A 10-character CNAME gives a 17-byte body, padded to 20, so sdesSize is 24.
    size_t sdesSize = 4 + (sdesBody + 3) / 4 * 4;
    if (reportSize + sdesSize > capacity) return 0;
    // Zeroing supplies the SDES end marker and the padding bytes.
    std::memset(out, 0, reportSize + sdesSize);

    // Version 2, with a report count of 1 only when a block is given.
    out[0] = static_cast<uint8_t>(0x80 | (block ? 1 : 0));
    out[1] = sender ? kSenderReport : kReceiverReport;
    WriteU16(out + 2, static_cast<uint16_t>(reportSize / 4 - 1));
    WriteU32(out + 4, ssrc);
    size_t at = 8;
    if (sender) {
        WriteU32(out + at, static_cast<uint32_t>(sender->ntp >> 32));
        WriteU32(out + at + 4, static_cast<uint32_t>(sender->ntp));
        WriteU32(out + at + 8, sender->rtpTimestamp);
        WriteU32(out + at + 12, sender->packets);
        WriteU32(out + at + 16, sender->octets);
        at += kSenderInfoSize;
    }
    if (block) WriteBlock(out + at, *block);

    uint8_t* sdes = out + reportSize;
    // Version 2, with one SDES chunk.
    sdes[0] = 0x81;
    sdes[1] = kSourceDescription;
    WriteU16(sdes + 2, static_cast<uint16_t>(sdesSize / 4 - 1));
    WriteU32(sdes + 4, ssrc);
    sdes[8] = kCname;
    sdes[9] = static_cast<uint8_t>(cnameLength);
    std::memcpy(sdes + 10, cname.data(), cnameLength);
    return reportSize + sdesSize;
}

}  // namespace voicekit::detail
