#include "core/net/http_decode.h"

#include <zlib.h>

#include <locale>
#include <memory>

#include "core/utilities.h"

namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib's window bits for gzip framing
constexpr int kZlibWindow = 15;
constexpr int kRawWindow = -15;

struct EncodingWindow {
    const char* name;
    int windowBits;
};
constexpr EncodingWindow kEncodings[] = {
    {"gzip", kGzipWindow},
    {"x-gzip", kGzipWindow},
    {"deflate", kZlibWindow},
};

bool Inflate(int windowBits, const char* data, size_t size, std::string& out) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) return false;
    std::unique_ptr<z_stream, decltype(&inflateEnd)> end(&stream, &inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    out.clear();
    char block[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof(block);
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(block, sizeof(block) - stream.avail_out);
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;  // input ended early
    }
    return rc == Z_STREAM_END;
}

}  // namespace

ContentDecodeResult DecodeContent(const std::string& contentEncoding, const char* data, size_t size,
                                  std::string& out) {
    if (data == nullptr || size == 0 || size > UINT32_MAX) return ContentDecodeResult::Unchanged;
    std::string name =
        CUtilities::ToLower(CUtilities::trim(contentEncoding, std::locale::classic()));
    for (const auto& encoding : kEncodings) {
        if (name != encoding.name) continue;
        if (Inflate(encoding.windowBits, data, size, out)) return ContentDecodeResult::Decoded;
        // "deflate" is sent with and without the zlib wrapper.
        if (encoding.windowBits == kZlibWindow && Inflate(kRawWindow, data, size, out)) {
            return ContentDecodeResult::Decoded;
        }
        return ContentDecodeResult::Failed;
    }
    return ContentDecodeResult::Unchanged;
}
