#pragma once
// Test fixtures for the D-Bus monitors: a private bus daemon that stands for both the system and
// the session bus of this process, and python3-dbusmock services on it (logind, NetworkManager,
// a screen saver). Processes are stopped by their ids, folders removed.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_support.h"
#include "tests/desktop/glib_workers_end.h"

extern char** environ;

namespace zor_test {

// What a bus daemon or a mock service starting on a busy machine is given.
constexpr std::chrono::seconds kBusStartLimit{30};

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A bus daemon on a socket in a temporary folder; DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS point at it while it lives. Start it before the process first uses a bus.
class PrivateBus {
public:
    PrivateBus()
        : m_address("unix:path=" + m_dir / "bus"),
          m_daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address}),
          m_system("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str()),
          m_session("DBUS_SESSION_BUS_ADDRESS", m_address.c_str()) {
        // The socket file appears before the daemon accepts: it is ready once a connection succeeds.
        if (m_daemon.Started()) WaitFor([this] { return (m_connection = Connect()) != nullptr; }, kBusStartLimit);
    }
    ~PrivateBus() {
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }
    bool Ready() const { return m_connection != nullptr; }
    // The test's own connection: it owns no service name, so its signals are forgeries.
    GDBusConnection* Connection() const { return m_connection; }

    // A method call from the test's connection; null (with the error text) on failure.
    GVariant* Call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                   std::string* errorText = nullptr) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_connection, name, path, interface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            if (errorText) *errorText = error->message;
            g_error_free(error);
        }
        return reply;
    }

    bool HasOwner(const char* name) {
        GVariant* reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", name));
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

private:
    GDBusConnection* Connect() const {
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) g_error_free(error);
        return connection;
    }

    TempDir m_dir;
    std::string m_address;
    ChildProcess m_daemon;
    ScopedEnv m_system, m_session;
    GDBusConnection* m_connection = nullptr;
};

// A python3-dbusmock service on the private bus; waits until it owns its name.
class DbusMock {
public:
    DbusMock(PrivateBus& bus, const char* name, std::vector<std::string> args) : m_bus(bus), m_name(name), m_process([&] {
        args.insert(args.begin(), {"/usr/bin/python3", "-m", "dbusmock"});
        return args;
    }()) {
        m_ready = m_process.Started() && WaitFor([&] { return m_bus.HasOwner(m_name.c_str()); }, kBusStartLimit);
    }
    bool Ready() const { return m_ready; }

private:
    PrivateBus& m_bus;
    std::string m_name;
    ChildProcess m_process;
    bool m_ready = false;
};

}  // namespace zor_test
