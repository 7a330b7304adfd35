// What the monitors know from their start on, on a real X display (xvfb) and in a network
// namespace of the test's own with a NetworkManager mock on a private bus: the Wi-Fi state is
// read with the first reading, the display blanked and back reaches the page, and a host name is
// resolved for its reachability. Its own process, so that nothing has started the monitors before.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cstring>
#include <fstream>

#include "desktop/system_events.h"
#include "desktop/system_monitors.h"
#include "tests/desktop/dbus_mock.h"
#include "tests/desktop/main_loop.h"
#include "tests/desktop/net_namespace.h"

// Last: Xlib's macros (None, Bool) would clash with the test library's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

using namespace zor_test;

std::vector<std::pair<int, std::wstring>> g_events;

void Record(int kind, const std::wstring& json) { g_events.emplace_back(kind, json); }

PrivateBus* g_bus = nullptr;
DbusMock* g_manager = nullptr;
bool g_ownNetwork = false;

void MockCall(const char* path, const char* method, GVariant* args) {
    std::string error;
    GVariant* reply = g_bus->Call("org.freedesktop.NetworkManager", path, "org.freedesktop.DBus.Mock", method, args, &error);
    ASSERT_NE(reply, nullptr) << method << ": " << error;
    g_variant_unref(reply);
}

// Files of this test's own for the resolver, in a mount namespace of its own: the call server's
// name in the hosts file, and a name server on loopback that answers nothing.
TempDir* g_files = nullptr;

bool OwnNameFiles() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    g_files = new TempDir;
    std::ofstream(*g_files / "hosts") << "127.0.0.1 localhost\n10.9.9.5 callserver.test\n";
    std::ofstream(*g_files / "resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    return mount((*g_files / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
           mount((*g_files / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// A NetworkManager with a Wi-Fi device on the network "Home", there before the program starts.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        g_ownNetwork = unshare(CLONE_NEWNET) == 0 && OwnNameFiles();
        g_bus = new PrivateBus;
        ASSERT_TRUE(g_bus->Ready());
        g_manager = new DbusMock(*g_bus, "org.freedesktop.NetworkManager", {"--system", "--template", "networkmanager"});
        ASSERT_TRUE(g_manager->Ready());
        const char* device = "/org/freedesktop/NetworkManager/Devices/wlan0";
        MockCall("/org/freedesktop", "AddWiFiDevice", g_variant_new("(ssi)", "wlan0", "wlan0", 100));
        MockCall("/org/freedesktop", "AddAccessPoint",
                 g_variant_new("(ssssuuuyu)", device, "ap1", "Home", "00:11:22:33:44:55", 2, 2412, 54000, 80, 0));
        MockCall(device, "AddProperty",
                 g_variant_new("(ssv)", "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint",
                               g_variant_new_object_path("/org/freedesktop/NetworkManager/AccessPoint/ap1")));
    }
    void TearDown() override {
        delete g_manager;
        delete g_bus;
        delete g_files;
    }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

class MonitorStart : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        SetSystemEventCallback(Record);
    }
    void TearDown() override { SetSystemEventCallback(nullptr); }
};

// Runs first: the program starts its monitors, runs its loop, and reads the Wi-Fi state later.
TEST_F(MonitorStart, TheFirstWiFiReadingHasTheNetwork) {
    RegisterPowerNotification();
    Pump(std::chrono::seconds(1));
    bool power = false;
    std::string ssid, name;
    EXPECT_TRUE(GetWiFiState(power, ssid, name));
    EXPECT_TRUE(power);
    EXPECT_EQ(ssid, "Home");
    EXPECT_EQ(name, "wlan0");
}

// The X server's screen saver, forced on and off by another client as the server's own timers or
// a DPMS power-down would.
void ForceScreenSaver(int mode) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XForceScreenSaver(other, mode);
    XSync(other, False);
    XCloseDisplay(other);
}

std::vector<std::wstring> PowerEvents() {
    std::vector<std::wstring> power;
    for (const auto& [kind, json] : g_events)
        if (kind == 1) power.push_back(json);
    return power;
}

TEST_F(MonitorStart, TheDisplayGoingOffAndOnReachesThePage) {
    RegisterPowerNotification();
    ForceScreenSaver(ScreenSaverActive);
    ASSERT_TRUE(PumpUntil([] { return PowerEvents().size() == 1; }));
    ForceScreenSaver(ScreenSaverActive);  // no change: no news
    ForceScreenSaver(ScreenSaverReset);
    ASSERT_TRUE(PumpUntil([] { return PowerEvents().size() == 2; }));
    EXPECT_EQ(PowerEvents(), (std::vector<std::wstring>{L"{\"event\":\"display_off\"}", L"{\"event\":\"display_on\"}"}));

    // Without a callback the change is not reported; after unregistering not watched.
    SetSystemEventCallback(nullptr);
    ForceScreenSaver(ScreenSaverActive);
    Pump(std::chrono::milliseconds(300));
    SetSystemEventCallback(Record);
    ForceScreenSaver(ScreenSaverReset);
    ASSERT_TRUE(PumpUntil([] { return PowerEvents().size() == 3; }));
    EXPECT_EQ(PowerEvents().back(), L"{\"event\":\"display_on\"}");
    UnregisterPowerNotification();
    ForceScreenSaver(ScreenSaverActive);
    ForceScreenSaver(ScreenSaverReset);
    Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(PowerEvents().size(), 3u);
}

// The call server's network on an alias of the loopback interface: its address gets a route,
// or loses it when the alias goes down.
bool SetServerNetwork(bool present) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    strcpy(request.ifr_name, "lo:9");
    auto* address = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    address->sin_family = AF_INET;
    bool ok;
    if (present) {
        inet_pton(AF_INET, "10.9.9.1", &address->sin_addr);
        ok = ioctl(fd, SIOCSIFADDR, &request) == 0;
        inet_pton(AF_INET, "255.255.255.0", &address->sin_addr);
        ok = ok && ioctl(fd, SIOCSIFNETMASK, &request) == 0;
    } else {
        request.ifr_flags = 0;
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return ok;
}

std::wstring Changed(int host, int up) {
    return L"{\"event\":\"changed\", \"Host\":" + std::to_wstring(host) + L", \"Interface\":" + std::to_wstring(up) +
           L", \"WiFi\":1, \"SSID\":\"Home\", \"WiFiInterface\":\"wlan0\"}";
}

bool LastIs(const std::wstring& text) {
    return PumpUntil([&] { return !g_events.empty() && g_events.back() == std::make_pair(2, text); });
}

// Only the loopback interface exists here: the call server's name is reachable exactly while its
// network has a route, and a name that does not resolve never is.
TEST_F(MonitorStart, AHostNameIsResolvedForItsReachability) {
    if (!g_ownNetwork) GTEST_SKIP() << "no network and mount namespaces of the test's own (needs root)";
    ASSERT_TRUE(SetLoopbackUp(true));
    StartNetworkMonitor("lo", "callserver.test");
    Pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(g_events.empty());
    ASSERT_TRUE(SetServerNetwork(true));
    EXPECT_TRUE(LastIs(Changed(1, 1)));
    ASSERT_TRUE(SetServerNetwork(false));
    EXPECT_TRUE(LastIs(Changed(0, 1)));
    StopNetworkMonitor();

    g_events.clear();
    ASSERT_TRUE(SetServerNetwork(true));
    StartNetworkMonitor("lo", "no-such-host.invalid");
    Pump(std::chrono::milliseconds(300));
    ASSERT_TRUE(SetLoopbackUp(false));
    EXPECT_TRUE(LastIs(Changed(0, 0)));
    ASSERT_TRUE(SetLoopbackUp(true));
    EXPECT_TRUE(LastIs(Changed(0, 1)));
    StopNetworkMonitor();
    ASSERT_TRUE(SetServerNetwork(false));
}

}  // namespace
