#include "ipkts/stack/pt_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/wire_constants.h"
#include "ipkts/stack/pt_state.h"

namespace {

uint32_t g_groupIface = 0;  // the local address the group was joined on

bool ptSetNonBlocking(int sock) {
    const int flags = fcntl(sock, F_GETFL);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

void ptCloseSock(int& sock) {
    if (sock >= 0) close(sock);
    sock = -1;
}

ip_mreq ptGroupRequest(uint32_t localIp) {
    ip_mreq req{};
    req.imr_multiaddr.s_addr = htonl(IPKTS_DISCOVERY_GROUP);
    req.imr_interface.s_addr = htonl(localIp);
    return req;
}

// Group traffic leaves on the interface of the local address, where the group was joined.
bool ptSetGroupInterface(int sock, uint32_t localIp) {
    in_addr iface{};
    iface.s_addr = htonl(localIp);
    return setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) == 0;
}

// The main socket: the local address and the first free port from 5588 on. No SO_REUSEADDR, so
// that a second copy of the program gets the next port instead of sharing this one.
int ptOpenMain(uint32_t localIp, uint16_t* boundPort) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    for (uint16_t i = 0; i < IPKTS_PORT_TRIES; ++i) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(localIp);
        addr.sin_port = htons(static_cast<uint16_t>(IPKTS_PORT + i));
        if (bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            if (!ptSetNonBlocking(sock) || !ptSetGroupInterface(sock, localIp)) break;
            *boundPort = static_cast<uint16_t>(IPKTS_PORT + i);
            return sock;
        }
    }
    close(sock);
    return -1;
}

// The discovery socket: any address, port 6254, member of the group on the local address, no
// loop-back of its own group traffic; each datagram reports the address it was sent to.
int ptOpenMulticast(uint32_t localIp) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    const int on = 1;
    const unsigned char loop = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(IPKTS_DISCOVERY_PORT);
    const ip_mreq req = ptGroupRequest(localIp);
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        !ptSetNonBlocking(sock) ||
        setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof req) != 0 ||
        setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
        setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        !ptSetGroupInterface(sock, localIp)) {
        ptCloseSock(sock);
    }
    return sock;
}

}  // namespace

bool ptSockOpen() {
    PtStackState& st = ptStack();
    const uint32_t localIp = st.localIp.load();
    uint16_t port = 0;
    st.mainSock = ptOpenMain(localIp, &port);
    if (st.mainSock < 0) return false;
    st.mcastSock = ptOpenMulticast(localIp);
    if (st.mcastSock < 0) {
        ptCloseSock(st.mainSock);
        return false;
    }
    g_groupIface = localIp;
    st.localPortNet.store(htons(port));
    return true;
}

void ptSockClose() {
    PtStackState& st = ptStack();
    if (st.mcastSock >= 0) {
        const ip_mreq req = ptGroupRequest(g_groupIface);
        setsockopt(st.mcastSock, IPPROTO_IP, IP_DROP_MEMBERSHIP, &req, sizeof req);
    }
    ptCloseSock(st.mcastSock);
    ptCloseSock(st.mainSock);
    st.localPortNet.store(0xFFFF);
}
