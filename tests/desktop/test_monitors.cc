// The D-Bus and netlink monitors against python3-dbusmock services (logind, NetworkManager, a
// screen saver) on a private bus, and the kernel's rtnetlink in a network namespace of the test's
// own: sleep and wake, the inhibitor locks, network changes with the Wi-Fi name, the screen
// saver, and signals forged by a sender that does not own the service's name.
#include <glib.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cstring>
#include <memory>

#include "desktop/system_events.h"
#include "desktop/system_monitors.h"
#include "tests/desktop/dbus_mock.h"
#include "tests/desktop/main_loop.h"
#include "tests/desktop/net_namespace.h"

namespace {

using namespace zor_test;

// Every event that reaches the callback, as its kind and JSON text, in the order of arrival;
// Monitors::SetUp clears it before each test.
std::vector<std::pair<int, std::wstring>> g_events;

void Record(int kind, const std::wstring& json) {
    g_events.emplace_back(kind, json);
}


// The private bus for the whole program (the process keeps its first bus connections), and a
// network namespace of its own where the loopback interface can go up and down.
PrivateBus* g_bus = nullptr;
// True only when the process got a network namespace of its own; the Network tests skip themselves
// otherwise.
bool g_ownNetwork = false;

// Runs once before every test in the program, so the namespace and the bus exist before any
// monitor opens a socket or a bus connection.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // A new network namespace holds only a loopback interface, so the tests can take it down
        // and up without touching the host's network.
        g_ownNetwork = unshare(CLONE_NEWNET) == 0;
        g_bus = new PrivateBus;
    }
    void TearDown() override { delete g_bus; }
};
// Registered during static initialisation so gtest runs it before the first test; gtest owns the
// environment object.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A call to a mock's own control interface.
void MockCall(const char* name, const char* path, const char* method, GVariant* args) {
    std::string error;
    // The reply is null on failure, and then the error text explains why.
    GVariant* reply = g_bus->Call(name, path, "org.freedesktop.DBus.Mock", method, args, &error);
    ASSERT_NE(reply, nullptr) << method << ": " << error;
    g_variant_unref(reply);
}

// Wraps one boolean as an "av" array, the argument shape the mock's EmitSignal takes next to the
// signature "b"; the floating result is consumed by the "@av" of the enclosing g_variant_new.
GVariant* OneBool(bool value) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&builder, "v", g_variant_new_boolean(value));
    return g_variant_builder_end(&builder);
}

// Each test starts with no recorded events and Record installed, and TearDown removes the callback
// so later code does not write into g_events.
class Monitors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_bus->Ready());
        g_events.clear();
        SetSystemEventCallback(Record);
    }
    void TearDown() override { SetSystemEventCallback(nullptr); }
};

// Defined before Power, so under gtest's default order it runs while no logind mock owns the name
// on the bus.
class PowerWithoutLogind : public Monitors {};

TEST_F(PowerWithoutLogind, ReportsNothingAndSaysSoOnce) {
    // Stdout is captured so the messages about missing inhibitors can be counted.
    testing::internal::CaptureStdout();
    RegisterPowerNotification();
    SetPowerSleep(true, false);
    Pump(std::chrono::milliseconds(500));
    // Unregistering and registering again checks that a second registration does not repeat the
    // messages.
    UnregisterPowerNotification();
    RegisterPowerNotification();
    Pump(std::chrono::milliseconds(300));
    // Flushes buffered output into the capture before it is read.
    fflush(stdout);
    std::string said = testing::internal::GetCapturedStdout();
    // Undoes the registration and the keep-awake request before the checks, so a failing check
    // leaves nothing behind for later tests.
    UnregisterPowerNotification();
    SetPowerSleep(false, false);
    EXPECT_TRUE(g_events.empty());
    // Counts occurrences by searching again from one past each hit; for example "aa" in "aaa"
    // counts 2.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("inhibitor \"sleep\" not available"), 1u) << said;
    EXPECT_EQ(count("inhibitor \"idle\" not available"), 1u) << said;
}

// One logind mock serves the whole suite; TearDownTestSuite unregisters first, so the monitor is
// done with its locks before the mock goes away.
class Power : public Monitors {
protected:
    static void SetUpTestSuite() { s_logind = new DbusMock(*g_bus, "org.freedesktop.login1", {"--system", "--template", "logind"}); }
    static void TearDownTestSuite() {
        UnregisterPowerNotification();
        delete s_logind;
    }

    // logind's inhibitor locks held by this program: what and mode.
    static std::vector<std::string> Locks() {
        std::vector<std::string> locks;
        // logind answers with a list of (what, who, why, mode, uid, pid) tuples.
        GVariant* reply = g_bus->Call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "ListInhibitors", nullptr);
        // "no answer" never equals an expected list, so LocksAre keeps pumping and then reports
        // false.
        if (!reply) return {"no answer"};
        GVariantIter* iter = nullptr;
        const gchar *what, *who, *why, *mode;
        guint32 uid, pid;
        // The iterator is allocated here and must be freed after the loop.
        g_variant_get(reply, "(a(ssssuu))", &iter);
        // The "&s" strings are borrowed only for one round of the loop, so they are copied into a
        // std::string before the next one; only this program's locks count, e.g. "sleep delay".
        while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            if (strcmp(who, "ZOR Client") == 0) locks.push_back(std::string(what) + " " + mode);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return locks;
    }
    static bool LocksAre(const std::vector<std::string>& expected) {
        return PumpUntil([&] { return Locks() == expected; });
    }
    // The mock emits PrepareForSleep itself, so the signal comes from the owner of logind's name,
    // as a real one would.
    static void Sleep(bool sleeping) {
        GVariant* args = g_variant_new("(sss@av)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", OneBool(sleeping));
        MockCall("org.freedesktop.login1", "/org/freedesktop/login1", "EmitSignal", args);
    }

    static DbusMock* s_logind;
};
DbusMock* Power::s_logind;

TEST_F(Power, SleepAndWakeReachThePageWhileTheDelayLockIsHeld) {
    ASSERT_TRUE(s_logind->Ready());
    RegisterPowerNotification();
    // Registering alone takes the delay lock on sleep.
    ASSERT_TRUE(LocksAre({"sleep delay"}));

    Sleep(true);
    ASSERT_TRUE(PumpUntil([] { return g_events.size() == 1; }));
    EXPECT_EQ(g_events[0], std::make_pair(1, std::wstring(L"{\"event\":\"goto_sleep\"}")));
    // Not acknowledged: logind waits for its own delay.
    EXPECT_EQ(Locks(), std::vector<std::string>{"sleep delay"});
    Sleep(false);
    ASSERT_TRUE(PumpUntil([] { return g_events.size() == 2; }));
    EXPECT_EQ(g_events[1], std::make_pair(1, std::wstring(L"{\"event\":\"wakeup\"}")));

    // Without a callback the sleep is acknowledged at once; the lock comes back after the wake.
    SetSystemEventCallback(nullptr);
    // Without a callback the lock is released as soon as the sleep signal arrives and is taken
    // again on the wake.
    Sleep(true);
    EXPECT_TRUE(LocksAre({}));
    Sleep(false);
    EXPECT_TRUE(LocksAre({"sleep delay"}));
    EXPECT_EQ(g_events.size(), 2u);

    // A sleep signal from a sender that is not logind is not believed.
    SetSystemEventCallback(Record);
    // A broadcast from the test's own connection, whose unique name does not own logind's name.
    ASSERT_TRUE(g_dbus_connection_emit_signal(g_bus->Connection(), nullptr, "/org/freedesktop/login1",
                                              "org.freedesktop.login1.Manager", "PrepareForSleep",
                                              g_variant_new("(b)", TRUE), nullptr));
    // A fixed pump rather than PumpUntil, because the check is that nothing arrives.
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(g_events.size(), 2u);

    // Unregistering releases the delay lock, and later sleep signals produce no events.
    UnregisterPowerNotification();
    EXPECT_TRUE(LocksAre({}));
    Sleep(true);
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(g_events.size(), 2u);
    Sleep(false);
}

TEST_F(Power, KeepingAwakeTakesAndReleasesOneBlockLock) {
    ASSERT_TRUE(s_logind->Ready());
    // With no callback, asking to stay awake takes no lock.
    SetSystemEventCallback(nullptr);
    SetPowerSleep(true, false);
    Pump(std::chrono::milliseconds(200));
    EXPECT_TRUE(Locks().empty());

    SetSystemEventCallback(Record);
    // Two identical requests still leave exactly one lock.
    SetPowerSleep(true, false);
    SetPowerSleep(true, false);
    EXPECT_TRUE(LocksAre({"idle block"}));
    SetPowerSleep(false, false);
    EXPECT_TRUE(LocksAre({}));

    // Sticky: only a call with alwaysOn changes it.
    SetPowerSleep(true, true);
    EXPECT_TRUE(LocksAre({"idle block"}));
    // A release without alwaysOn is ignored while the sticky request stands; a fixed pump shows
    // that the lock stays.
    SetPowerSleep(false, false);
    Pump(std::chrono::milliseconds(200));
    EXPECT_EQ(Locks(), std::vector<std::string>{"idle block"});
    SetPowerSleep(false, true);
    EXPECT_TRUE(LocksAre({}));
    // Taking and releasing locks is never reported as an event.
    EXPECT_TRUE(g_events.empty());
}

class ScreenSaver : public Monitors {};

TEST_F(ScreenSaver, ActiveChangedFromTheScreenSaverOnly) {
    // A bare mock on the session bus with the screen saver's name, path and interface, steered
    // through its EmitSignal.
    DbusMock saver(*g_bus, "org.freedesktop.ScreenSaver",
                   {"--session", "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"});
    ASSERT_TRUE(saver.Ready());
    // Starting twice must not double the deliveries: the two signals below have to give exactly
    // two events.
    StartScreenSaverMonitor();
    StartScreenSaverMonitor();
    // Gives the monitor time to subscribe before the first signal is sent.
    Pump(std::chrono::milliseconds(200));
    auto emit = [](bool active) {
        MockCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "EmitSignal",
                 g_variant_new("(sss@av)", "org.freedesktop.ScreenSaver", "ActiveChanged", "b", OneBool(active)));
    };
    // Both are emitted before any pumping; the events must keep that order.
    emit(true);
    emit(false);
    ASSERT_TRUE(PumpUntil([] { return g_events.size() == 2; }));
    EXPECT_EQ(g_events[0], std::make_pair(4, std::wstring(L"{\"event\":\"saver_start\"}")));
    EXPECT_EQ(g_events[1], std::make_pair(4, std::wstring(L"{\"event\":\"saver_stop\"}")));

    // Forged from the test's own connection, so the sender is not the name's owner and no event is
    // expected.
    ASSERT_TRUE(g_dbus_connection_emit_signal(g_bus->Connection(), nullptr, "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", TRUE),
                                              nullptr));
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(g_events.size(), 2u);
    // After stopping, a real signal from the owner is no longer reported.
    StopScreenSaverMonitor();
    emit(true);
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(g_events.size(), 2u);
}

class Network : public Monitors {
protected:
    // The skip comes after Monitors::SetUp, and gtest still runs TearDown for a skipped test, so
    // StopNetworkMonitor is called then too.
    void SetUp() override {
        Monitors::SetUp();
        if (!g_ownNetwork) GTEST_SKIP() << "no network namespace of the test's own (needs root)";
    }
    void TearDown() override {
        StopNetworkMonitor();
        Monitors::TearDown();
    }
    // Builds the exact text the monitor sends, spacing included; ssid and name go in unchanged, so
    // callers pass them already JSON-escaped. For example Changed(1, 1, 0, L"", L"") gives
    // {"event":"changed", "Host":1, "Interface":1, "WiFi":0, "SSID":"", "WiFiInterface":""}.
    static std::wstring Changed(int host, int up, int wifi, const std::wstring& ssid, const std::wstring& name) {
        return L"{\"event\":\"changed\", \"Host\":" + std::to_wstring(host) + L", \"Interface\":" + std::to_wstring(up) +
               L", \"WiFi\":" + std::to_wstring(wifi) + L", \"SSID\":\"" + ssid + L"\", \"WiFiInterface\":\"" + name +
               L"\"}";
    }
    // Only the latest event is compared, so other events may come before it.
    static bool LastIs(const std::wstring& text) {
        return PumpUntil([&] { return !g_events.empty() && g_events.back() == std::make_pair(2, text); });
    }
};

TEST_F(Network, LinkChangesAndTheWiFiNameAreReported) {
    // The loopback goes down before the monitor starts, so bringing it up must give exactly one
    // change event even though the monitor is started twice.
    ASSERT_TRUE(SetLoopbackUp(false));
    StartNetworkMonitor("lo", "127.0.0.1");
    StartNetworkMonitor("lo", "127.0.0.1");
    ASSERT_TRUE(SetLoopbackUp(true));
    // No NetworkManager is on the bus yet, so the Wi-Fi fields are 0 and empty.
    EXPECT_TRUE(LastIs(Changed(1, 1, 0, L"", L"")));
    EXPECT_EQ(g_events.size(), 1u);

    // Created after the monitor started, so the monitor has to notice the name appearing.
    DbusMock manager(*g_bus, "org.freedesktop.NetworkManager", {"--system", "--template", "networkmanager"});
    ASSERT_TRUE(manager.Ready());
    const char* nm = "org.freedesktop.NetworkManager";
    const char* devicePath = "/org/freedesktop/NetworkManager/Devices/wlan0";
    MockCall(nm, "/org/freedesktop", "AddWiFiDevice", g_variant_new("(ssi)", "wlan0", "wlan0", 100));
    // The network's name holds a non-ASCII letter and double quotes, to check both the escaping in
    // the event and the raw text from GetWiFiState.
    MockCall(nm, "/org/freedesktop", "AddAccessPoint",
             g_variant_new("(ssssuuuyu)", devicePath, "ap1", "Caf\u00e9 \"Wi-Fi\"", "00:11:22:33:44:55", 2, 2412, 54000, 80, 0));
    // The device starts with no active access point ("/"); only the Set below makes ap1 the active
    // one, and that change is what the monitor has to report.
    MockCall(nm, devicePath, "AddProperty",
             g_variant_new("(ssv)", "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint",
                           g_variant_new_object_path("/")));
    GVariant* reply = g_bus->Call(nm, devicePath, "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint",
                                                g_variant_new_object_path("/org/freedesktop/NetworkManager/AccessPoint/ap1")));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    // The network's name as the page reads it: JSON-escaped.
    EXPECT_TRUE(LastIs(Changed(1, 1, 1, L"Caf\u00e9 \\\"Wi-Fi\\\"", L"wlan0")));

    // Another Wi-Fi interface name alone is no change; the next change carries it.
    size_t before = g_events.size();
    // Renaming the Wi-Fi interface alone must produce no event.
    reply = g_bus->Call(nm, devicePath, "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.freedesktop.NetworkManager.Device", "Interface",
                                                g_variant_new_string("wlan1")));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(g_events.size(), before);
    // Turning Wi-Fi off is a change, and its event carries the new interface name together with
    // the last network name.
    reply = g_bus->Call(nm, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties", "Set",
                        g_variant_new("(ssv)", nm, "WirelessEnabled", g_variant_new_boolean(FALSE)));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_TRUE(LastIs(Changed(1, 1, 0, L"Caf\u00e9 \\\"Wi-Fi\\\"", L"wlan1")));

    // Starts as true so that a false afterwards shows GetWiFiState wrote it; the name comes back
    // unescaped.
    bool power = true;
    std::string ssid, name;
    EXPECT_TRUE(GetWiFiState(power, ssid, name));
    EXPECT_FALSE(power);
    EXPECT_EQ(ssid, "Caf\u00e9 \"Wi-Fi\"");
    EXPECT_EQ(name, "wlan1");

    // Stopped: the loopback going down is no news.
    StopNetworkMonitor();
    before = g_events.size();
    ASSERT_TRUE(SetLoopbackUp(false));
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(g_events.size(), before);
    // Leaves the loopback up for the tests that follow.
    ASSERT_TRUE(SetLoopbackUp(true));
}

// NetworkManager's name owned by a connection of the test itself, which counts the monitor's
// queries. (A dbusmock NetworkManager announces every call it answers with a signal of its own,
// on which the monitor queries again, so its queries cannot be counted.)
class OwnNetworkManager {
public:
    // Opens a connection of its own to the address in DBUS_SYSTEM_BUS_ADDRESS, registered with the
    // bus so that it gets a unique name and can own one.
    OwnNetworkManager() {
        m_connection = g_dbus_connection_new_for_address_sync(
            getenv("DBUS_SYSTEM_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Without a connection every member keeps its default, so Owned() is false.
        if (!m_connection) return;
        m_info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.DBus.ObjectManager'>"
            "<method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>"
            "</interface></node>",
            nullptr);
        // Static, so the table outlives the registration; only method calls are handled, with no
        // property getters or setters.
        static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
        // this is the user data OnCall receives, so the object must stay alive while it is
        // registered; the destructor unregisters it first.
        m_object = g_dbus_connection_register_object(m_connection, "/org/freedesktop", m_info->interfaces[0], &vtable,
                                                     this, nullptr, nullptr);
        // Flag 4 is D-Bus's do-not-queue, so the request fails at once if another connection holds
        // the name; a result of 1 means this connection is now the primary owner.
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            m_owned = result == 1;
            g_variant_unref(reply);
        }
    }
    // Unregisters the object before the connection is closed and released.
    ~OwnNetworkManager() {
        if (m_object) g_dbus_connection_unregister_object(m_connection, m_object);
        if (m_info) g_dbus_node_info_unref(m_info);
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }
    OwnNetworkManager(const OwnNetworkManager&) = delete;
    OwnNetworkManager& operator=(const OwnNetworkManager&) = delete;

    bool Owned() const { return m_owned; }
    int Queries() const { return m_queries; }
    GDBusConnection* Connection() const { return m_connection; }

private:
    // Counts every call it gets and answers with an empty set of managed objects.
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer self) {
        ++static_cast<OwnNetworkManager*>(self)->m_queries;
        g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@a{oa{sa{sv}}} {},)"));
    }

    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    guint m_object = 0;
    bool m_owned = false;
    int m_queries = 0;
};

// A PropertiesChanged forged by another bus name than NetworkManager's starts no query and no
// event; the same signal from the name's owner starts one query.
TEST_F(Network, ForgedNetworkManagerSignalStartsNoQuery) {
    ASSERT_TRUE(SetLoopbackUp(true));
    StartNetworkMonitor("lo", "127.0.0.1");
    OwnNetworkManager manager;
    ASSERT_TRUE(manager.Owned());
    // The monitor queries once when the name appears; the pump that follows lets any further
    // queries settle before the baseline is taken.
    ASSERT_TRUE(PumpUntil([&] { return manager.Queries() >= 1; }));  // on its appearance
    Pump(std::chrono::milliseconds(200));
    const int queries = manager.Queries();
    const size_t events = g_events.size();

    // g_variant_new ends the builder; the list of invalidated properties is left empty.
    auto emit = [](GDBusConnection* from) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "WirelessEnabled", g_variant_new_boolean(TRUE));
        return g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/NetworkManager",
                                             "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                             g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager", &changed,
                                                           nullptr),
                                             nullptr);
    };
    // From the test's connection, which does not own NetworkManager's name: no query and no event.
    ASSERT_TRUE(emit(g_bus->Connection()));
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(manager.Queries(), queries);
    EXPECT_EQ(g_events.size(), events);

    // The same signal from the owner's connection must lead to exactly one more query.
    ASSERT_TRUE(emit(manager.Connection()));
    EXPECT_TRUE(PumpUntil([&] { return manager.Queries() == queries + 1; }));
}

TEST_F(Network, AShortHostStartsNothing) {
    // Neither host starts a monitor that reports anything: the loopback going down and up brings
    // no event.
    StartNetworkMonitor("lo", "1234");
    StartNetworkMonitor("lo", "");
    ASSERT_TRUE(SetLoopbackUp(false));
    ASSERT_TRUE(SetLoopbackUp(true));
    Pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(g_events.empty());
    EXPECT_FALSE(GetInterfaceState("l"));
    // IFNAMSIZ characters leave no room for the terminating NUL of an interface name, so this name
    // is rejected like the unknown ones.
    EXPECT_FALSE(GetInterfaceState(std::string(IFNAMSIZ, 'x')));
    EXPECT_FALSE(GetInterfaceState("nothing0"));
    EXPECT_TRUE(GetInterfaceState("lo"));
}

}  // namespace
