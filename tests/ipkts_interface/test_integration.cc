// CIPKTSInterface over the real IPKTS stack on loopback, against the python call-server peer:
// server messages reach the callbacks, keep-alives are answered on the wire, and ZOR messages
// travel in 0xC7 to the server and in 0xD7 from it; a message the retransmissions cannot get
// through is reported under its request id.
#include <gtest/gtest.h>

#include <cstring>

#include "ipkts/interface/ipkts_interface.h"
#include "tests/ipkts_interface/callback_log.h"
#include "tests/ipkts_stack/call_server_peer.h"
#include "tests/ipkts_stack/stack_test_util.h"

using namespace ipkts_test;

namespace {

constexpr uint32_t SESSION = 0x00C0FFEE;

class InterfaceWithServer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_peer.Ready());
        CallbackLog::Get().Reset();
        m_if.m_pfnIPKTSCallBack = &OnEvent;
        m_if.m_pfnZORCallBack = &OnZor;
        m_if.m_pfnCtlCallBack = &OnControl;
        m_if.m_nStopWaitCount = 0;
        m_if.m_strBaseDir = m_dir.path();
        ASSERT_TRUE(m_if.Initialize("127.0.0.1", nullptr, "127.0.0.2", m_peer.Port(), 0, 0, nullptr));
        m_peer.Command("target 127.0.0.1 " + std::to_string(ntohs(ptKTSProtGetLocalPort())));
        // The stack takes its server from the first message sent there: a message 0 with the
        // SlotID that keep-alive replies carry.
        Send(0, 0x0105, L"");
        auto rx = m_peer.Wait("RX");
        ASSERT_TRUE(rx);
        ASSERT_EQ(FromHex((*rx)[4])[6], 0);
        m_if.m_dwSessionCallID = SESSION;
    }
    void TearDown() override { m_if.Release(); }

    void Send(uint8_t type, uint16_t slot, const std::wstring& values, const std::wstring& requestId = L"") {
        auto packet = std::make_unique<CIPKTSPacket>();
        ASSERT_TRUE(packet->BuildFromJson(SESSION, slot, m_if.m_strServerAddrW, m_if.m_wServerPort,
                                          type, values));
        m_if.SendPacket(requestId, std::move(packet));
    }
    void ServerSends(uint8_t type, const Bytes& body, uint8_t slot = 0) {
        Bytes message = AppMessage(type, body, 2, SESSION);
        message[4] = slot;
        ASSERT_TRUE(m_peer.Command("send 21 04 " + Hex(message)));
    }

    zor_test::TempDir m_dir;
    CallServerPeer m_peer;
    CIPKTSInterface m_if{"IPKTSThread"};
};

}  // namespace

TEST_F(InterfaceWithServer, CallEventBecomesOneEventWithSlotAndJson) {
    ServerSends(31, {}, 7);
    ServerSends(0x10, {0x2E, 3, 'B', 'o', 'b', 0x37, 2, '4', '2'});
    const auto reports = CallbackLog::Get().WaitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].id, 31);
    EXPECT_EQ(reports[1].kind, 'I');
    EXPECT_EQ(reports[1].slot, 7u);
    EXPECT_EQ(reports[1].id, 0x10);
    EXPECT_EQ(reports[1].text, L"{ \"x2E\":\"Bob\", \"x37\":\"42\"}");
    EXPECT_EQ(m_peer.Count("BAD"), 0);
}

// With the stack's TCP reporting on, a connection the call server opens is reported as event 0
// with the stack's element list as JSON.
TEST_F(InterfaceWithServer, TcpConnectionEventIsReported) {
    ptKTSProtSetTCPReport(1);
    ASSERT_TRUE(m_peer.Command("tcpconnect 5588"));
    auto connected = m_peer.Wait("TCPOK");
    const auto reports = CallbackLog::Get().WaitFor(1);
    ptKTSProtSetTCPReport(0);
    ASSERT_TRUE(connected);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 'I');
    EXPECT_EQ(reports[0].id, 0);
    // The stack writes its values in host order, the interface reads them as big-endian.
    auto asRead = [](uint32_t value, size_t size) {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        uint32_t read = 0;
        for (size_t i = 0; i < size; ++i) read = read << 8 | bytes[i];
        return read;
    };
    auto dotted = [&](uint32_t hostIp) {
        const uint32_t v = asRead(hostIp, 4);
        return std::to_wstring(v >> 24) + L"." + std::to_wstring(v >> 16 & 255) + L"." +
               std::to_wstring(v >> 8 & 255) + L"." + std::to_wstring(v & 255);
    };
    const std::wstring& json = reports[0].text;
    const uint32_t peerPort = static_cast<uint32_t>(std::stoi((*connected)[1]));
    const std::wstring socketField = L"{ \"x00\":\"0\", \"x01\":\"";
    ASSERT_EQ(json.compare(0, socketField.size(), socketField), 0) << json;
    const std::wstring rest = L"\", \"x02\":\"" + dotted(HostIp("127.0.0.1")) + L"\", \"x03\":\"" +
                              std::to_wstring(asRead(5588, 2)) + L"\", \"x04\":\"" +
                              dotted(HostIp("127.0.0.2")) + L"\", \"x05\":\"" +
                              std::to_wstring(asRead(peerPort, 2)) + L"\", \"x06\":\"0\", \"x07\":\"0\"}";
    ASSERT_GT(json.size(), rest.size());
    EXPECT_EQ(json.substr(json.size() - rest.size()), rest);
}

TEST_F(InterfaceWithServer, EmptyKeepAliveIsAnsweredOnTheWire) {
    ServerSends(29, {});
    auto rx = m_peer.Wait("RX");
    ASSERT_TRUE(rx);
    Bytes reply = AppMessage(29, {0x48, 2, 0x01, 0x05}, 2, SESSION);
    reply[4] = 0;
    EXPECT_EQ((*rx)[4], Hex(reply));
    ASSERT_EQ(CallbackLog::Get().WaitFor(1).size(), 1u);  // and the page still hears of it

    ServerSends(29, {0xAA});
    ASSERT_EQ(CallbackLog::Get().WaitFor(2).size(), 2u);
    EXPECT_FALSE(m_peer.Wait("RX", std::chrono::milliseconds(300)));
}

TEST_F(InterfaceWithServer, ZorMessagesBothWays) {
    auto zor = std::make_unique<CMsgPacket>(true);
    const uint8_t text[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(zor->AddParam(0x0201, sizeof text, text));
    ASSERT_TRUE(zor->MakeSendBufIPKTS(SESSION, 1, 2));
    const Bytes fragment(zor->GetSendBuf(1), zor->GetSendBuf(1) + zor->GetSendBufLen(1));
    auto packet = std::make_unique<CIPKTSPacket>();
    ASSERT_TRUE(packet->BuildFromMsgPacket(SESSION, 0, m_if.m_strServerAddrW, m_if.m_wServerPort,
                                           std::move(zor)));
    m_if.SendPacket(L"", std::move(packet));
    auto rx = m_peer.Wait("RX");
    ASSERT_TRUE(rx);
    const Bytes got = FromHex((*rx)[4]);
    ASSERT_GE(got.size(), 9u);
    EXPECT_EQ(got[6], 0xC7);
    EXPECT_EQ(Bytes(got.begin() + 9, got.end()), fragment);

    ServerSends(0xD7, fragment);
    const auto reports = CallbackLog::Get().WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 'Z');
    EXPECT_TRUE(reports[0].hasPacket);
    EXPECT_EQ(reports[0].packetParams, 1);
}

TEST_F(InterfaceWithServer, GivenUpMessageIsReportedUnderItsRequestId) {
    ASSERT_TRUE(m_peer.Command("drop 5"));  // the first send and every retransmission
    Send(0x10, 0x0105, L"{\"x2E\":\"lost\"}", L"17");
    Send(0x10, 0x0105, L"{\"x2E\":\"next\"}", L"18");
    const auto reports = CallbackLog::Get().WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, 'C');
    EXPECT_EQ(reports[0].id, -1);
    EXPECT_EQ(reports[0].requestId, L"17");
    EXPECT_EQ(reports[0].text, L"Send Fail!");
    // The message behind it gets through, and is not reported.
    auto rx = m_peer.Wait("RX");
    ASSERT_TRUE(rx);
    EXPECT_NE((*rx)[4].find(Hex(Bytes{'n', 'e', 'x', 't'})), std::string::npos);
    EXPECT_EQ(CallbackLog::Get().WaitFor(1).size(), 1u);
}
