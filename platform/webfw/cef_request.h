/*
 * Holds the records for a web request and its response. A request keeps its address, its method,
 * its headers in a multimap and an optional body. The body is a CefPostData: a list of shared
 * CefPostDataElement pointers, each of which is empty, a file name or a byte copy. A response
 * keeps its status, status text, MIME type, headers and an error code. Every type is
 * reference-counted and made through its static Create.
 */
#pragma once
// webfw (this program's layer over WebKitGTK): a web request (address, method, headers, body) and
// a response record (status, MIME type, headers). Plain value objects, not thread-safe.
#include <map>
#include <vector>

#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_string.h"
#include "platform/webfw/cef_types.h"

// One piece of a request body; GetType tells whether m_file, m_bytes or neither carries its
// content.
class CefPostDataElement : public CefBaseRefCounted {
public:
    static CefRefPtr<CefPostDataElement> Create();
    void SetToEmpty();
    void SetToFile(const CefString& fileName);
    void SetToBytes(size_t size, const void* bytes);
    cef_postdataelement_type_t GetType() const { return m_type; }
    CefString GetFile() const { return m_file; }
    size_t GetBytesCount() const { return m_bytes.size(); }
    // Copies up to size bytes; returns the count copied.
    size_t GetBytes(size_t size, void* bytes) const;

private:
    // A new element reports PDE_TYPE_EMPTY until one of the SetTo methods is called.
    cef_postdataelement_type_t m_type = PDE_TYPE_EMPTY;
    CefString m_file;
    std::vector<unsigned char> m_bytes;
    IMPLEMENT_REFCOUNTING(CefPostDataElement);
};

class CefPostData : public CefBaseRefCounted {
public:
    using ElementVector = std::vector<CefRefPtr<CefPostDataElement>>;
    static CefRefPtr<CefPostData> Create();
    size_t GetElementCount() const { return m_elements.size(); }
    // Replaces the contents of elements with copies of the pointers, so the caller and this body
    // share the same element objects.
    void GetElements(ElementVector& elements) const { elements = m_elements; }
    bool AddElement(CefRefPtr<CefPostDataElement> element);
    void RemoveElements() { m_elements.clear(); }

private:
    ElementVector m_elements;
    IMPLEMENT_REFCOUNTING(CefPostData);
};

class CefRequest : public CefBaseRefCounted {
public:
    using HeaderMap = std::multimap<CefString, CefString>;
    static CefRefPtr<CefRequest> Create();

    CefString GetURL() const { return m_url; }
    void SetURL(const CefString& url) { m_url = url; }
    CefString GetMethod() const { return m_method; }
    void SetMethod(const CefString& method) { m_method = method; }
    // Overwrites whatever headers held before with a copy of this request's headers.
    void GetHeaderMap(HeaderMap& headers) const { headers = m_headers; }
    void SetHeaderMap(const HeaderMap& headers) { m_headers = headers; }
    CefRefPtr<CefPostData> GetPostData() const { return m_postData; }
    void SetPostData(CefRefPtr<CefPostData> postData) { m_postData = postData; }
    void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
             const HeaderMap& headers);
    cef_transition_type_t GetTransitionType() const { return m_transition; }
    void SetTransitionType(cef_transition_type_t type) { m_transition = type; }
    // A number unique to this request within the process.
    uint64_t GetIdentifier() const { return m_identifier; }

private:
    // With the constructor private, requests come only from Create.
    CefRequest();

    CefString m_url;
    // A request that is never given a method reports "GET".
    CefString m_method = "GET";
    HeaderMap m_headers;
    CefRefPtr<CefPostData> m_postData;
    // TT_EXPLICIT is source 1 in the low byte with no qualifier bits set.
    cef_transition_type_t m_transition = TT_EXPLICIT;
    uint64_t m_identifier;
    IMPLEMENT_REFCOUNTING(CefRequest);
};

class CefResponse : public CefBaseRefCounted {
public:
    using HeaderMap = std::multimap<CefString, CefString>;
    static CefRefPtr<CefResponse> Create();

    int GetStatus() const { return m_status; }
    void SetStatus(int status) { m_status = status; }
    CefString GetStatusText() const { return m_statusText; }
    void SetStatusText(const CefString& text) { m_statusText = text; }
    CefString GetMimeType() const { return m_mimeType; }
    void SetMimeType(const CefString& mimeType) { m_mimeType = mimeType; }
    CefString GetHeader(const CefString& name) const;
    void GetHeaderMap(HeaderMap& headers) const { headers = m_headers; }
    void SetHeaderMap(const HeaderMap& headers) { m_headers = headers; }
    // A failure in place of a response (a cef_errorcode_t); ERR_NONE when there is a response.
    cef_errorcode_t GetError() const { return m_error; }
    void SetError(cef_errorcode_t error) { m_error = error; }

private:
    // Reads 0 until SetStatus is called.
    int m_status = 0;
    CefString m_statusText;
    CefString m_mimeType;
    HeaderMap m_headers;
    cef_errorcode_t m_error = ERR_NONE;
    IMPLEMENT_REFCOUNTING(CefResponse);
};
