#pragma once
// Private to the desktop folder: logind inhibitor locks, taken asynchronously on the UI thread.
// A lock is held while its descriptor is open; closing it releases the lock.
#include <gio/gio.h>

#include <string>

namespace desktop {

class LogindInhibitor {
public:
    LogindInhibitor(const char* what, const char* why, const char* mode) : m_what(what), m_why(why), m_mode(mode) {}
    ~LogindInhibitor() { Release(); }
    LogindInhibitor(const LogindInhibitor&) = delete;
    LogindInhibitor& operator=(const LogindInhibitor&) = delete;

    // Asks logind for the lock unless it is held or asked for. A failure is logged once.
    void Take(GDBusConnection* bus);
    // Closes the lock, or drops it when the answer still comes.
    void Release();
    bool Held() const { return m_fd >= 0; }

private:
    static void OnAnswer(GObject* source, GAsyncResult* result, gpointer self);

    std::string m_what, m_why, m_mode;
    int m_fd = -1;
    GCancellable* m_pending = nullptr;
    bool m_logged = false;
};

}  // namespace desktop
