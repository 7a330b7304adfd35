// CIPKTSInterface over a fake stack: the session filter, keep-alive replies, the slot, message
// 160, embedded ZOR messages, fragment pacing, NAT outcomes and a prompt release.
#include <gtest/gtest.h>

#include <future>

#include "core/utilities.h"
#include "ipkts/interface/ipkts_interface.h"
#include "tests/ipkts_interface/callback_log.h"
#include "tests/ipkts_interface/fake_stack.h"

using namespace ipkts_test;

namespace {

// Builds the 9-byte header plus body: call id big-endian, slot, the constant 2, the type, and the
// body length big-endian. For example, call id 0x77, slot 0, type 29, empty body gives 00 00 00 77
// 00 02 1D 00 00.
Bytes AppMessage(uint32_t callId, uint8_t slot, uint8_t type, const Bytes& body) {
    Bytes message(9 + body.size());
    const uint8_t header[9] = {static_cast<uint8_t>(callId >> 24), static_cast<uint8_t>(callId >> 16),
                               static_cast<uint8_t>(callId >> 8), static_cast<uint8_t>(callId), slot, 2,
                               type, static_cast<uint8_t>(body.size() >> 8),
                               static_cast<uint8_t>(body.size())};
    for (size_t i = 0; i < 9; ++i) message[i] = header[i];
    for (size_t i = 0; i < body.size(); ++i) message[9 + i] = body[i];
    return message;
}

// A sessionless message that every case ends with, so that a case can wait for its reports.
constexpr uint8_t SENTINEL = 26;

class InterfaceTest : public testing::Test {
protected:
    // Every case gets a new fake stack shared with a new interface, and the callback log is
    // emptied.
    void SetUp() override {
        CallbackLog::Get().Reset();
        m_stack = std::make_shared<FakeStack>();
        m_if = std::make_unique<CIPKTSInterface>("IPKTSThread", m_stack);
        m_if->m_pfnIPKTSCallBack = &OnEvent;
        m_if->m_pfnZORCallBack = &OnZor;
        m_if->m_pfnCtlCallBack = &OnControl;
        m_if->m_nStopWaitCount = 0;
    }
    void TearDown() override {
        if (m_if) m_if->Release();
    }
    // After Initialize, waits until the interface thread is blocked in Receive.
    void Start(const std::string& server = "127.0.0.1") {
        ASSERT_TRUE(m_if->Initialize("127.0.0.1", nullptr, server, 5588, 0, 0, nullptr));
        ASSERT_TRUE(m_stack->WaitForReader());
    }
    // Delivers the messages, then the sentinel; returns the reports before the sentinel.
    std::vector<Report> Exchange(const std::vector<Bytes>& messages) {
        // WaitFor(0) returns at once with the current log, whose size marks where this exchange's
        // reports begin.
        const size_t before = CallbackLog::Get().WaitFor(0).size();
        for (const Bytes& message : messages) m_stack->Deliver(message);
        m_stack->Deliver(AppMessage(0, 0, SENTINEL, {}));
        std::vector<Report> reports;
        // Waits for one more report at a time until the sentinel's event arrives. If a WaitFor
        // times out with fewer than n reports, the loop gives up and returns what it has.
        for (size_t n = before + 1;; ++n) {
            reports = CallbackLog::Get().WaitFor(n);
            if (reports.size() < n) break;
            if (reports.back().kind == 'I' && reports.back().id == SENTINEL) {
                reports.pop_back();
                break;
            }
        }
        return std::vector<Report>(reports.begin() + static_cast<long>(before), reports.end());
    }
    void SendJson(uint8_t type, uint16_t slot, const std::wstring& values,
                  const std::wstring& requestId = L"r1") {
        auto packet = std::make_unique<CIPKTSPacket>();
        ASSERT_TRUE(packet->BuildFromJson(m_if->m_dwSessionCallID.load(), slot,
                                          m_if->m_strServerAddrW, 5588, type, values));
        m_if->SendPacket(requestId, std::move(packet));
    }

    std::shared_ptr<FakeStack> m_stack;
    std::unique_ptr<CIPKTSInterface> m_if;
};

}  // namespace

TEST_F(InterfaceTest, SessionFilter) {
    Start();
    struct Case {
        const char* name;
        uint32_t session;
        uint32_t callId;
        uint8_t type;
        bool reported;
    };
    // Type 30 is never reported. Types 1 and 161 are reported without a session. Other types are
    // reported only when their call id equals the session.
    const Case cases[] = {
        {"30 without session", IPKTS_NO_SESSION, 0, 30, false},
        {"30 in the session", 5, 5, 30, false},
        {"1 without session", IPKTS_NO_SESSION, 9, 1, true},
        {"161 without session", IPKTS_NO_SESSION, 9, 161, true},
        {"other without session", IPKTS_NO_SESSION, 9, 0x10, false},
        {"other in the session", 9, 9, 0x10, true},
        {"other of another call", 9, 8, 0x10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_if->m_dwSessionCallID = c.session;
        const auto reports = Exchange({AppMessage(c.callId, 0, c.type, {})});
        ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(reports[0].id, c.type);
            // An empty body is reported as "{ }".
            EXPECT_EQ(reports[0].text, L"{ }");
        }
    }
}

TEST_F(InterfaceTest, KeepAliveReplies) {
    Start("10.1.2.3");
    m_if->m_dwSessionCallID = 0x77;
    const Bytes empty = AppMessage(0x77, 0, 29, {});
    // No reply before a message 0 with a SlotID went out.
    EXPECT_EQ(Exchange({empty}).size(), 1u);
    EXPECT_TRUE(m_stack->PostedMessages().empty());

    SendJson(0, 0x0102, L"");
    ASSERT_EQ(m_stack->PostedMessages().size(), 1u);
    // Sending message 0 with slot 0x0102 stores that slot as the one keep-alive replies carry.
    EXPECT_EQ(m_if->m_wAliveSlotID.load(), 0x0102);

    const auto reports = Exchange({empty, AppMessage(0x77, 0, 29, {0x01, 0xAA}),
                                   AppMessage(0x77, 0, 29, {0xAB})});
    ASSERT_EQ(reports.size(), 3u);  // every 29 still reaches the page
    auto posted = m_stack->PostedMessages();
    ASSERT_EQ(posted.size(), 3u);  // 0xAA gets none; 0xAB does for another system type
    EXPECT_EQ(posted[1].message,
              AppMessage(0x77, 0, 29, {0x48, 2, 0x01, 0x02}));
    Bytes addr(posted[1].addrBlock);
    EXPECT_EQ(addr.size(), 10u);

    // With system type 7, a 29 with body {0xAB} no longer gets a reply.
    m_if->m_nSystemType = 7;
    Exchange({AppMessage(0x77, 0, 29, {0xAB})});
    EXPECT_EQ(m_stack->PostedMessages().size(), 3u);
}

TEST_F(InterfaceTest, SlotOfMessage31IsUsedEverywhere) {
    Start();
    const auto reports = Exchange({AppMessage(0, 9, 31, {})});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].slot, 9u);
    SendJson(0x10, 0, L"");
    ASSERT_EQ(m_stack->PostedMessages().size(), 1u);
    // The slot 9 learnt from message 31 replaces the 0 passed to SendJson in byte 4 of the
    // outgoing message.
    EXPECT_EQ(m_stack->PostedMessages()[0].message[4], 9);
}

TEST_F(InterfaceTest, Message160) {
    Start();
    m_if->m_dwSessionCallID = 3;
    const auto reports = Exchange({
        AppMessage(3, 0, 0xA0, {1, 3, 0x71, 0x01, 0x02}),  // phone command
        AppMessage(3, 0, 0xA0, {1, 3, 0x10, 0x01, 0x02}),  // not a phone command
        AppMessage(3, 0, 0xA0, {2, 3, 1, 0, 1}),           // lamps
        AppMessage(3, 0, 0xA0, {9, 1, 1}),                 // unknown sub-type
        AppMessage(3, 0, 0xA0, {1}),                       // too short
        AppMessage(4, 0, 0xA0, {1, 3, 0x71, 0x01, 0x02}),  // another call
    });
    // Only the phone command and the lamp list are reported. The other sub-type, the short message
    // and the other call's message give no report.
    ASSERT_EQ(reports.size(), 2u);
    std::wstring command, lamps;
    const Bytes commandData = {0x71, 0x01, 0x02}, lampData = {1, 0, 1};
    ASSERT_TRUE(PhoneCommandToJson(command, commandData.data(), 3));
    ASSERT_TRUE(LampListToJson(lamps, lampData.data(), 3, 3));
    EXPECT_EQ(reports[0].id, 0xA0);
    EXPECT_EQ(reports[0].text, command);
    EXPECT_EQ(reports[1].text, lamps);
}

TEST_F(InterfaceTest, EmbeddedZorMessageReachesZorCallBack) {
    Start();
    m_if->m_dwSessionCallID = 3;
    CMsgPacket sent(true);
    const uint8_t value[] = {'h', 'i'};
    ASSERT_TRUE(sent.AddParam(0x0201, 2, value));
    ASSERT_TRUE(sent.MakeSendBufIPKTS(3, 1, 2));
    const Bytes fragment(sent.GetSendBuf(1), sent.GetSendBuf(1) + sent.GetSendBufLen(1));
    // A valid fragment reaches the ZOR callback as a packet with one parameter. A body that cannot
    // be parsed still calls it, with no packet.
    const auto reports = Exchange({AppMessage(3, 0, 0xD7, fragment), AppMessage(3, 0, 0xD7, {1, 2})});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, 'Z');
    EXPECT_TRUE(reports[0].hasPacket);
    EXPECT_EQ(reports[0].packetParams, 1);
    EXPECT_EQ(reports[1].kind, 'Z');
    EXPECT_FALSE(reports[1].hasPacket);
}

TEST_F(InterfaceTest, FragmentsArePacedFromTheSecondOn) {
    Start();
    auto zor = std::make_unique<CMsgPacket>(true);
    const Bytes value(2000, 0x5A);
    ASSERT_TRUE(zor->AddParam(0x0201, static_cast<uint16_t>(value.size()), value.data()));
    ASSERT_TRUE(zor->MakeSendBufIPKTS(3, 1, 2));
    // A 2000-byte value needs three fragments.
    ASSERT_EQ(zor->GetSendBufCount(), 3);
    auto packet = std::make_unique<CIPKTSPacket>();
    ASSERT_TRUE(packet->BuildFromMsgPacket(3, 0, L"127.0.0.1", 5588, std::move(zor)));
    const auto start = std::chrono::steady_clock::now();
    m_if->SendPacket(L"", std::move(packet));
    const auto end = std::chrono::steady_clock::now();
    const auto posted = m_stack->PostedMessages();
    ASSERT_EQ(posted.size(), 3u);
    for (const Posted& p : posted) EXPECT_EQ(p.message[6], 0xC7);
    // Pauses follow the second and the third fragment (lower bounds only).
    EXPECT_GE(posted[2].at - posted[1].at, std::chrono::milliseconds(10));
    EXPECT_GE(end - start, std::chrono::milliseconds(20));
}

TEST_F(InterfaceTest, NatOutcomes) {
    struct Case {
        const char* name;
        bool enabled;
        std::vector<int> states;
        std::string server;
        bool sent;
        int starts;  // NAT tests started
    };
    const Case cases[] = {
        {"done", true, {8, 8, 16}, "127.0.0.1", true, 1},
        {"NAT test off", false, {16}, "127.0.0.1", false, 1},
        {"failed: restarted", true, {8, 32}, "127.0.0.1", false, 2},
        {"not ready: restarted", true, {2}, "127.0.0.1", false, 2},
        {"unknown state", true, {64}, "127.0.0.1", false, 1},
        {"never ends: bounded", true, {8}, "127.0.0.1", false, 1},
        {"server address of one character", true, {16}, "1", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case calls SetUp and TearDown itself, so it gets a fresh stack, interface and log.
        SetUp();
        m_stack->natEnabled = c.enabled;
        m_stack->natStates = c.states;
        // Only the case that never ends waits for the limit.
        m_if->m_nNATWaitLimitMs = c.states == std::vector<int>{8} ? 100 : 10000;
        Start(c.server);
        SendJson(1, 0, L"{\"3F\":\"515\"}", L"q7");
        const auto posted = m_stack->PostedMessages();
        EXPECT_EQ(posted.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(m_stack->natStarts, c.starts);
        // When the registration was sent, WaitFor(0) returns at once, and the log must hold no
        // failure.
        const auto reports = CallbackLog::Get().WaitFor(c.sent ? 0 : 1);
        if (c.sent) {
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].kind, 'C');
            EXPECT_EQ(reports[0].id, -1);
            EXPECT_EQ(reports[0].requestId, L"q7");
            EXPECT_EQ(reports[0].text, L"STUN Fail!");
        }
        TearDown();
    }
}

TEST_F(InterfaceTest, NatElementsOfARegistration) {
    Start();
    // Not behind NAT: mapped address and port equal the local ones.
    m_stack->mappedIp = 0x7F000001;
    m_stack->mappedPort = 5588;
    auto packet = std::make_unique<CIPKTSPacket>();
    // The registration's elements are rewritten before sending. The outgoing bytes must equal the
    // first fragment of a packet built from the expected element list.
    ASSERT_TRUE(packet->BuildFromJson(0, 0, L"127.0.0.1", 5588, 1, L"{\"3F\":\"515\"}"));
    CIPKTSPacket expected;
    ASSERT_TRUE(expected.BuildFromJson(0, 0, L"127.0.0.1", 5588, 1,
        L"{\"07\":\"5588\",\"09\":\"0\",\"0E\":\"1\",\"3F\":\"3\",\"4C\":\"127.0.0.1\",\"4D\":\"5588\"}"));
    m_if->SendPacket(L"", std::move(packet));
    const auto posted = m_stack->PostedMessages();
    ASSERT_EQ(posted.size(), 1u);
    Bytes want;
    ASSERT_TRUE(expected.GetFragment(0, want, 1));
    EXPECT_EQ(posted[0].message, want);
}

TEST_F(InterfaceTest, MissingCallbacksEndTheThread) {
    m_if->m_pfnZORCallBack = nullptr;
    ASSERT_TRUE(m_if->Initialize("127.0.0.1", nullptr, "127.0.0.1", 5588, 0, 0, nullptr));
    // Polls for up to 5 seconds for the interface thread to end.
    for (int i = 0; i < 500 && m_if->IsAlive(); ++i) CUtilities::SleepMs(10);
    EXPECT_FALSE(m_if->IsAlive());
}

TEST_F(InterfaceTest, FailedStackStartFailsInitialize) {
    m_stack->initResult = -2;
    EXPECT_FALSE(m_if->Initialize("127.0.0.1", nullptr, "127.0.0.1", 5588, 0, 0, nullptr));
}

TEST_F(InterfaceTest, ReleaseWakesABlockedRead) {
    Start();
    // Release runs on another thread while the interface thread is blocked in Receive. It must
    // finish within 5 seconds, which needs CloseQueue to wake the read.
    auto released = std::async(std::launch::async, [&] { return m_if->Release(); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(released.get());
    EXPECT_FALSE(m_if->IsAlive());
    EXPECT_EQ(m_stack->releases, 1);
}

TEST_F(InterfaceTest, Message31ToAShortServerAddressGoesToTheGroup) {
    Start("1.2");
    SendJson(31, 0, L"");
    const auto posted = m_stack->PostedMessages();
    ASSERT_EQ(posted.size(), 1u);
    // With a server address this short, message 31 is posted as multicast.
    EXPECT_TRUE(posted[0].multicast);
}

TEST_F(InterfaceTest, SystemTypeIsLearntOnceFromTheServer) {
    Start();
    Exchange({AppMessage(0, 0, 1, {0x70, 1, 7})});
    EXPECT_EQ(m_if->m_nSystemType.load(), 7u);
    // A second message 1 leaves the system type learnt from the first one unchanged.
    Exchange({AppMessage(0, 0, 1, {0x70, 1, 3})});
    EXPECT_EQ(m_if->m_nSystemType.load(), 7u);
}
