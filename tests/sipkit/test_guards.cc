// The SIP layer's guards below its kernel filters: which sender is the gateway, and what the
// accept guard does with a connection the listener's filter did not stop. Each case takes the
// stack's filter off its socket, as when attaching it had failed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tests/common/test_support.h"
#include "tests/sip/stranger.h"
#include "tests/sipkit/sipkit_test_util.h"

namespace {

using namespace sipkit_test;

class CountingHandler : public NullHandler {
public:
    bool OnMessage(const sipkit::IncomingMessage&) override {
        ++m_nMessages;
        return true;
    }
    std::atomic<int> m_nMessages{0};
};

// The stack's socket of this type bound to the port (a listening one for TCP), or -1.
int StackSocket(int type, uint16_t port) {
    for (int fd = 0; fd < 4096; ++fd) {
        int actual = 0, listening = 0;
        socklen_t size = sizeof actual;
        sockaddr_in addr{};
        socklen_t length = sizeof addr;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &actual, &size) != 0 || actual != type) continue;
        size = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0 &&
            ntohs(addr.sin_port) == port && (type != SOCK_STREAM || listening != 0)) {
            return fd;
        }
    }
    return -1;
}

bool DetachFilter(int fd) {
    const int unused = 0;
    return setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0;
}

// Over UDP the gateway is its address and its port: the gateway's own address from another port
// is refused with 403 and reaches nothing.
TEST(SipkitGuards, OverUdpTheGatewaysAddressFromAnotherPortIsNoGateway) {
    sip_test::StrangerSocket gateway("127.0.0.1", 0), other("127.0.0.1", 0);
    CountingHandler handler;
    sipkit::Config config = LoopbackConfig(sipkit::Transport::Udp);
    config.m_nGatewayPort = gateway.Port();
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(config, &handler));
    const int fd = StackSocket(SOCK_DGRAM, stack.LocalPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(DetachFilter(fd));

    other.Send("MESSAGE", 1, stack.LocalPort());
    EXPECT_EQ(other.NextStatus(), 403);
    gateway.Send("MESSAGE", 2, stack.LocalPort());
    EXPECT_EQ(gateway.NextStatus(), 200);
    stack.Stop();
    EXPECT_EQ(handler.m_nMessages.load(), 1);
}

// Over TCP a stranger's connection that reached the listener is closed as it is accepted; the
// gateway's is kept.
TEST(SipkitGuards, AStrangersConnectionIsClosedAsItIsAccepted) {
    NullHandler handler;
    sipkit::Stack stack;
    ASSERT_TRUE(stack.Start(LoopbackConfig(sipkit::Transport::Tcp), &handler));
    const int fd = StackSocket(SOCK_STREAM, stack.LocalPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(DetachFilter(fd));

    const int stranger = sip_test::ConnectFrom("127.0.0.9", stack.LocalPort());
    const int gateway = sip_test::ConnectFrom("127.0.0.1", stack.LocalPort());
    ASSERT_GE(stranger, 0);
    ASSERT_GE(gateway, 0);
    EXPECT_TRUE(zor_test::WaitFor([&] { return sip_test::EndedByClient(stranger); }));
    EXPECT_TRUE(sip_test::Established(gateway));
    EXPECT_FALSE(sip_test::EndedByClient(gateway));
    close(stranger);
    close(gateway);
}

}  // namespace
