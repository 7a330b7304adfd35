// The SIP layer's choice of a local port. Kept out of the sanitizer run: sofia-sip leaks about
// 2 KB once for every start in which an agent could not bind its port (in its own library).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/sipkit/sipkit_test_util.h"

namespace {

using namespace sipkit_test;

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

}  // namespace
