// The SIP application layer without a gateway: header texts, Content-Type variants, refusals,
// and the SIP interface's receive path and login handling.
#include <gtest/gtest.h>

#include "messaging/sip/sip_app.h"
#include "messaging/sip/sip_interface.h"
#include "tests/sip/sip_fixture.h"

namespace sip_test {
namespace {

// The only port the tuning offers, so the stack must bind it: HeaderTextsAsDesigned expects it as
// the local port and as the 50000 in From and Contact.
constexpr uint16_t kPort = 50000;

// Runs each test twice through the bool parameter, false for UDP and true for TCP. Each test
// builds its own stack on kPort, and TearDown destroys it again so the next test starts with no
// stack running.
class SipAppTest : public ::testing::TestWithParam<bool> {
protected:
    // The tuning is set before any SIP_STACK_CONSTRUCT, since the tests expect the stack to take
    // kPort from it.
    void SetUp() override {
        SipAppTuning tuning;
        tuning.m_vecPorts = {kPort};
        dllSetTuning(tuning);
    }
    // Destroys first and only then resets the tuning; SendingWhileTheStackIsDownFails shows that
    // destroying a stack that is already down still returns 1, so this is harmless after a test
    // that closed its own stack.
    void TearDown() override {
        dllPtcStackManipulate(SIP_STACK_DESTRUCT, "", "", "", 0, 0);
        dllSetTuning({});
    }
    bool Tcp() const { return GetParam(); }
};

// Constructing a second time while the stack runs returns 1 and keeps the running stack.
TEST_P(SipAppTest, HeaderTextsAsDesigned) {
    ASSERT_EQ(dllPtcStackManipulate(SIP_STACK_CONSTRUCT, "127.0.0.1", "10.0.0.5", "", 2, Tcp()), 1);
    EXPECT_EQ(dllPtcStackManipulate(SIP_STACK_CONSTRUCT, "127.0.0.1", "10.0.0.5", "", 2, Tcp()), 1)
        << "a running stack is kept";
    ASSERT_EQ(dllSetServerIP("10.0.0.5", 8), 1);
    ASSERT_EQ(dllSetFromURI("00000000", "127.0.0.1", 0, 0), 1);
    const SipHeaderTexts texts = dllGetHeaderTexts();
    // The TCP suffix goes on the request URI, To and Contact, but never on From.
    const std::string tp = Tcp() ? ";transport=TCP" : "";
    EXPECT_EQ(texts.m_nLocalPort, kPort);
    EXPECT_EQ(texts.m_strRequestUri, "sip:10.0.0.5:25060" + tp);
    EXPECT_EQ(texts.m_strTo, "To:<sip:gateway@10.0.0.5:25060" + tp + ">");
    EXPECT_EQ(texts.m_strFrom, "From:<sip:00000000@127.0.0.1:50000>");
    EXPECT_EQ(texts.m_strContact, "Contact:<sip:00000000@127.0.0.1:50000" + tp + ">");
    EXPECT_EQ(dllMessageContentType(), "application/zor;devicekey=00000000;encryption=1");

    // Only IPv4 literals and hexadecimal keys go into header texts.
    for (const char* bad : {"", "gw.example", "10.0.0.5>;x=1", "10.0.0.5\r\nX: y"}) {
        // Refused: an empty address, a host name, and text that would add URI parameters or a
        // header line; none is an IPv4 literal.
        EXPECT_EQ(dllSetServerIP(bad, static_cast<int>(strlen(bad))), -1) << bad;
        EXPECT_EQ(dllSetFromURI("00000000", bad, 0, 1), -1) << bad;
    }
    EXPECT_EQ(dllSetFromURI("0000@evil", "127.0.0.1", 0, 1), -1);
    // The refusals above leave the texts built earlier unchanged.
    EXPECT_EQ(dllGetHeaderTexts().m_strTo, texts.m_strTo);
    EXPECT_EQ(dllGetHeaderTexts().m_strFrom, texts.m_strFrom);
}

// The user key "00000131" given to SetFromURI does not become the device key; the Content-Type's
// devicekey changes only through a register that carries one.
TEST_P(SipAppTest, DeviceKeyOfRegisterGoesIntoLaterMessages) {
    ASSERT_EQ(dllPtcStackManipulate(SIP_STACK_CONSTRUCT, "127.0.0.1", "127.0.0.1", "", 2, Tcp()), 1);
    ASSERT_EQ(dllSetServerIP("127.0.0.1", 9), 1);
    ASSERT_EQ(dllSetFromURI("00000131", "127.0.0.1", 0, 1), 1);
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=00000000;encryption=1");
    // A register without a key, or with an empty one, keeps devicekey=00000000.
    EXPECT_EQ(dllPtcToZORRegister(0, nullptr), 1);
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=00000000;encryption=1");
    EXPECT_EQ(dllPtcToZORRegister(1, ""), 1);  // no key: the kept one stays
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=00000000;encryption=1");
    EXPECT_EQ(dllPtcToZORRegister(1, "abcd1234"), 1);
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=abcd1234;encryption=1");
    // Refused because the ';' and '=' would add parameters to the Content-Type; the key from the
    // line before stays.
    EXPECT_EQ(dllPtcToZORRegister(1, "12;x=y"), -1) << "a key that would change the header";
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=abcd1234;encryption=1");
    // The mask swaps only the key's eight characters for '*' and leaves the rest of the type as it
    // is.
    EXPECT_EQ(MaskDeviceKey(dllMessageContentType()),
              "application/zor+relay;devicekey=********;encryption=1");
}

TEST_P(SipAppTest, SendingWhileTheStackIsDownFails) {
    // Forty bytes, the four given ones followed by zeros.
    const char fragment[40] = {0, 40, 1, 1};
    EXPECT_EQ(dllPtcToZORSendMsgBin(fragment, sizeof fragment), -1);
    EXPECT_EQ(dllPtcToZORRegister(0, nullptr), -1);
    ASSERT_EQ(dllPtcStackManipulate(SIP_STACK_CONSTRUCT, "127.0.0.1", "127.0.0.1", "", 2, Tcp()), 1);
    ASSERT_EQ(dllSetServerIP("127.0.0.1", 9), 1);
    ASSERT_EQ(dllSetFromURI("00000000", "127.0.0.1", 0, 1), 1);
    EXPECT_EQ(dllPtcToZORSendMsgBin(fragment, sizeof fragment), 1);
    // A length of zero is refused even with the stack up.
    EXPECT_EQ(dllPtcToZORSendMsgBin(fragment, 0), -1);
    std::vector<char> huge(1025, 0);
    // One byte past the fragment size is refused.
    EXPECT_EQ(dllPtcToZORSendMsgBin(huge.data(), 1025), -1) << "above the fragment size";
    EXPECT_EQ(dllPtcStackManipulate(SIP_STACK_DESTRUCT, "", "", "", 0, 0), 1);
    EXPECT_FALSE(dllIsStackAlive());
    EXPECT_EQ(dllPtcToZORSendMsgBin(fragment, sizeof fragment), -1);
    // Destroying a stack that is already closed still returns 1.
    EXPECT_EQ(dllPtcStackManipulate(SIP_STACK_DESTRUCT, "", "", "", 0, 0), 1) << "already closed";
    // A null local address and one that is no IPv4 literal both fail, and neither brings a stack
    // up.
    EXPECT_EQ(dllPtcStackManipulate(SIP_STACK_CONSTRUCT, nullptr, "", "", 0, 0), -1);
    EXPECT_EQ(dllPtcStackManipulate(SIP_STACK_CONSTRUCT, "not-an-address", "1.2.3.4", "", 0, 0), -1);
    EXPECT_FALSE(dllIsStackAlive());
}

// Names the cases Udp for false and Tcp for true.
INSTANTIATE_TEST_SUITE_P(Transports, SipAppTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

// The interface's receive path, fed directly (as the stack thread would).
class SipInterfaceTest : public ::testing::Test {
protected:
    // Default tuning, then the fixture starts over UDP (Start(false)).
    void SetUp() override {
        SipAppTuning tuning;
        dllSetTuning(tuning);
        ASSERT_TRUE(m_fixture.Start(false));
    }

    // A received login answer as the gateway frames it.
    static std::vector<uint8_t> LoginAnswer(uint32_t userKey, std::string result,
                                            const std::string& version, uint32_t deviceKey) {
        // The user key goes in as four bytes, most significant first: 0x131 gives 00 00 01 31,
        // which a successful login turns into the user key "00000131".
        std::vector<std::pair<uint16_t, std::string>> params = {
            {0x0701, std::string{char(userKey >> 24), char(userKey >> 16), char(userKey >> 8),
                                 char(userKey)}},
            {0x0401, result}};
        // An empty version adds no version parameter at all.
        if (!version.empty()) params.emplace_back(0x0DA0, version);
        auto packet = std::make_unique<CMsgPacket>(true);
        for (const auto& [id, value] : params) {
            packet->AddParam(id, static_cast<uint16_t>(value.size()), value.data());
        }
        packet->MakeSendBuf(2, 1, 0, 0, 0, 0x55, 0x01, 0x02, deviceKey);
        // Copies only the first send buffer, so the answer must fit into one fragment.
        return {packet->GetSendBuf(1), packet->GetSendBuf(1) + packet->GetSendBufLen(1)};
    }

    // Calls ProcessRcvBuffer directly, as the stack thread would, and returns its result.
    bool Feed(const std::vector<uint8_t>& body) {
        return m_fixture.m_pSip->ProcessRcvBuffer(body.data(), static_cast<int>(body.size()));
    }

    SipFixture m_fixture{false};
};

TEST_F(SipInterfaceTest, LoginAnswerVariants) {
    // A failed login traces its code, does not register, and leaves the key for the next one.
    ASSERT_TRUE(Feed(LoginAnswer(0x131, std::string("\x00\x03", 2), "R6.1.5", 0xabcd1234)));
    ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 1; }));
    EXPECT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("[SIP] Login fail [0x0003]"); }));
    EXPECT_EQ(m_fixture.m_pSip->GetUserKey(), "00000000");
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=00000000;encryption=1");
    EXPECT_EQ(dllGetHeaderTexts().m_strFrom.find("00000000@"), 10u);

    // A 5.x server: registered without a new device key.
    ASSERT_TRUE(Feed(LoginAnswer(0x131, std::string("\x00\x00", 2), "R5.0.1", 0xabcd1234)));
    ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 2; }));
    EXPECT_EQ(m_fixture.m_pSip->GetUserKey(), "00000131");
    EXPECT_EQ(dllGetHeaderTexts().m_strFrom.find("00000131@"), 10u);
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=00000000;encryption=1");

    // Once logged in, a later message is passed on without login handling.
    ASSERT_TRUE(Feed(LoginAnswer(0x999, std::string("\x00\x00", 2), "R6.1.5", 0x12345678)));
    ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 3; }));
    EXPECT_EQ(m_fixture.m_pSip->GetUserKey(), "00000131");
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=00000000;encryption=1");
}

TEST_F(SipInterfaceTest, SixServerRegistersWithThePacketsDeviceKey) {
    // Unlike the R5 case, this version takes the device key from the packet, and the trace shows
    // it only masked.
    ASSERT_TRUE(Feed(LoginAnswer(0x131, std::string("\x00\x00", 2), "R6.1.5", 0xabcd1234)));
    ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 1; }));
    EXPECT_EQ(dllMessageContentType(), "application/zor+relay;devicekey=abcd1234;encryption=1");
    EXPECT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("[SIP]Ver:6 DeviceKey:********"); }));
    EXPECT_FALSE(Seen().HasLine("abcd1234"));
}

TEST_F(SipInterfaceTest, FragmentsInOneBodyCompleteOnceAndStrayOnesAreDropped) {
    // One message in two fragments, back to back in one body: one delivery.
    auto packet = std::make_unique<CMsgPacket>(true);
    // 1500 bytes of parameter need two fragments, as the count check confirms.
    const std::string big(1500, 'x');
    packet->AddParam(0x0D01, static_cast<uint16_t>(big.size()), big.data());
    packet->MakeSendBuf(2, 0, 0, 7, 8, 0x66, 0x03, 0x05, 0);
    ASSERT_EQ(packet->GetSendBufCount(), 2);
    std::vector<uint8_t> body(packet->GetSendBuf(1), packet->GetSendBuf(1) + packet->GetSendBufLen(1));
    body.insert(body.end(), packet->GetSendBuf(2), packet->GetSendBuf(2) + packet->GetSendBufLen(2));
    // Each body ends with one zero byte after the fragments, as the gateway test's raw bodies also
    // do.
    body.push_back(0);  // the zero byte behind a fragment
    ASSERT_TRUE(Feed(body));
    ASSERT_TRUE(zor_test::WaitFor([] { return Seen().Packets() == 1; }));
    EXPECT_EQ(Seen().Packet(0).m_params.at(0).second, big);

    // The second fragment alone belongs to no message in assembly.
    const std::vector<uint8_t> stray(packet->GetSendBuf(2), packet->GetSendBuf(2) + packet->GetSendBufLen(2));
    // Fed alone, the second fragment returns false and leaves the failure line in the trace.
    EXPECT_FALSE(Feed(stray));
    EXPECT_TRUE(zor_test::WaitFor([] { return Seen().HasLine("ProcessRcvBuffer-fail"); }));

    // Bytes too short for a header are read only after their length is checked.
    auto tiny = std::make_unique<uint8_t[]>(3);
    tiny[0] = 0; tiny[1] = 3; tiny[2] = 1;
    EXPECT_FALSE(m_fixture.m_pSip->ProcessRcvBuffer(tiny.get(), 3));
    EXPECT_FALSE(m_fixture.m_pSip->ProcessRcvBuffer(nullptr, 10));
    EXPECT_FALSE(m_fixture.m_pSip->ProcessRcvBuffer(tiny.get(), 0));
    // Gives a wrong delivery time to arrive before the count is checked; it must still be the one
    // message.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Seen().Packets(), 1u);

    // After Release, bodies are refused.
    ASSERT_TRUE(m_fixture.m_pSip->Release());
    // After Release the same valid body is refused, and nothing more is delivered.
    EXPECT_FALSE(Feed(body));
    EXPECT_EQ(Seen().Packets(), 1u);
}

}  // namespace
}  // namespace sip_test
