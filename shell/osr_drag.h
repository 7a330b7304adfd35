#pragma once
// What a drag that an off-screen page starts carries to other programs: the bytes of the dragged
// file's contents, and the promised file written into the folder where the user drops it. The
// file's name comes from the page: only its last path element is used, "." and ".." are refused,
// and a link already at that name is not followed, so nothing is written outside the folder.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/webfw/cef_drag_data.h"

// The text after the name's last "." (the whole name when it has none): what its MIME type is
// looked up by.
std::string DraggedFileExtension(const std::string& fileName);
// The dragged file's contents, read through a stream writer into a growable memory sink.
std::vector<uint8_t> DraggedFileBytes(CefRefPtr<CefDragData> dragData);
// folder + "/" + the name's last path element; empty when that element is empty, "." or "..".
std::string PromisedFilePath(const std::string& folder, const std::string& fileName);
// Writes the dragged file's contents into the folder; the path written, or empty when there are no
// contents, the name is refused, the file cannot be made or is written short (then it is removed).
std::string WritePromisedFile(const std::string& folder, CefRefPtr<CefDragData> dragData);
