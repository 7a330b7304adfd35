/*
 * Probes for a free port by binding one socket of the requested family and type to the
 * any-address, port after port. The same descriptor serves every try, since a failed bind leaves
 * it unbound, and it is closed before any port is returned.
 */
#include "core/net/port_search.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool BindAny(int fd, uint16_t port, bool ipv6) {
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

uint16_t FindFreePort(int kind, uint16_t start, uint16_t end, bool ipv6) {
    int type = kind == PORT_KIND_UDP ? SOCK_DGRAM : SOCK_STREAM;
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Example: start 5000 gives end 6000, so 5000..5999 are tried; from 64536 on the end is 65535,
    // which itself is never tried.
    if (end == 0) end = start >= 64536 ? 65535 : static_cast<uint16_t>(start + 1000);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        close(fd);
        return 0;
    }
    uint16_t port = start;
    if (start < end) {
        while (port < end && !BindAny(fd, port, ipv6)) ++port;
    }
    close(fd);
    // Running out stops the loop at end, which gives 0; so does a start equal to the end.
    return port == end ? 0 : port;
}

uint16_t FindFreeUdpPort(uint16_t start, uint16_t end, bool ipv6) {
    return FindFreePort(PORT_KIND_UDP, start, end, ipv6);
}

uint16_t FindFreeTcpPort(uint16_t start, uint16_t end, bool ipv6) {
    return FindFreePort(PORT_KIND_TCP, start, end, ipv6);
}
