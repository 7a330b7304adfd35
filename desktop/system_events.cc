/*
 * Keeps one process-wide callback in an atomic slot and turns each reported UTF-8 JSON text into
 * wide text before handing it over; clearing the slot also cancels both file panels.
 */
#include "desktop/system_events.h"

#include <glib.h>

#include <atomic>

#include "core/utilities.h"
#include "desktop/file_panels.h"

namespace {

std::atomic<SystemEventCallback> g_systemEventCallback{nullptr};

}  // namespace

void SetSystemEventCallback(SystemEventCallback fn) {
    g_systemEventCallback = fn;
    if (fn == nullptr) {
        // Nobody hears the result any more: the open panels close without a report.
        CancelSelectFile();
        CancelSavePath();
    }
}

SystemEventCallback GetSystemEventCallback() {
    return g_systemEventCallback;
}

void ReportSystemEvent(int kind, const std::string& json) {
    // The slot is read once, so the pointer that is checked is the same one that is called.
    SystemEventCallback callback = g_systemEventCallback;
    if (!callback) return;
    std::wstring text;
    if (g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr)) {
        text = CUtilities::Utf8ToWide(json);
    } else {
        // The repaired copy is newly allocated and is freed once it has been converted.
        gchar* valid = g_utf8_make_valid(json.data(), static_cast<gssize>(json.size()));
        text = CUtilities::Utf8ToWide(valid);
        g_free(valid);
    }
    callback(kind, text);
}
