#pragma once
// webfw (this program's layer over WebKitGTK): byte streams to read from, and a resource handler
// that answers a request with a stream.
#include <cstdio>

#include "platform/webfw/cef_resource_handler.h"

class CefStreamReader : public CefBaseRefCounted {
public:
    // None when the file cannot be opened.
    static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);
    // The bytes are copied.
    static CefRefPtr<CefStreamReader> CreateForData(const void* data, size_t size);

    // Reads up to n items of size bytes; returns the count of items read.
    virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
    // whence: SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
    virtual int Seek(int64 offset, int whence) = 0;
    virtual int64 Tell() = 0;
    virtual int Eof() = 0;
    virtual bool MayBlock() = 0;
};

class CefStreamResourceHandler : public CefResourceHandler {
public:
    CefStreamResourceHandler(const CefString& mimeType, CefRefPtr<CefStreamReader> stream);
    CefStreamResourceHandler(int statusCode, const CefString& statusText, const CefString& mimeType,
                             CefResponse::HeaderMap headers, CefRefPtr<CefStreamReader> stream);

    bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& responseLength,
                            CefString& redirectUrl) override;
    bool ReadResponse(void* dataOut, int bytesToRead, int& bytesRead,
                      CefRefPtr<CefCallback> callback) override;
    void Cancel() override {}

private:
    int m_nStatus;
    CefString m_statusText;
    CefString m_mimeType;
    CefResponse::HeaderMap m_headers;
    CefRefPtr<CefStreamReader> m_stream;
    IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};
