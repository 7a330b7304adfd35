/*
 * Holds one logind inhibitor lock through an asynchronous D-Bus Inhibit call. Take starts the call
 * with a cancellable kept in m_pending, and OnAnswer stores the returned descriptor in m_fd; the
 * lock lasts while it is open. Release cancels a call still on its way and closes the descriptor,
 * and the destructor calls Release.
 */
#include "desktop/logind_inhibitor.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>

#include "core/constants.h"

namespace desktop {

void LogindInhibitor::Take(GDBusConnection* bus) {
    // At most one call or lock at a time; a null bus does nothing.
    if (m_fd >= 0 || m_pending || !bus) return;
    m_pending = g_cancellable_new();
    g_dbus_connection_call_with_unix_fd_list(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", m_what.c_str(), PRODUCT_NAME, m_why.c_str(), m_mode.c_str()), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, m_pending, OnAnswer, this);
}

void LogindInhibitor::Release() {
    if (m_pending) {
        // The answer still arrives, as cancelled, and must not find this object: it owns no
        // reference to it any more.
        g_cancellable_cancel(m_pending);
        g_object_unref(m_pending);
        m_pending = nullptr;
    }
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

// A cancelled answer returns before data is touched, since Release has dropped m_pending and the
// object may be gone. The reply's handle indexes the descriptor list and is checked against its
// length; g_unix_fd_list_get returns a duplicate, so the list can be freed. A failure is printed
// once per object.
void LogindInhibitor::OnAnswer(GObject* source, GAsyncResult* result, gpointer data) {
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // released meanwhile; `data` may be gone
    }
    auto* self = static_cast<LogindInhibitor*>(data);
    g_clear_object(&self->m_pending);
    if (reply) {
        gint32 handle = -1;
        g_variant_get(reply, "(h)", &handle);
        if (fds && handle >= 0 && handle < g_unix_fd_list_get_length(fds))
            self->m_fd = g_unix_fd_list_get(fds, handle, nullptr);
        g_variant_unref(reply);
    } else {
        if (!self->m_logged) printf("logind inhibitor \"%s\" not available: %s\n", self->m_what.c_str(), error->message);
        self->m_logged = true;
    }
    if (fds) g_object_unref(fds);
    if (error) g_error_free(error);
}

}  // namespace desktop
