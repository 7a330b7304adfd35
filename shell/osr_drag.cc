/*
 * Turns a page-started drag into bytes or a file on disk. Each reads the contents through
 * CefDragData::GetFileContents, first with no writer to learn the size, then with a writer to copy
 * them.
 */
#include "shell/osr_drag.h"

#include <unistd.h>

#include "shell/growable_write_handler.h"

std::string DraggedFileExtension(const std::string& fileName) {
    // Example: "a.tar.gz" gives "gz", and "README" gives "README".
    size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(dot + 1);
}

std::vector<uint8_t> DraggedFileBytes(CefRefPtr<CefDragData> dragData) {
    if (!dragData) return {};
    const size_t size = dragData->GetFileContents(nullptr);
    if (size == 0) return {};
    CefRefPtr<GrowableWriteHandler> handler = new GrowableWriteHandler(size);
    dragData->GetFileContents(CefStreamWriter::CreateForHandler(handler.get()));
    return handler->Bytes();
}

std::string PromisedFilePath(const std::string& folder, const std::string& fileName) {
    // A NUL inside the name would cut the path short wherever it is used as a C string.
    if (folder.empty() || fileName.find('\0') != std::string::npos) return std::string();
    size_t slash = fileName.rfind('/');
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::string();
    // Example: folder "/tmp" and name "dir/x.txt" give "/tmp/x.txt"; a trailing slash on the
    // folder is not doubled.
    return (folder.back() == '/' ? folder : folder + "/") + name;
}

std::string WritePromisedFile(const std::string& folder, CefRefPtr<CefDragData> dragData) {
    if (!dragData) return std::string();
    const size_t expected = dragData->GetFileContents(nullptr);
    if (expected == 0) return std::string();
    std::string path = PromisedFilePath(folder, dragData->GetFileName().ToString());
    if (path.empty()) return std::string();
    CefRefPtr<CefStreamWriter> writer = CefStreamWriter::CreateForFile(path);
    if (!writer) return std::string();
    const size_t written = dragData->GetFileContents(writer);
    writer->Flush();
    writer = nullptr;
    // A short write leaves a partial file, so it is removed and no path is returned.
    if (written != expected) {
        unlink(path.c_str());
        return std::string();
    }
    return path;
}
