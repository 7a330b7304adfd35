/*
 * Raises an audio thread to a fixed nice value. It first calls setpriority on the thread's kernel
 * id; when that is refused, it asks RealtimeKit over the system D-Bus. The GLib objects from that
 * exchange are held in unique_ptrs, so they are released on every return path.
 */
#include "platform/voicekit/src/thread_priority.h"

#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

namespace voicekit::detail {

namespace {

// PulseAudio's own figure for its threads without real-time priority.
constexpr int kHighPriorityNice = -11;
constexpr int kBusTimeoutMs = 1000;

constexpr char kRtkitName[] = "org.freedesktop.RealtimeKit1";
constexpr char kRtkitPath[] = "/org/freedesktop/RealtimeKit1";

// Adapts a GLib free function into a deleter type for unique_ptr.
template <typename T, void (*Free)(T*)>
struct GDeleter {
    void operator()(T* object) const { Free(object); }
};
void UnrefObject(GDBusConnection* connection) { g_object_unref(connection); }
using Connection = std::unique_ptr<GDBusConnection, GDeleter<GDBusConnection, UnrefObject>>;
using Error = std::unique_ptr<GError, GDeleter<GError, g_error_free>>;
using Reply = std::unique_ptr<GVariant, GDeleter<GVariant, g_variant_unref>>;

// raw is reset between calls because GLib requires a null error slot. Both errors are taken into
// Error only so they are freed. NO_AUTO_START means RealtimeKit is not started if it is not
// already running.
bool AskRealtimeKit(pid_t tid) {
    GError* raw = nullptr;
    Connection bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
    Error busError(raw);
    if (!bus) return false;
    raw = nullptr;
    Reply reply(g_dbus_connection_call_sync(
        bus.get(), kRtkitName, kRtkitPath, kRtkitName, "MakeThreadHighPriority",
        g_variant_new("(ti)", static_cast<guint64>(tid), static_cast<gint32>(kHighPriorityNice)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, &raw));
    Error callError(raw);
    return reply != nullptr;
}

}  // namespace

// The kernel thread id, as setpriority and RealtimeKit expect, obtained through the raw system
// call.
pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool RaiseAudioThreadPriority(pid_t tid) {
    // On Linux, setpriority with PRIO_PROCESS and a thread id changes that one thread. RealtimeKit
    // is asked only when that call fails.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kHighPriorityNice) == 0 || AskRealtimeKit(tid);
}

}  // namespace voicekit::detail
