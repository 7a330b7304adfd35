// Drag data kept in memory, and the stream writers its file contents go through.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/webfw/cef_drag_data.h"

namespace {

// The deleter lets the unique_ptr call fclose when the writer is released.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

// Owns the FILE and passes stdio's results straight through. For example, Seek returns 0 on
// success and -1 on error.
class FileWriter : public CefStreamWriter {
public:
    explicit FileWriter(FILE* file) : m_file(file) {}
    size_t Write(const void* ptr, size_t size, size_t n) override { return fwrite(ptr, size, n, m_file.get()); }
    int Seek(int64 offset, int whence) override { return fseeko(m_file.get(), offset, whence); }
    int64 Tell() override { return ftello(m_file.get()); }
    int Flush() override { return fflush(m_file.get()); }
    bool MayBlock() override { return true; }

private:
    std::unique_ptr<FILE, FileCloser> m_file;
    IMPLEMENT_REFCOUNTING(FileWriter);
};

// Forwards each call to the client's write handler. It is built only with a non-null handler,
// since CreateForHandler returns null otherwise.
class HandlerWriter : public CefStreamWriter {
public:
    explicit HandlerWriter(CefRefPtr<CefWriteHandler> handler) : m_handler(handler) {}
    size_t Write(const void* ptr, size_t size, size_t n) override { return m_handler->Write(ptr, size, n); }
    int Seek(int64 offset, int whence) override { return m_handler->Seek(offset, whence); }
    int64 Tell() override { return m_handler->Tell(); }
    int Flush() override { return m_handler->Flush(); }
    bool MayBlock() override { return m_handler->MayBlock(); }

private:
    CefRefPtr<CefWriteHandler> m_handler;
    IMPLEMENT_REFCOUNTING(HandlerWriter);
};

class DragDataImpl : public CefDragData {
public:
    // The copy duplicates every field, including the file list, so changes to either object do not
    // reach the other.
    CefRefPtr<CefDragData> Clone() override {
        CefRefPtr<DragDataImpl> copy = new DragDataImpl();
        copy->m_data = m_data;
        return copy;
    }
    // Each kind of content is judged by non-empty fields, so a link set with an empty URL counts
    // as no link.
    bool IsLink() override { return !m_data.linkUrl.empty(); }
    bool IsFragment() override { return !m_data.fragmentText.empty() || !m_data.fragmentHtml.empty(); }
    // True for file contents with a name as well as for paths added with AddFile.
    bool IsFile() override { return !m_data.fileName.empty() || !m_data.files.empty(); }
    CefString GetLinkURL() override { return m_data.linkUrl; }
    CefString GetLinkTitle() override { return m_data.linkTitle; }
    CefString GetFragmentText() override { return m_data.fragmentText; }
    CefString GetFragmentHtml() override { return m_data.fragmentHtml; }
    CefString GetFileName() override { return m_data.fileName; }

    size_t GetFileContents(CefRefPtr<CefStreamWriter> writer) override {
        // With a null writer it returns the size the contents would take, so a caller can size a
        // buffer first. Otherwise it returns what Write reports, which may be fewer bytes than the
        // full size.
        if (!writer) return m_data.contents.size();
        if (m_data.contents.empty()) return 0;
        return writer->Write(m_data.contents.data(), 1, m_data.contents.size());
    }

    bool GetFileNames(std::vector<CefString>& names) override {
        // Appends to names without clearing them, and returns false when no paths were added.
        for (const std::string& file : m_data.files) names.emplace_back(file);
        return !m_data.files.empty();
    }

    void SetLinkURL(const CefString& url) override { m_data.linkUrl = url.ToString(); }
    void SetLinkTitle(const CefString& title) override { m_data.linkTitle = title.ToString(); }
    void SetFragmentText(const CefString& text) override { m_data.fragmentText = text.ToString(); }
    void SetFragmentHtml(const CefString& html) override { m_data.fragmentHtml = html.ToString(); }
    // Replaces both the name and the contents; the list of paths is left as it is.
    void SetFileContents(const CefString& fileName, const std::string& contents) override {
        m_data.fileName = fileName.ToString();
        m_data.contents = contents;
    }
    void ResetFileContents() override {
        m_data.fileName.clear();
        m_data.contents.clear();
    }
    // The second parameter is not used; only the path is kept.
    void AddFile(const CefString& path, const CefString&) override { m_data.files.push_back(path.ToString()); }

private:
    struct Data {
        std::string linkUrl;
        std::string linkTitle;
        std::string fragmentText;
        std::string fragmentHtml;
        std::string fileName;
        std::string contents;
        std::vector<std::string> files;
    };
    Data m_data;
    IMPLEMENT_REFCOUNTING(DragDataImpl);
};

}  // namespace

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForFile(const CefString& fileName) {
    // A link at the name is not followed: the file is written where its name says.
    int fd = open(fileName.ToString().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "wb");
    // When fdopen fails the descriptor is still open, so it is closed here. On success the FILE
    // owns it, and fclose releases both.
    if (!file) {
        close(fd);
        return nullptr;
    }
    return new FileWriter(file);
}

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForHandler(CefRefPtr<CefWriteHandler> handler) {
    return handler ? new HandlerWriter(handler) : nullptr;
}

CefRefPtr<CefDragData> CefDragData::Create() { return new DragDataImpl(); }
