#pragma once
// Streaming decoder of response bodies sent with a Content-Encoding that the client offers
// (gzip and deflate): the body is inflated as it arrives, one zlib stream per response, so the
// caller can bound the decoded size without ever holding more than it allows.
#include <zlib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class CContentDecoder {
public:
    // Receives each decoded block; false stops the decoding (the body is refused).
    using Output = std::function<bool(const char* data, size_t size)>;

    // A decoder for the encoding; null for an encoding the client does not offer (the body then
    // stays as it is).
    static std::unique_ptr<CContentDecoder> ForEncoding(const std::string& contentEncoding);
    ~CContentDecoder();
    CContentDecoder(const CContentDecoder&) = delete;
    CContentDecoder& operator=(const CContentDecoder&) = delete;

    // Decodes the next bytes of the body; false when they are not valid in the encoding, when
    // bytes follow the end of the stream, or when the output refused a block.
    bool Feed(const char* data, size_t size, const Output& output);
    // The stream ended properly, or no byte was fed at all.
    bool IsComplete() const { return m_bEnded || m_nFed == 0; }

private:
    explicit CContentDecoder(bool deflate);
    bool Start(const char* first, size_t size);
    bool Inflate(const char* data, size_t size, const Output& output);

    const bool m_bDeflate;  // "deflate": with or without the zlib wrapper, told by its first bytes
    z_stream m_stream{};
    bool m_bStarted = false;
    bool m_bEnded = false;
    size_t m_nFed = 0;
    std::string m_strPending;  // first byte of a deflate body until the wrapper can be told
};
