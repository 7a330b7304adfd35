/*
 * Provides stream readers over a file or over an in-memory copy of data, and a resource handler
 * that serves one such stream as a response body. FileReader forwards each call to the stdio
 * functions on a file it owns and closes; DataReader copies the bytes at creation and keeps its
 * own position. The handler continues the request at once, reports its fixed status, text, MIME
 * type and headers with an unknown length, and then copies bytes from the stream until a read
 * yields none.
 */
#include "platform/webfw/cef_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
    // Runs when the owning reader is destroyed, closing its file.
    void operator()(FILE* file) const { fclose(file); }
};

class FileReader : public CefStreamReader {
public:
    explicit FileReader(FILE* file) : m_file(file) {}
    size_t Read(void* ptr, size_t size, size_t n) override { return fread(ptr, size, n, m_file.get()); }
    // Returns 0 on success and -1 on failure, as fseeko does.
    int Seek(int64 offset, int whence) override { return fseeko(m_file.get(), offset, whence); }
    int64 Tell() override { return ftello(m_file.get()); }
    int Eof() override { return feof(m_file.get()); }
    bool MayBlock() override { return true; }

private:
    std::unique_ptr<FILE, FileCloser> m_file;
    IMPLEMENT_REFCOUNTING(FileReader);
};

class DataReader : public CefStreamReader {
public:
    DataReader(const void* data, size_t size) {
        auto* bytes = static_cast<const unsigned char*>(data);
        // A null data pointer gives an empty reader whatever size is passed.
        if (bytes) m_data.assign(bytes, bytes + size);
    }
    size_t Read(void* ptr, size_t size, size_t n) override {
        // A zero item size reads nothing and avoids dividing by zero below.
        if (size == 0) return 0;
        // Only whole items are copied, e.g. with 10 bytes left and size 4, two items (8 bytes) are
        // read and 2 bytes remain.
        size_t items = std::min(n, (m_data.size() - m_nPos) / size);
        memcpy(ptr, m_data.data() + m_nPos, items * size);
        m_nPos += items * size;
        return items;
    }
    int Seek(int64 offset, int whence) override {
        // Any whence other than SEEK_CUR or SEEK_END counts from the start.
        int64 base = whence == SEEK_CUR ? static_cast<int64>(m_nPos)
                     : whence == SEEK_END ? static_cast<int64>(m_data.size()) : 0;
        int64 target = base + offset;
        // Targets before the start or past the end fail and leave the position unchanged; seeking
        // exactly to the end is allowed.
        if (target < 0 || target > static_cast<int64>(m_data.size())) return -1;
        m_nPos = static_cast<size_t>(target);
        return 0;
    }
    int64 Tell() override { return static_cast<int64>(m_nPos); }
    // Reports end as soon as the position reaches the end, before any read past it.
    int Eof() override { return m_nPos >= m_data.size(); }
    bool MayBlock() override { return false; }

private:
    std::vector<unsigned char> m_data;
    size_t m_nPos = 0;
    IMPLEMENT_REFCOUNTING(DataReader);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& fileName) {
    FILE* file = fopen(fileName.ToString().c_str(), "rb");
    // A file that cannot be opened gives a null reader.
    if (!file) return nullptr;
    return new FileReader(file);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(const void* data, size_t size) {
    return new DataReader(data, size);
}

CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mimeType,
                                                   CefRefPtr<CefStreamReader> stream)
    : CefStreamResourceHandler(200, "OK", mimeType, {}, stream) {}

CefStreamResourceHandler::CefStreamResourceHandler(int statusCode, const CefString& statusText,
                                                   const CefString& mimeType,
                                                   CefResponse::HeaderMap headers,
                                                   CefRefPtr<CefStreamReader> stream)
    : m_nStatus(statusCode),
      m_statusText(statusText),
      m_mimeType(mimeType),
      m_headers(std::move(headers)),
      m_stream(stream) {}

bool CefStreamResourceHandler::ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) {
    // The response is ready at once, so the request continues immediately.
    callback->Continue();
    return true;
}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                                  int64& responseLength, CefString&) {
    response->SetStatus(m_nStatus);
    response->SetStatusText(m_statusText);
    response->SetMimeType(m_mimeType);
    response->SetHeaderMap(m_headers);
    // -1 leaves the length unknown, so the body is read until ReadResponse returns false.
    responseLength = -1;
}

bool CefStreamResourceHandler::ReadResponse(void* dataOut, int bytesToRead, int& bytesRead,
                                            CefRefPtr<CefCallback>) {
    bytesRead = 0;
    // A missing stream or a request of zero or fewer bytes ends the response.
    if (!m_stream || bytesToRead <= 0) return false;
    // Reads one-byte items, so the item count is a byte count, e.g. 5 bytes left with a request of
    // 4096 gives 5.
    bytesRead = static_cast<int>(m_stream->Read(dataOut, 1, static_cast<size_t>(bytesToRead)));
    // A read of zero bytes ends the response.
    return bytesRead > 0;
}
