#include "core/net/http_decode.h"

#include <locale>

#include "core/utilities.h"

namespace {

constexpr int kGzipWindow = 15 + 16;  // zlib's window bits for gzip framing
constexpr int kZlibWindow = 15;
constexpr int kRawWindow = -15;
constexpr size_t kBlockSize = 16384;

struct EncodingKind {
    const char* name;
    bool deflate;
};
constexpr EncodingKind kEncodings[] = {
    {"gzip", false},
    {"x-gzip", false},
    {"deflate", true},
};

// A zlib header: compression method 8 and a check value that makes the first two bytes a
// multiple of 31.
bool LooksLikeZlibHeader(unsigned char first, unsigned char second) {
    return (first & 0x0F) == 8 && ((first << 8) | second) % 31 == 0;
}

}  // namespace

std::unique_ptr<CContentDecoder> CContentDecoder::ForEncoding(const std::string& contentEncoding) {
    std::string name =
        CUtilities::ToLower(CUtilities::trim(contentEncoding, std::locale::classic()));
    for (const auto& encoding : kEncodings) {
        if (name == encoding.name) {
            return std::unique_ptr<CContentDecoder>(new CContentDecoder(encoding.deflate));
        }
    }
    return nullptr;
}

CContentDecoder::CContentDecoder(bool deflate) : m_bDeflate(deflate) {}

CContentDecoder::~CContentDecoder() {
    if (m_bStarted) inflateEnd(&m_stream);
}

bool CContentDecoder::Start(const char* first, size_t size) {
    int window = kGzipWindow;
    if (m_bDeflate) {
        // "deflate" is sent with and without the zlib wrapper.
        window = LooksLikeZlibHeader(static_cast<unsigned char>(first[0]),
                                     static_cast<unsigned char>(size > 1 ? first[1] : 0))
                     ? kZlibWindow
                     : kRawWindow;
    }
    if (inflateInit2(&m_stream, window) != Z_OK) return false;
    m_bStarted = true;
    return true;
}

bool CContentDecoder::Feed(const char* data, size_t size, const Output& output) {
    if (size == 0) return true;
    m_nFed += size;
    if (m_bEnded) return false;
    if (!m_bStarted) {
        if (m_bDeflate && m_strPending.size() + size < 2) {
            m_strPending.append(data, size);
            return true;
        }
        std::string first = m_strPending;
        first.append(data, std::min<size_t>(size, 2));
        if (!Start(first.data(), first.size())) return false;
        if (!m_strPending.empty()) {
            std::string pending;
            pending.swap(m_strPending);
            if (!Inflate(pending.data(), pending.size(), output)) return false;
        }
    }
    return Inflate(data, size, output);
}

bool CContentDecoder::Inflate(const char* data, size_t size, const Output& output) {
    char block[kBlockSize];
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_stream.avail_in = static_cast<uInt>(size);
    for (;;) {
        m_stream.next_out = reinterpret_cast<Bytef*>(block);
        m_stream.avail_out = sizeof(block);
        int rc = inflate(&m_stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
        size_t produced = sizeof(block) - m_stream.avail_out;
        if (produced > 0 && !output(block, produced)) return false;
        if (rc == Z_STREAM_END) {
            m_bEnded = true;
            break;
        }
        // Room left in the block: all input is taken and nothing more is pending.
        if (m_stream.avail_out != 0) break;
    }
    // Bytes after the end of the stream are not part of a valid body.
    return !(m_bEnded && m_stream.avail_in > 0);
}
