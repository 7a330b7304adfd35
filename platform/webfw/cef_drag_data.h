#pragma once
// webfw (this program's layer over WebKitGTK): the data of a drag (a link, text, files, the
// contents of one dragged file) and the stream writers its file contents are written through.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_string.h"
#include "platform/webfw/cef_types.h"

// Where a stream writer's bytes go.
class CefWriteHandler : public CefBaseRefCounted {
public:
    // Writes n items of size bytes; returns the count of items written.
    virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
    // whence: SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
    virtual int Seek(int64 offset, int whence) = 0;
    virtual int64 Tell() = 0;
    virtual int Flush() = 0;
    virtual bool MayBlock() = 0;
};

class CefStreamWriter : public CefBaseRefCounted {
public:
    // A new file (replacing one of that name); none when it cannot be created.
    static CefRefPtr<CefStreamWriter> CreateForFile(const CefString& fileName);
    static CefRefPtr<CefStreamWriter> CreateForHandler(CefRefPtr<CefWriteHandler> handler);

    virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
    virtual int Seek(int64 offset, int whence) = 0;
    virtual int64 Tell() = 0;
    virtual int Flush() = 0;
    virtual bool MayBlock() = 0;
};

class CefDragData : public CefBaseRefCounted {
public:
    static CefRefPtr<CefDragData> Create();

    virtual CefRefPtr<CefDragData> Clone() = 0;
    virtual bool IsLink() = 0;
    virtual bool IsFragment() = 0;
    virtual bool IsFile() = 0;
    virtual CefString GetLinkURL() = 0;
    virtual CefString GetLinkTitle() = 0;
    virtual CefString GetFragmentText() = 0;
    virtual CefString GetFragmentHtml() = 0;
    // The name of the file whose contents are dragged.
    virtual CefString GetFileName() = 0;
    // Writes the dragged file's contents to the writer and returns their size; without a
    // writer only the size.
    virtual size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) = 0;
    virtual bool GetFileNames(std::vector<CefString>& names) = 0;

    virtual void SetLinkURL(const CefString& url) = 0;
    virtual void SetLinkTitle(const CefString& title) = 0;
    virtual void SetFragmentText(const CefString& text) = 0;
    virtual void SetFragmentHtml(const CefString& html) = 0;
    // The contents of one dragged file, kept in memory.
    virtual void SetFileContents(const CefString& fileName, const std::string& contents) = 0;
    virtual void ResetFileContents() = 0;
    virtual void AddFile(const CefString& path, const CefString& displayName) = 0;
};
