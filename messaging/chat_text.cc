// The packed form of chat texts: UTF-8, zlib, the chat table added byte by byte, base64.
#include <zlib.h>

#include <array>
#include <cstring>

#include "core/utilities.h"
#include "core/wire_constants.h"
#include "messaging/zor_interface.h"
#include "messaging/zor_text.h"

namespace {

constexpr size_t kTableSize = 20;

// Parses ZOR_CHAT_TEXT_TABLE as 20 pairs of hex digits, high nibble first. Because kChatTable is
// constexpr, this runs at compile time, so HexDigitValue must be usable in a constant expression.
constexpr std::array<uint8_t, kTableSize> ChatTable() {
    std::array<uint8_t, kTableSize> table{};
    for (size_t i = 0; i < kTableSize; ++i) {
        const int high = CUtilities::HexDigitValue(ZOR_CHAT_TEXT_TABLE[2 * i]);
        const int low = CUtilities::HexDigitValue(ZOR_CHAT_TEXT_TABLE[2 * i + 1]);
        table[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return table;
}

// The string holds 40 hex digits plus its terminating zero. A table of any other length stops the
// build here.
static_assert(sizeof(ZOR_CHAT_TEXT_TABLE) == 2 * kTableSize + 1, "the chat table has 20 bytes");
constexpr std::array<uint8_t, kTableSize> kChatTable = ChatTable();

// Decompression buffers, tried in turn while zlib reports that the output does not fit.
constexpr uLongf kInflateSizes[] = {8192, 16384, 32768, 57344};

// With sign +1 this adds table byte i mod 20 to each byte, and with -1 it subtracts it, wrapping
// mod 256 so that -1 undoes +1. For example, 0xF0 plus a table byte of 0x20 gives 0x10, and
// subtracting 0x20 from 0x10 gives 0xF0 again.
void Scramble(uint8_t* bytes, size_t length, int sign) {
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] + sign * kChatTable[i % kTableSize]);
    }
}

}  // namespace

bool CZORInterface::EncodeChattingText(std::vector<uint8_t>& out, const std::wstring& text) {
    std::string utf8;
    if (!zor_text::ToUtf8(text, utf8)) return false;
    // compressBound is zlib's worst-case output size; compress2 then lowers packedLength to the
    // bytes actually written.
    uLongf packedLength = compressBound(static_cast<uLong>(utf8.size()));
    std::vector<uint8_t> packed(packedLength);
    if (compress2(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(utf8.data()),
                  static_cast<uLong>(utf8.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return false;
    }
    Scramble(packed.data(), packedLength, +1);
    // Base64 needs 4 * ceil(n / 3) characters. Adding 8 to the rounded-down figure covers the last
    // partial group and any terminator. For n = 10, 16 characters are needed and 20 are given.
    const size_t base64Size = (packedLength / 3) * 4 + 8;
    if (base64Size > static_cast<size_t>(INT32_MAX)) return false;
    std::vector<char> base64(base64Size);
    int length = CUtilities::Base64Encode(base64.data(), static_cast<int>(base64Size),
                                          packed.data(), static_cast<int>(packedLength));
    // The decoder takes a 16-bit length, so longer encodings are refused here.
    if (length <= 0 || length > 0xFFFF) return false;
    out.assign(base64.begin(), base64.begin() + length);
    return true;
}

bool CZORInterface::DecodeChattingText(std::wstring& out, const uint8_t* data, uint16_t length) {
    if (data == nullptr) return false;
    // An empty body succeeds and leaves out unchanged.
    if (length == 0) return true;
    // Decoded base64 is at most three quarters of its input, plus 4 bytes of slack. A length of 8
    // gives a 10-byte buffer.
    std::vector<char> packed(length * 3u / 4u + 4u);
    int packedLength =
        CUtilities::Base64Decode(packed.data(), static_cast<int>(packed.size()), data, length);
    if (packedLength <= 0) return false;
    auto* bytes = reinterpret_cast<uint8_t*>(packed.data());
    Scramble(bytes, static_cast<size_t>(packedLength), -1);
    // Each Z_BUF_ERROR moves on to the next larger buffer, so text that inflates to more than
    // 57344 bytes fails.
    for (uLongf size : kInflateSizes) {
        std::vector<char> plain(size);
        uLongf plainLength = size;
        int rc = uncompress(reinterpret_cast<Bytef*>(plain.data()), &plainLength, bytes,
                            static_cast<uLong>(packedLength));
        if (rc == Z_OK) {
            std::wstring text;
            // The text ends at its first zero byte, and it is appended to out rather than
            // replacing it.
            if (!zor_text::FromUtf8(plain.data(), strnlen(plain.data(), plainLength), text)) {
                return false;
            }
            out += text;
            return true;
        }
        if (rc != Z_BUF_ERROR) return false;
    }
    return false;
}
