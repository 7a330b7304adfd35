// Network: rtnetlink tells of every change of links, addresses and routes; NetworkManager's
// objects give the Wi-Fi state, kept current from its signals. On a change the host's
// reachability (a host name resolved by GResolver, off the UI thread), the interface and the
// Wi-Fi state are computed again and reported when one of them differs. Plain static state on the
// UI thread.
#include <arpa/inet.h>
#include <errno.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/utilities.h"
#include "desktop/system_events.h"
#include "desktop/system_monitors.h"

namespace {

constexpr char kNmName[] = "org.freedesktop.NetworkManager";
constexpr char kNmWireless[] = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr char kNmAccessPoint[] = "org.freedesktop.NetworkManager.AccessPoint";
constexpr guint32 kNmDeviceTypeWifi = 2;
constexpr size_t kSsidMax = 32;          // bytes, as 802.11 allows
constexpr int kNetlinkReadsPerWake = 64;  // a flood waits for the next turn of the loop

// Compared field by field after each fetch, so only a real difference calls NetworkChanged;
// repeated signals with the same state report nothing.
struct WiFiSnapshot {
    bool device = false;
    bool powerOn = false;
    std::string ssid;
    std::string interfaceName;
    bool operator==(const WiFiSnapshot& other) const {
        return device == other.device && powerOn == other.powerOn && ssid == other.ssid &&
               interfaceName == other.interfaceName;
    }
};

// NetworkManager's Wi-Fi state, watched from the monitors' start (or the first use) on.
struct WiFiWatch {
    // Set by StartWiFiWatch and cleared by StopWiFiWatch's reset, so a second start makes no
    // second bus request.
    bool started = false;
    GCancellable* calls = nullptr;  // the calls on the bus; cancelled when stopped
    GDBusConnection* bus = nullptr;
    guint nameWatch = 0;
    guint signal = 0;
    // Whether NetworkManager owns its bus name; FetchWiFi does nothing while it is false.
    bool present = false;
    // A GetManagedObjects call is in flight; again asks OnObjects to fetch once more when it
    // finishes.
    bool fetching = false;
    bool again = false;
    // Keeps each unavailable message to one print until NetworkManager appears again.
    bool logged = false;
    WiFiSnapshot state;
};
WiFiWatch g_wifi;
// Starts of the watch so far: a bus answer for an earlier one is dropped. The bus request itself is
// not cancelled, since the bus connection it sets up is shared: cancelled, it would fail for every
// later request too.
unsigned g_wifiStarts = 0;

struct NetworkState {
    std::string host;
    std::string interfaceName;
    // Starts true, so a host name counts as reachable until its first lookup answers.
    bool hostReachable = true;
    bool interfaceUp = false;
    bool wifiPower = false;
    std::string ssid;
    std::string wifiInterface;
    // The rtnetlink socket, -1 while closed.
    int netlink = -1;
    guint netlinkWatch = 0;
    // Id of the queued idle source that runs NetworkChanged, 0 when none is queued; there is at
    // most one.
    guint recompute = 0;
    // The host name's resolution under way (at most one) and whether its answer is news; a check
    // asked for meanwhile waits for it.
    GCancellable* lookup = nullptr;
    bool lookupReports = false;
    bool checkWaiting = false;
};
NetworkState g_net;

void NetworkChanged();
void HostAnswered(bool reachable, bool report);

// Whether the kernel has a route to the address: a UDP socket's connect looks the route up and
// sends nothing.
bool RouteExists(const sockaddr* address, socklen_t length) {
    // With no route, connect fails (for example with ENETUNREACH) and the address counts as
    // unreachable.
    int fd = socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool reachable = connect(fd, address, length) == 0;
    close(fd);
    return reachable;
}

// A numeric host's reachability, at once; false when the host is a name.
bool NumericHostReachable(const std::string& host, bool& reachable) {
    addrinfo hints{};
    // AI_NUMERICHOST makes getaddrinfo fail for a name instead of resolving it, so false means the
    // caller must resolve. Only the first address found is tested.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "9", &hints, &found) != 0) return false;
    reachable = RouteExists(found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    return true;
}

// One of the resolved addresses has a route.
bool AnyRoute(GList* addresses) {
    for (GList* entry = addresses; entry; entry = entry->next) {
        GSocketAddress* address = g_inet_socket_address_new(G_INET_ADDRESS(entry->data), 9);
        sockaddr_storage native{};
        // Each address is converted to its native sockaddr for RouteExists. An empty list, as
        // after a failed lookup, gives false.
        bool routed = g_socket_address_to_native(address, &native, sizeof native, nullptr) &&
                      RouteExists(reinterpret_cast<sockaddr*>(&native),
                                  static_cast<socklen_t>(g_socket_address_get_native_size(address)));
        g_object_unref(address);
        if (routed) return true;
    }
    return false;
}

void CancelLookup() {
    // A queued check is dropped too, so nothing runs after a stop or restart.
    g_net.checkWaiting = false;
    if (!g_net.lookup) return;
    // The cancelled lookup's callback sees G_IO_ERROR_CANCELLED and returns before touching g_net,
    // which may by then hold a newer lookup.
    g_cancellable_cancel(g_net.lookup);
    g_clear_object(&g_net.lookup);
}

void CheckHost(bool report);

void OnResolved(GObject* resolver, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // stopped
    }
    // Any other error leaves addresses null, so the host counts as unreachable.
    if (error) g_error_free(error);
    bool reachable = AnyRoute(addresses);
    g_resolver_free_addresses(addresses);
    // Cleared before HostAnswered and the waiting check, so CheckHost below starts a fresh lookup
    // instead of queuing behind the finished one.
    g_clear_object(&g_net.lookup);
    HostAnswered(reachable, g_net.lookupReports);
    if (g_net.checkWaiting) {
        g_net.checkWaiting = false;
        // The waiting check always reports, whatever the finished lookup's report flag was.
        CheckHost(true);
    }
}

// The host's reachability: a numeric host's at once, a name's when GResolver (on its own threads)
// has resolved it; a check asked for while one is under way follows it. Without report the answer
// is only kept.
void CheckHost(bool report) {
    bool reachable = false;
    // A numeric host is answered synchronously, with no lookup and nothing to cancel.
    if (NumericHostReachable(g_net.host, reachable)) {
        HostAnswered(reachable, report);
        return;
    }
    if (g_net.lookup) {
        // Only a flag is kept, so any number of checks asked for during one lookup become a single
        // follow-up check.
        g_net.checkWaiting = true;
        return;
    }
    // Kept for OnResolved, since the answer arrives later.
    g_net.lookupReports = report;
    g_net.lookup = g_cancellable_new();
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, g_net.host.c_str(), g_net.lookup, OnResolved, nullptr);
    g_object_unref(resolver);
}

std::string SsidText(GVariant* bytes) {
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
    // An SSID is raw bytes, copied as they are and at most 32 of them. An empty array gives null
    // data and an empty string.
    return std::string(data ? data : "", std::min<gsize>(length, kSsidMax));
}

GVariant* Property(GVariant* interfaces, const char* interface, const char* name) {
    // Null when the object lacks that interface or property; a returned value is a new reference
    // the caller unrefs.
    GVariant* properties = g_variant_lookup_value(interfaces, interface, G_VARIANT_TYPE("a{sv}"));
    if (!properties) return nullptr;
    GVariant* value = g_variant_lookup_value(properties, name, nullptr);
    g_variant_unref(properties);
    return value;
}

// The Wi-Fi state from NetworkManager's objects (a{oa{sa{sv}}}): the first Wi-Fi device by object
// path that has an active access point, else the first Wi-Fi device.
WiFiSnapshot ReadSnapshot(GVariant* objects) {
    WiFiSnapshot snapshot;
    // A missing WirelessEnabled leaves power off, but a missing WirelessHardwareEnabled does not
    // turn it off.
    bool enabled = false, hardware = true;
    std::string bestPath;
    GVariant* activePoint = nullptr;
    GVariantIter iter;
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    g_variant_iter_init(&iter, objects);
    // g_variant_iter_loop frees each key and value on the next turn, so anything kept past a turn
    // needs its own reference.
    while (g_variant_iter_loop(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        if (GVariant* value = Property(interfaces, kNmName, "WirelessEnabled")) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(value);
            g_variant_unref(value);
        }
        if (GVariant* value = Property(interfaces, kNmName, "WirelessHardwareEnabled")) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) hardware = g_variant_get_boolean(value);
            g_variant_unref(value);
        }
        GVariant* type = Property(interfaces, "org.freedesktop.NetworkManager.Device", "DeviceType");
        bool wifi = type && g_variant_is_of_type(type, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(type) == kNmDeviceTypeWifi;
        if (type) g_variant_unref(type);
        if (!wifi) continue;
        GVariant* point = Property(interfaces, kNmWireless, "ActiveAccessPoint");
        // NetworkManager gives "/" as the path when a device has no active access point.
        bool active = point && g_variant_is_of_type(point, G_VARIANT_TYPE_OBJECT_PATH) &&
                      strcmp(g_variant_get_string(point, nullptr), "/") != 0;
        // A device wins when none is chosen yet, when it has an access point and the choice has
        // none, or when both agree on that and its path sorts lower as a plain string. Example:
        // /Devices/3 with a point, then /Devices/2 without: /Devices/3 stays.
        bool better = !snapshot.device || (active && !activePoint) ||
                      (active == (activePoint != nullptr) && std::string(path) < bestPath);
        if (better) {
            snapshot.device = true;
            bestPath = path;
            snapshot.interfaceName.clear();
            if (GVariant* name = Property(interfaces, "org.freedesktop.NetworkManager.Device", "Interface")) {
                if (g_variant_is_of_type(name, G_VARIANT_TYPE_STRING)) snapshot.interfaceName = g_variant_get_string(name, nullptr);
                g_variant_unref(name);
            }
            if (activePoint) g_variant_unref(activePoint);
            // The chosen point gets its own reference because point is unreffed at the end of this
            // turn.
            activePoint = active ? g_variant_ref(point) : nullptr;
        }
        if (point) g_variant_unref(point);
    }
    // A second pass finds the access point's own object by path to read its Ssid. The SSID stays
    // empty if that object is not listed.
    if (activePoint) {
        GVariant* interfacesOfPoint = nullptr;
        const char* pointPath = g_variant_get_string(activePoint, nullptr);
        g_variant_iter_init(&iter, objects);
        while (g_variant_iter_loop(&iter, "{&o@a{sa{sv}}}", &path, &interfacesOfPoint)) {
            if (strcmp(path, pointPath) != 0) continue;
            if (GVariant* ssid = Property(interfacesOfPoint, kNmAccessPoint, "Ssid")) {
                if (g_variant_is_of_type(ssid, G_VARIANT_TYPE_BYTESTRING)) snapshot.ssid = SsidText(ssid);
                g_variant_unref(ssid);
            }
        }
        g_variant_unref(activePoint);
    }
    // Power counts as on only when a Wi-Fi device exists and both the software and the hardware
    // switch are on.
    snapshot.powerOn = snapshot.device && enabled && hardware;
    return snapshot;
}

void FetchWiFi();

void OnObjects(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Only StopWiFiWatch cancels, and it resets g_wifi itself, so nothing here is touched.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // stopped
    }
    g_wifi.fetching = false;
    if (reply) {
        GVariant* objects = g_variant_get_child_value(reply, 0);
        WiFiSnapshot snapshot = ReadSnapshot(objects);
        g_variant_unref(objects);
        g_variant_unref(reply);
        if (!(snapshot == g_wifi.state)) {
            g_wifi.state = snapshot;
            NetworkChanged();
        }
    } else {
        // Logged once, until OnNmAppeared clears the flag.
        if (!g_wifi.logged) printf("NetworkManager's objects are not available: %s\n", error->message);
        g_wifi.logged = true;
        g_error_free(error);
    }
    // A signal that came during this call asked for another fetch, so the state it caused is read
    // now.
    if (g_wifi.again) FetchWiFi();
}

// One request at a time; signals during a request ask for one more afterwards.
void FetchWiFi() {
    // With no bus yet or NetworkManager absent there is nothing to ask; OnNmAppeared fetches once
    // the name appears.
    if (!g_wifi.bus || !g_wifi.present) return;
    if (g_wifi.fetching) {
        g_wifi.again = true;
        return;
    }
    g_wifi.fetching = true;
    g_wifi.again = false;
    // The whole object tree comes in one call, and ReadSnapshot picks the device and access point
    // from it. A timeout of -1 takes the bus default.
    g_dbus_connection_call(g_wifi.bus, kNmName, "/org/freedesktop", "org.freedesktop.DBus.ObjectManager",
                           "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, -1,
                           g_wifi.calls, OnObjects, nullptr);
}

// Any of NetworkManager's signals but those about access points (their strength changes all
// the time) may change the Wi-Fi state.
void OnNmSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member,
                GVariant* parameters, gpointer) {
    if (g_strcmp0(interface, kNmAccessPoint) == 0) return;
    // PropertiesChanged carries the changed interface's name first, so access points' property
    // changes are skipped like their own signals.
    if (g_strcmp0(member, "PropertiesChanged") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        const gchar* changed = nullptr;
        g_variant_get_child(parameters, 0, "&s", &changed);
        if (g_strcmp0(changed, kNmAccessPoint) == 0) return;
    }
    FetchWiFi();
}

void OnNmAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    g_wifi.present = true;
    // A reappearance re-arms the unavailable message and reads the state afresh.
    g_wifi.logged = false;
    FetchWiFi();
}

void OnNmVanished(GDBusConnection*, const gchar*, gpointer) {
    if (!g_wifi.logged) printf("NetworkManager is not available: no Wi-Fi state\n");
    g_wifi.logged = true;
    g_wifi.present = false;
    // Without NetworkManager the state is the empty snapshot; a report follows only if the old
    // state held something.
    if (!(g_wifi.state == WiFiSnapshot{})) {
        g_wifi.state = WiFiSnapshot{};
        NetworkChanged();
    }
}

void OnSystemBus(GObject*, GAsyncResult* result, gpointer start) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // The start number travels as the callback's data. An answer for an earlier start, or one that
    // arrives after a stop, only drops the connection.
    if (!g_wifi.started || GPOINTER_TO_UINT(start) != g_wifiStarts) {
        if (bus) g_object_unref(bus);
        if (error) g_error_free(error);
        return;  // stopped meanwhile
    }
    if (!bus) {
        printf("NetworkManager is not available: no system bus (%s)\n", error->message);
        g_error_free(error);
        return;
    }
    g_wifi.bus = bus;
    // Every signal from NetworkManager's name, for all interfaces and paths, goes to OnNmSignal,
    // which does the filtering.
    g_wifi.signal = g_dbus_connection_signal_subscribe(bus, kNmName, nullptr, nullptr, nullptr, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, OnNmSignal, nullptr, nullptr);
    // GIO calls OnNmAppeared or OnNmVanished for the name's current owner and for each later
    // change, and that starts the first fetch.
    g_wifi.nameWatch = g_bus_watch_name_on_connection(bus, kNmName, G_BUS_NAME_WATCHER_FLAGS_NONE, OnNmAppeared,
                                                      OnNmVanished, nullptr, nullptr);
}

gboolean OnRecompute(gpointer) {
    // Zeroed first, so a burst arriving during the recomputation can queue another.
    g_net.recompute = 0;
    NetworkChanged();
    return G_SOURCE_REMOVE;
}

// Reads what the kernel sent; a burst of messages becomes one recomputation.
gboolean OnNetlink(gint fd, GIOCondition, gpointer) {
    char buffer[8192];
    bool changed = false;
    for (int i = 0; i < kNetlinkReadsPerWake; ++i) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        // MSG_DONTWAIT drains the socket without blocking, and EAGAIN ends the loop. Contents are
        // not parsed: any kernel message means something may have changed.
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == ENOBUFS) changed = true;  // messages were lost: something changed
            if (errno == EINTR || errno == ENOBUFS) continue;
            break;
        }
        if (from.nl_pid == 0) changed = true;  // only the kernel's messages count
    }
    // The idle source turns many wakes in one loop turn into one NetworkChanged. Messages beyond
    // the read limit wake this watch again, since the socket stays readable.
    if (changed && !g_net.recompute) g_net.recompute = g_idle_add(OnRecompute, nullptr);
    return G_SOURCE_CONTINUE;
}

bool OpenNetlink() {
    // Opening twice is harmless; an open socket is kept.
    if (g_net.netlink >= 0) return true;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Link changes, IPv4 and IPv6 address changes, and IPv4 and IPv6 route changes all arrive as
    // kernel multicast.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        printf("Network monitor: rtnetlink not available (%s)\n", strerror(errno));
        close(fd);
        return false;
    }
    g_net.netlink = fd;
    g_net.netlinkWatch = g_unix_fd_add(fd, G_IO_IN, OnNetlink, nullptr);
    return true;
}

void CloseNetlink() {
    // The sources are removed before the fd is closed, so OnNetlink and OnRecompute never run on a
    // closed or reused descriptor.
    if (g_net.netlinkWatch) g_source_remove(g_net.netlinkWatch);
    if (g_net.recompute) g_source_remove(g_net.recompute);
    if (g_net.netlink >= 0) close(g_net.netlink);
    g_net.netlinkWatch = g_net.recompute = 0;
    g_net.netlink = -1;
}

void NetworkChanged() {
    // The host length check also silences a stopped monitor. StopNetworkMonitor clears the host,
    // so late Wi-Fi or netlink changes do nothing.
    if (!GetSystemEventCallback() || g_net.host.size() < 5) return;
    CheckHost(true);
}

void HostAnswered(bool host, bool report) {
    // An unreported answer, as from StartNetworkMonitor's first check, only sets the baseline that
    // later answers are compared with.
    if (!report) {
        g_net.hostReachable = host;
        return;
    }
    if (!GetSystemEventCallback() || g_net.host.size() < 5) return;
    bool interfaceUp = GetInterfaceState(g_net.interfaceName);
    bool power = false;
    std::string ssid, wifiInterface;
    GetWiFiState(power, ssid, wifiInterface);
    bool changed = false;
    if (host != g_net.hostReachable) {
        g_net.hostReachable = host;
        changed = true;
    }
    // A change of the Wi-Fi interface name alone does not count; it is stored only along with a
    // power or SSID change.
    if (power != g_net.wifiPower || ssid != g_net.ssid) {
        g_net.wifiPower = power;
        g_net.ssid = ssid;
        g_net.wifiInterface = wifiInterface;
        changed = true;
    }
    if (interfaceUp != g_net.interfaceUp) {
        g_net.interfaceUp = interfaceUp;
        changed = true;
    }
    if (!changed) return;
    // Example: host reachable, interface down, Wi-Fi on at "Home" on wlan0 gives
    // {"event":"changed", "Host":1, "Interface":0, "WiFi":1, "SSID":"Home",
    // "WiFiInterface":"wlan0"}.
    std::string json = "{\"event\":\"changed\", \"Host\":" + std::to_string(g_net.hostReachable ? 1 : 0) +
                       ", \"Interface\":" + std::to_string(g_net.interfaceUp ? 1 : 0) +
                       ", \"WiFi\":" + std::to_string(g_net.wifiPower ? 1 : 0) + ", \"SSID\":\"" +
                       CUtilities::JsonEscaped(g_net.ssid) + "\", \"WiFiInterface\":\"" +
                       CUtilities::JsonEscaped(g_net.wifiInterface) + "\"}";
    ReportSystemEvent(NotifyNetwork, json);
}

}  // namespace

void StartNetworkMonitor(const std::string& interfaceName, const std::string& host) {
    // GetWiFiState leaves empty values untouched, so the old SSID and interface are cleared first,
    // even when the host is too short and nothing starts.
    g_net.ssid.clear();
    g_net.wifiInterface.clear();
    if (host.size() < 5) return;
    g_net.host = host;
    g_net.interfaceName = interfaceName;
    g_net.hostReachable = true;
    // An earlier lookup is cancelled before the baseline check, so its answer cannot overwrite the
    // new host's.
    CancelLookup();
    CheckHost(false);
    g_net.interfaceUp = GetInterfaceState(interfaceName);
    // This also starts the Wi-Fi watch if needed. Before the watch's first answer it gives power
    // off and leaves the cleared names empty.
    GetWiFiState(g_net.wifiPower, g_net.ssid, g_net.wifiInterface);
    OpenNetlink();
}

void StopNetworkMonitor() {
    CloseNetlink();
    CancelLookup();
    g_net.host.clear();
    g_net.interfaceName.clear();
    g_net.hostReachable = g_net.interfaceUp = g_net.wifiPower = false;
}

void StartWiFiWatch() {
    if (g_wifi.started) return;
    g_wifi.started = true;
    // Cancels the bus calls made on this start's connection once the watch stops.
    g_wifi.calls = g_cancellable_new();
    // The bus request itself gets no cancellable (see g_wifiStarts); the incremented count is the
    // answer's ticket.
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, OnSystemBus, GUINT_TO_POINTER(++g_wifiStarts));
}

void StopWiFiWatch() {
    if (!g_wifi.started) return;
    // Cancelling first makes a pending OnObjects return on G_IO_ERROR_CANCELLED, without reading
    // state that is about to be reset.
    g_cancellable_cancel(g_wifi.calls);
    g_clear_object(&g_wifi.calls);
    if (g_wifi.nameWatch) g_bus_unwatch_name(g_wifi.nameWatch);
    // Unsubscribing needs the bus, so it comes before the bus is released.
    if (g_wifi.signal) g_dbus_connection_signal_unsubscribe(g_wifi.bus, g_wifi.signal);
    g_clear_object(&g_wifi.bus);
    // The reset clears started, present, the pending flags and the state, so the next start begins
    // from nothing.
    g_wifi = WiFiWatch{};
}

bool GetWiFiState(bool& powerOn, std::string& ssid, std::string& interfaceName) {
    StartWiFiWatch();
    // With no Wi-Fi device, including before the first answer, power is off and ssid and
    // interfaceName stay as the caller had them.
    if (!g_wifi.state.device) {
        powerOn = false;
        return true;
    }
    powerOn = g_wifi.state.powerOn;
    if (!g_wifi.state.ssid.empty()) ssid = g_wifi.state.ssid;
    if (!g_wifi.state.interfaceName.empty()) interfaceName = g_wifi.state.interfaceName;
    return true;
}

bool GetInterfaceState(const std::string& interfaceName) {
    // Names of 2 to 15 characters are accepted; the zeroed ifreq supplies the terminator that the
    // 16-byte field needs.
    if (interfaceName.size() < 2 || interfaceName.size() >= IFNAMSIZ) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
    // Both flags are needed. IFF_UP alone is an interface switched on, and IFF_RUNNING adds an
    // operational link, so an unplugged cable reads as down.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
    close(fd);
    return up;
}
