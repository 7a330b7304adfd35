#pragma once
// Decoding of response bodies sent with a Content-Encoding that the client offers (gzip and
// deflate).
#include <cstddef>
#include <string>

enum class ContentDecodeResult {
    Unchanged,  // no encoding the client offers: the body stays as it is
    Decoded,    // `out` holds the decoded body
    Failed,     // the body is not valid in its encoding
};

ContentDecodeResult DecodeContent(const std::string& contentEncoding, const char* data, size_t size,
                                  std::string& out);
