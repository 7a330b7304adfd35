// The SIP layer on its own: start and stop, port choice, descriptors, idle cost.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "platform/sipkit/sipkit.h"
#include "tests/common/test_support.h"
#include "tests/sipkit/sipkit_test_util.h"

namespace {

using namespace sipkit_test;

// The warm stack lives in its own block, so it is gone before `before` is taken and the library's
// process-wide descriptors are already in that count. Each of the three rounds (UDP, TCP, then UDP
// again) must bring the count back to exactly `before`, checked after every round so that a leak
// shows in the round that made it.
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
        // 49152 is the low end of the dynamic port range; LoopbackConfig sets no ports, so the
        // stack picks one there.
        EXPECT_GE(stack.LocalPort(), 49152);
        stack.Stop();
        EXPECT_FALSE(stack.IsAlive());
        // An empty message is enough: after Stop, SendMessage must fail whatever it carries.
        EXPECT_FALSE(stack.SendMessage({})) << "sending while the stack is down fails";
        EXPECT_EQ(zor_test::CountOpenFds(), before);
    }
}

TEST(SipkitStack, RefusesABadAddressAndASecondStart) {
    NullHandler handler;
    sipkit::Stack stack;
    sipkit::Config config = LoopbackConfig(sipkit::Transport::Udp);
    // "localhost" is a name, not a numeric address, and Start must refuse it before the numeric
    // one is tried on the same stack.
    config.m_strLocalAddress = "localhost";
    EXPECT_FALSE(stack.Start(config, &handler));
    config.m_strLocalAddress = "127.0.0.1";
    ASSERT_TRUE(stack.Start(config, &handler));
    // A second Start on a stack that is already running fails as well.
    EXPECT_FALSE(stack.Start(config, &handler));
    sipkit::Stack other;
    EXPECT_FALSE(other.Start(config, &handler)) << "one stack at a time";
}

TEST(SipkitSdp, ReadsOriginConnectionMediaAndAttributes) {
    sipkit::SdpSession sdp;
    // The origin line "o=gw 77665544 3 ..." gives user "gw", id 77665544 and version 3. Each m=
    // line opens a medium whose port is its second field (9, then 12), and the a= lines after it
    // go to that medium, so "relay" maps to "RECONNECT" in the first one.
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
    // Text with no SDP lines makes ParseSdp return false.
    EXPECT_FALSE(sipkit::ParseSdp("not an sdp", sdp));
}

}  // namespace
