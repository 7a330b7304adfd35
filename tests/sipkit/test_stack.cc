// The SIP layer on its own: start and stop, port choice, descriptors, idle cost.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/sipkit/sipkit.h"
#include "tests/common/test_support.h"

namespace {

class NullHandler : public sipkit::Handler {
public:
    void OnMessage(const sipkit::IncomingMessage&) override {}
    sipkit::InviteAnswer OnInvite(const sipkit::IncomingInvite&) override { return {486, {}}; }
    void OnLog(const std::string& line) override { m_log += line + "\n"; }
    std::string m_log;  // stack thread only, read after Stop
};

// A UDP or TCP socket holding a loopback port.
int Occupy(int type, uint16_t port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

sipkit::Config LoopbackConfig(sipkit::Transport transport) {
    sipkit::Config config;
    config.m_strLocalAddress = "127.0.0.1";
    config.m_eTransport = transport;
    config.m_strGatewayAddress = "127.0.0.1";
    return config;
}

TEST(SipkitStack, StartsOnARandomDynamicPortAndStopsWithoutLeavingDescriptors) {
    NullHandler handler;
    {
        // The library keeps a few process-wide descriptors from its first use on.
        sipkit::Stack warm;
        ASSERT_TRUE(warm.Start(LoopbackConfig(sipkit::Transport::Udp), &handler));
    }
    const int before = zor_test::CountOpenFds();
    for (auto transport : {sipkit::Transport::Udp, sipkit::Transport::Tcp, sipkit::Transport::Udp}) {
        sipkit::Stack stack;
        ASSERT_TRUE(stack.Start(LoopbackConfig(transport), &handler));
        EXPECT_TRUE(stack.IsAlive());
        EXPECT_GE(stack.LocalPort(), 49152);
        stack.Stop();
        EXPECT_FALSE(stack.IsAlive());
        EXPECT_FALSE(stack.SendMessage({})) << "sending while the stack is down fails";
        EXPECT_EQ(zor_test::CountOpenFds(), before);
    }
}

TEST(SipkitStack, ATakenPortIsSkippedAndTwentyTakenPortsFail) {
    for (auto [transport, type] : {std::pair{sipkit::Transport::Udp, SOCK_DGRAM},
                                   std::pair{sipkit::Transport::Tcp, SOCK_STREAM}}) {
        std::vector<int> held;
        std::vector<uint16_t> ports;
        for (uint16_t port = 50100; ports.size() < 21 && port < 50400; ++port) {
            int fd = Occupy(type, port);
            if (fd < 0) continue;
            held.push_back(fd);
            ports.push_back(port);
        }
        ASSERT_EQ(ports.size(), 21u);
        // The 21st stays free for the first case.
        close(held.back());
        held.pop_back();

        NullHandler handler;
        sipkit::Config config = LoopbackConfig(transport);
        config.m_vecPorts = {ports[0], ports[20]};
        sipkit::Stack stack;
        ASSERT_TRUE(stack.Start(config, &handler));
        EXPECT_EQ(stack.LocalPort(), ports[20]);
        stack.Stop();
        EXPECT_NE(handler.m_log.find("already preoccupied"), std::string::npos);

        config.m_vecPorts.assign(ports.begin(), ports.begin() + 20);
        NullHandler failing;
        sipkit::Stack refused;
        EXPECT_FALSE(refused.Start(config, &failing));
        EXPECT_FALSE(refused.IsAlive());
        EXPECT_NE(failing.m_log.find("Failed to choose ZOR Client SIP Port"), std::string::npos);
        for (int fd : held) close(fd);
    }
}

TEST(SipkitStack, RefusesABadAddressAndASecondStart) {
    NullHandler handler;
    sipkit::Stack stack;
    sipkit::Config config = LoopbackConfig(sipkit::Transport::Udp);
    config.m_strLocalAddress = "localhost";
    EXPECT_FALSE(stack.Start(config, &handler));
    config.m_strLocalAddress = "127.0.0.1";
    ASSERT_TRUE(stack.Start(config, &handler));
    EXPECT_FALSE(stack.Start(config, &handler));
    sipkit::Stack other;
    EXPECT_FALSE(other.Start(config, &handler)) << "one stack at a time";
}

TEST(SipkitSdp, ReadsOriginConnectionMediaAndAttributes) {
    sipkit::SdpSession sdp;
    ASSERT_TRUE(sipkit::ParseSdp("v=0\r\no=gw 77665544 3 IN IP4 10.1.2.3\r\ns=call\r\n"
                                 "c=IN IP4 10.1.2.3\r\nt=0 0\r\nm=application 9 TCP 0\r\n"
                                 "a=relay:RECONNECT\r\na=invitee:NAT\r\nm=application 12 TCP 0\r\n",
                                 sdp));
    EXPECT_EQ(sdp.m_strOriginUser, "gw");
    EXPECT_EQ(sdp.m_nOriginId, 77665544u);
    EXPECT_EQ(sdp.m_nOriginVersion, 3u);
    EXPECT_EQ(sdp.m_strSubject, "call");
    EXPECT_EQ(sdp.m_strConnection, "10.1.2.3");
    ASSERT_EQ(sdp.m_vecMedia.size(), 2u);
    EXPECT_EQ(sdp.m_vecMedia[0].m_nPort, 9u);
    EXPECT_EQ(sdp.m_vecMedia[0].m_mapAttributes.at("relay"), "RECONNECT");
    EXPECT_EQ(sdp.m_vecMedia[1].m_nPort, 12u);
    EXPECT_FALSE(sipkit::ParseSdp("not an sdp", sdp));
}

}  // namespace
