// The "iptks_cmd:" and "zor_cmd:" families with the real interfaces in place: a CIPKTSInterface on
// the real IPKTS stack beside the python call-server peer, and a CSIPInterface beside the fake
// SIP gateway. What the peers receive is read back with the real message classes.
#include <arpa/inet.h>

#include <optional>

#include "controller/page_events.h"
#include "messaging/msg_packet.h"
#include "tests/common/peer_process.h"
#include "tests/controller/controller_fixture.h"
#include "tests/controller/query_answers.h"
#include "tests/controller/handler_access.h"
#include "tests/ipkts_stack/call_server_peer.h"
#include "tests/ipkts_stack/stack_test_util.h"

namespace zor_test {
namespace {

using ipkts_test::Bytes;
using ipkts_test::FromHex;
using Answer = webfw::FakeBackend::QueryAnswers;

// The CallID that several tests send as text; both the interface's session call id and the first
// four bytes of the message the server receives must equal it.
constexpr uint32_t kSession = 0x00C0FFEE;
// The message type at byte 6 of an IPKTS message that carries a ZOR packet to the server.
constexpr uint8_t kMsgZorToServer = 0xC7;

// Does no escaping, so keys and values passed through it must hold no quote or backslash.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "zor_cmd:{header}tslValues:{values}" from header members given as "key":"value" pairs.
std::string Query(const std::string& prefix,
                  const std::vector<std::pair<std::string, std::string>>& header,
                  const std::string& values) {
    // For example, prefix "zor_cmd:", header {{"CallID","5"},{"SlotID","1"}} and values "{}" give
    // zor_cmd:{"CallID":"5","SlotID":"1"}tslValues:{}.
    std::string text = prefix + "{";
    for (size_t i = 0; i < header.size(); ++i)
        text += (i ? "," : "") + Quoted(header[i].first) + ":" + Quoted(header[i].second);
    return text + "}tslValues:" + values;
}

// Reads four bytes starting at `at` with the most significant first: bytes 00 AB CD EF give
// 0x00ABCDEF. The caller must first check that at + 3 is inside the buffer.
uint32_t BigEndian32(const Bytes& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// Copies the parameter's raw bytes into a string, so a numeric value comes back as bytes: "5"
// under x0101 reads as "\x05". A missing parameter gives "<missing>", which fails the comparison
// with a readable message.
std::string ParamText(const CMsgPacket& packet, uint16_t id) {
    int length = 0;
    const uint8_t* value = packet.GetParam(id, &length);
    return value ? std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(length))
                 : "<missing>";
}

class ProtocolFamilyTest : public ControllerTest {
protected:
    // The base SetUp creates the handler, which every later step reads or fills.
    void SetUp() override {
        ControllerTest::SetUp();
        ASSERT_TRUE(callServer.Ready());
        ASSERT_TRUE(gateway.Ready());
        // The peers serve the whole suite, so events left by earlier tests are drained with a zero
        // timeout before this test causes any.
        while (callServer.Wait("RX", std::chrono::milliseconds(0))) {
        }
        while (gateway.Await({"REQ"}, std::chrono::milliseconds(0))) {
        }
        std::shared_ptr<CDebugTrace> trace = CQueryHandlerTestAccess::Trace(*handler);

        // Callbacks and the queue directory are set before Initialize; the code page callbacks are
        // set after it succeeds. The queue directory is this test's own temporary directory.
        auto ipkts = std::make_unique<CIPKTSInterface>("IPKTSThread");
        ipkts->m_pfnIPKTSCallBack = IPKTSCallBack;
        ipkts->m_pfnZORCallBack = ZORCallBack;
        ipkts->m_pfnCtlCallBack = CtlEventCallBack;
        ipkts->m_nStopWaitCount = 0;
        ipkts->m_strBaseDir = queues.path();
        ASSERT_TRUE(ipkts->Initialize("127.0.0.1", nullptr, "127.0.0.2", callServer.Port(), 0, 0,
                                      trace.get()));
        ipkts->m_pfnGetEncoding = CodePageEncodingCallBack;
        ipkts->m_pfnDecodeText = CodePageDecodeCallBack;
        ipkts->m_pfnEncodeText = CodePageEncodeCallBack;
        // The call server is told where to send its replies: the stack's local port, turned from
        // network byte order into a number with ntohs.
        ASSERT_TRUE(callServer.Command("target 127.0.0.1 " +
                                       std::to_string(ntohs(ptKTSProtGetLocalPort()))));
        // From here the handler owns the interface, and every "iptks_cmd:" query and IPKTS-carried
        // ZOR query reaches it.
        CQueryHandlerTestAccess::IPKTS(*handler) = std::move(ipkts);

        auto sip = std::make_unique<CSIPInterface>("SIPInterface");
        sip->m_pfnZORCallBack = ZORCallBack;
        sip->m_pfnCtlCallBack = CtlEventCallBack;
        sip->m_bTraceOn = true;  // as the controller starts it
        // On failure the interface's last error is streamed into the assertion message.
        ASSERT_TRUE(sip->Initialize("127.0.0.1", "127.0.0.1", 0, "", 0, trace.get()))
            << sip->GetLastError();
        // Same hand-over as for IPKTS; "zor_cmd:" queries without an IPKTS ZorStandard now reach
        // this SIP interface.
        CQueryHandlerTestAccess::SIP(*handler) = std::move(sip);

        // The stack takes its server from the first message sent there: a keep-alive (type 0)
        // with the slot that keep-alive replies carry.
        ASSERT_EQ(Ask(Query("iptks_cmd:",
                            {{"RequestID", "0"}, {"CallID", "FEFEFEFE"}, {"SlotID", "261"},
                             {"EventID", "0"}},
                            "")).response,
                  "Command Processed");
        // Reading this keep-alive off the queue, and checking that its type at byte 6 is 0, leaves
        // each test's first NextIPKTSMessage returning the message it sent itself.
        std::optional<Bytes> first = NextIPKTSMessage();
        ASSERT_TRUE(first);
        ASSERT_EQ((*first)[6], 0);
    }

    // Runs even when SetUp stopped partway, so every step checks the handler and the interface
    // before using them. Each interface is released before it is destroyed, SIP first and then
    // IPKTS, and only then does the base fixture tear down the handler.
    void TearDown() override {
        if (handler) {
            if (auto& sip = CQueryHandlerTestAccess::SIP(*handler)) sip->Release();
            CQueryHandlerTestAccess::SIP(*handler).reset();
            if (auto& ipkts = CQueryHandlerTestAccess::IPKTS(*handler)) ipkts->Release();
            CQueryHandlerTestAccess::IPKTS(*handler).reset();
        }
        ControllerTest::TearDown();
    }

    // Precondition: SetUp put an IPKTS interface in place; it is dereferenced without a check.
    CIPKTSInterface& IPKTS() { return *CQueryHandlerTestAccess::IPKTS(*handler); }

    // The next application message the call server accepted, header included (NAT-test
    // requests, class 53, are the stack's own).
    std::optional<Bytes> NextIPKTSMessage() {
        // Skips RX events whose class field (field 2) is "53" and returns the hex payload (field
        // 4) as bytes. It returns nullopt once Wait gives up with no event.
        for (;;) {
            std::optional<ipkts_test::CallServerPeer::Event> rx = callServer.Wait("RX");
            if (!rx) return std::nullopt;
            if ((*rx)[2] != "53") return FromHex((*rx)[4]);
        }
    }

    // The next ZOR message the gateway received, read back from its (unscrambled) fragment.
    std::unique_ptr<CMsgPacket> NextSIPMessage() {
        // The gateway reports each received MESSAGE request with its plain fragment as hex under
        // "plain".
        std::optional<PeerProcess::Event> request = gateway.Await({"REQ", "MESSAGE"});
        if (!request) return nullptr;
        const Bytes fragment = FromHex(PeerProcess::Field(*request, "plain"));
        auto packet = std::make_unique<CMsgPacket>(false);
        int remaining = 0;
        // The count of bytes left over is ignored; only a complete packet is returned, so a
        // partial parse shows up as a null packet at the caller's ASSERT_TRUE.
        packet->ParseRcvBuf(fragment.data(), static_cast<int>(fragment.size()), &remaining);
        return packet->m_bComplete ? std::move(packet) : nullptr;
    }

    // The ZOR message carried in an IPKTS message 0xC7 (after the slot element when there is one).
    static std::unique_ptr<CMsgPacket> ZorInside(const Bytes& message, bool withSlot) {
        // The ZOR packet starts right after the IPKTS header, or 4 bytes later when a slot element
        // comes first. A message no longer than that offset holds no packet and gives nullptr.
        const size_t at = IPKTS_HEADER_SIZE + (withSlot ? 4 : 0);
        if (message.size() <= at) return nullptr;
        auto packet = std::make_unique<CMsgPacket>(false);
        packet->ParseRcvBufIPKTS(message.data() + at, static_cast<int>(message.size() - at));
        return packet->m_bComplete ? std::move(packet) : nullptr;
    }

    // The peers serve the whole suite (each takes a second or two to stop); every test takes
    // only the events it caused.
    static void SetUpTestSuite() {
        // gtest calls this before it constructs the suite's first fixture, so the references bound
        // at 374 and 375 always see live peers.
        s_callServer = new ipkts_test::CallServerPeer();
        s_gateway = new PeerProcess("tests/peers/sip/gateway.py");
    }
    static void TearDownTestSuite() {
        delete s_gateway;
        delete s_callServer;
    }

    // A fresh directory for each test, used as the IPKTS interface's base directory.
    TempDir queues;
    static ipkts_test::CallServerPeer* s_callServer;
    static PeerProcess* s_gateway;
    ipkts_test::CallServerPeer& callServer = *s_callServer;
    PeerProcess& gateway = *s_gateway;
};
// Null until SetUpTestSuite runs, and deleted again by TearDownTestSuite.
ipkts_test::CallServerPeer* ProtocolFamilyTest::s_callServer = nullptr;
PeerProcess* ProtocolFamilyTest::s_gateway = nullptr;

TEST_F(ProtocolFamilyTest, IPKTSQueryReachesTheCallServerAsTheMessageItDescribes) {
    const std::wstring values = L"{\"x2E\":\"Bob-secret\", \"x37\":\"42\"}";
    // EventID is read as hex: "110" is 0x110, and the message type byte is its low byte, 0x10.
    Answer answer = Ask(Query("iptks_cmd:",
                              {{"RequestID", "7"}, {"CallID", "00C0FFEE"}, {"SlotID", "5"},
                               {"EventID", "110"}, {"bIsSlave", "1"}},
                              CefString(values).ToString()));
    ASSERT_TRUE(answer.success) << answer.errorMessage;
    EXPECT_EQ(answer.response, "Command Processed");
    // A real CallID becomes the interface's session: "00C0FFEE" parsed as hex equals kSession.
    EXPECT_EQ(IPKTS().m_dwSessionCallID.load(), kSession);

    std::optional<Bytes> got = NextIPKTSMessage();
    ASSERT_TRUE(got);
    // More than 9 bytes must arrive before byte 6 and the first four bytes are read.
    ASSERT_GT(got->size(), 9u);
    EXPECT_EQ(BigEndian32(*got, 0), kSession);
    EXPECT_EQ((*got)[6], 0x10) << "the low byte of EventID is the message type";
    // The same message as the model builds it from these very arguments, slave element included.
    CIPKTSPacket expected;
    expected.m_bIsSlave = true;
    // The model is built from the same session, slot 5, server address, port, type and values,
    // with the slave flag set because the query sent bIsSlave "1". Its fragment is taken with the
    // interface's current slot id, so byte equality checks the whole encoding.
    ASSERT_TRUE(expected.BuildFromJson(kSession, 5, L"127.0.0.2", callServer.Port(), 0x10, values));
    Bytes wire;
    ASSERT_TRUE(expected.GetFragment(IPKTS().m_nSlotID.load(), wire, 1));
    EXPECT_EQ(*got, wire);

    // A reply of the server in that session reaches the page.
    Bytes reply = ipkts_test::AppMessage(0x10, {0x2E, 3, 'A', 'n', 'n'}, 2, kSession);
    // The server sends the reply to the stack; the test then polls until the handler has queued a
    // page event.
    ASSERT_TRUE(callServer.Command("send 21 04 " + ipkts_test::Hex(reply)));
    ASSERT_TRUE(WaitFor([&] { return !Events().empty(); }));
    const PageEvent event = Events().front();
    // The page event names the reply's slot and message type as two hex digits each.
    EXPECT_EQ(event.header, "{\"CmdType\":\"ipkts\", \"SlotID\":\"00\",\"CmdID\":\"10\"}");
    EXPECT_EQ(event.payload, "{ \"x2E\":\"Ann\"}");

    // FEFEFEFE names no session: the message carries it, the interface's session stays.
    answer = Ask(Query("iptks_cmd:",
                       {{"RequestID", "8"}, {"CallID", "fefefefe"}, {"SlotID", "0"},
                        {"EventID", "0x10"}},
                       "{}"));
    EXPECT_EQ(answer.response, "Command Processed");
    got = NextIPKTSMessage();
    ASSERT_TRUE(got);
    EXPECT_EQ(BigEndian32(*got, 0), 0xFEFEFEFEu);
    EXPECT_EQ(IPKTS().m_dwSessionCallID.load(), kSession);
    // The secret element value must not appear in the trace up to the "sent" marker.
    EXPECT_EQ(TraceLogUpTo("sent").find("Bob-secret"), std::string::npos);
}

TEST_F(ProtocolFamilyTest, IPKTSRequestIDNamesTheSTUNFailureEvent) {
    // Registration needs the NAT test, which this stack has switched off: the message is dropped
    // and the page hears of it under the query's request id.
    IPKTS().m_nNATWaitLimitMs = 300;
    Answer answer = Ask(Query("iptks_cmd:",
                              {{"RequestID", "req-9"}, {"CallID", "1"}, {"SlotID", "1"},
                               {"EventID", "1"}},
                              "{}"));
    EXPECT_EQ(answer.response, "Command Processed");
    ASSERT_TRUE(WaitFor([&] { return !Events().empty(); }));
    // A non-numeric RequestID is passed through unchanged as MsgID.
    EXPECT_EQ(Events().front().header, "{\"CtlEvtType\":-1, \"MsgID\":\"req-9\" }");
    EXPECT_EQ(Events().front().payload, "{\"Msg\":\"STUN Fail!\"}");
}

TEST_F(ProtocolFamilyTest, IPKTSQueriesThatCannotBeBuiltFailAndSendNothing) {
    const struct {
        std::vector<std::pair<std::string, std::string>> header;
        std::string values;
        const char* reply;
    } cases[] = {
        {{{"CallID", "12"}, {"SlotID", "1"}, {"EventID", "10"}}, "", "Value Not Found!"},
        {{{"SlotID", "1"}, {"EventID", "10"}}, "{}", "Process Event Fail!"},
        {{{"CallID", "12G"}, {"SlotID", "1"}, {"EventID", "10"}}, "{}", "Process Event Fail!"},
        {{{"CallID", "123456789"}, {"SlotID", "1"}, {"EventID", "10"}}, "{}",
         "Process Event Fail!"},
        {{{"CallID", "12"}, {"SlotID", "0x10"}, {"EventID", "10"}}, "{}", "Process Event Fail!"},
        {{{"CallID", "12"}, {"SlotID", "65536"}, {"EventID", "10"}}, "{}", "Process Event Fail!"},
        {{{"CallID", "12"}, {"SlotID", "-1"}, {"EventID", "10"}}, "{}", "Process Event Fail!"},
        {{{"CallID", "12"}, {"SlotID", "1"}}, "{}", "Process Event Fail!"},
        {{{"CallID", "12"}, {"SlotID", "1"}, {"EventID", "1x"}}, "{}", "Process Event Fail!"},
    };
    for (const auto& c : cases) {
        std::string text = Query("iptks_cmd:", c.header, c.values);
        if (c.values.empty()) text = text.substr(0, text.find("tslValues:"));
        SCOPED_TRACE(text);
        ExpectFailure(Ask(text), c.reply);
        // The session starts as IPKTS_NO_SESSION because SetUp's keep-alive used FEFEFEFE, and
        // none of these queries may change it.
        EXPECT_EQ(IPKTS().m_dwSessionCallID.load(), IPKTS_NO_SESSION) << "session unchanged";
    }
    // Values the model refuses (a key that names no element): the header was sound, so the
    // session is taken, but nothing goes to the server.
    Answer refused = Ask(Query("iptks_cmd:", {{"CallID", "12"}, {"SlotID", "1"}, {"EventID", "10"}},
                               "{\"zz\":\"secret-pin\"}"));
    EXPECT_EQ(refused.errorMessage, "Process Event Fail!");
    // The header was accepted, so CallID "12" set the session to 0x12 before the values were
    // refused.
    EXPECT_EQ(IPKTS().m_dwSessionCallID.load(), 0x12u);
    // None of them reached the server: the next message it gets is this one.
    ASSERT_EQ(Ask(Query("iptks_cmd:", {{"CallID", "FEFEFEFE"}, {"SlotID", "0"}, {"EventID", "2A"}},
                        "{}"))
                  .response,
              "Command Processed");
    std::optional<Bytes> got = NextIPKTSMessage();
    ASSERT_TRUE(got);
    // Type 0x2A arriving first shows that none of the failed queries left a message queued for the
    // server.
    EXPECT_EQ((*got)[6], 0x2A);
    EXPECT_EQ(TraceLogUpTo("after failures").find("secret-pin"), std::string::npos);
}

TEST_F(ProtocolFamilyTest, ZorStandardChoosesSIPOrIPKTSCarriage) {
    const struct {
        const char* zorStandard;  // null: the key is absent
        bool viaIPKTS;
    } cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"01", false}, {" 1", false},
        {"1", true},      {"2", true}, {"10", true}, {"a", true},
    };
    int viaSIP = 0, viaIPKTS = 0;
    // The peers count events across the whole suite, so only the growth after these baselines is
    // compared.
    const int messagesBefore = gateway.Count({"REQ", "MESSAGE"});
    const int receivedBefore = callServer.Count("RX");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zorStandard ? Quoted(c.zorStandard) : "absent");
        std::vector<std::pair<std::string, std::string>> header = {
            {"RequestID", "3"}, {"CallID", "00ABCDEF"}, {"FunctionCode", "0305"}, {"SlotID", "0"},
            {"Direction", "1"}, {"SvrBlk", "0"},        {"CliBlk", "0"},
            {"SelfKey", "11"},  {"PeerKey", "22"}};
        if (c.zorStandard) header.emplace_back("ZorStandard", c.zorStandard);
        Answer answer = Ask(Query("zor_cmd:", header, "{\"x0201\":\"secret chat\"}"));
        ASSERT_TRUE(answer.success) << answer.errorMessage;
        EXPECT_EQ(answer.response, "Command Processed");
        std::unique_ptr<CMsgPacket> packet;
        if (c.viaIPKTS) {
            ++viaIPKTS;
            std::optional<Bytes> message = NextIPKTSMessage();
            ASSERT_TRUE(message);
            EXPECT_EQ((*message)[6], kMsgZorToServer);
            // With SlotID "0" the ZOR packet follows the IPKTS header directly, with no slot
            // element.
            packet = ZorInside(*message, false);
        } else {
            ++viaSIP;
            packet = NextSIPMessage();
        }
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->m_dwCallID, 0x00ABCDEFu);
        EXPECT_EQ(packet->m_wFCode, 0x0305);
        EXPECT_EQ(ParamText(*packet, 0x0201), "secret chat");
    }
    // Each case reached exactly one peer: SIP cases add only to the gateway's count and IPKTS
    // cases only to the call server's.
    EXPECT_EQ(gateway.Count({"REQ", "MESSAGE"}) - messagesBefore, viaSIP);
    EXPECT_EQ(callServer.Count("RX") - receivedBefore, viaIPKTS);
    EXPECT_EQ(TraceLogUpTo("sent").find("secret chat"), std::string::npos);
}

TEST_F(ProtocolFamilyTest, ZorHeaderReachesThePacketOverEitherCarriage) {
    const struct {
        const char* callId;
        uint32_t expected;
    } callIds[] = {
        {"0", 0}, {"1A2B3C4D", 0x1A2B3C4D}, {"0x00000007", 7}, {"FEFEFEFE", 0xFEFEFEFE},
        {"ffffffff", 0xFFFFFFFF},
    };
    for (bool viaIPKTS : {false, true}) {
        for (const auto& c : callIds) {
            SCOPED_TRACE(std::string(viaIPKTS ? "IPKTS " : "SIP ") + c.callId);
            Answer answer = Ask(Query("zor_cmd:",
                                      {{"ZorStandard", viaIPKTS ? "1" : "0"},
                                       {"CallID", c.callId},
                                       {"FunctionCode", "A1B2"},
                                       {"SlotID", "300"},
                                       {"bIsSlave", "0"},
                                       {"Direction", "2"},
                                       {"SvrBlk", "1F"},
                                       {"CliBlk", "e"},
                                       {"SelfKey", "01020304"},
                                       {"PeerKey", "0xA0B0C0D0"},
                                       {"DeviceKey", "BEEF"}},
                                      "{\"x0101\":\"5\"}"));
            ASSERT_EQ(answer.response, "Command Processed") << answer.errorMessage;
            std::unique_ptr<CMsgPacket> packet;
            if (viaIPKTS) {
                std::optional<Bytes> message = NextIPKTSMessage();
                ASSERT_TRUE(message);
                EXPECT_EQ(BigEndian32(*message, 0), c.expected);
                EXPECT_EQ((*message)[6], kMsgZorToServer);
                // The carrying message names its slot in its first element.
                EXPECT_EQ((*message)[11] << 8 | (*message)[12], 300);
                // A nonzero SlotID puts the slot element before the ZOR packet, so the packet is
                // read 4 bytes further on.
                packet = ZorInside(*message, true);
            } else {
                packet = NextSIPMessage();
            }
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->m_dwCallID, c.expected);
            EXPECT_EQ(packet->m_wFCode, 0xA1B2);
            // The numeric value "5" arrives as the single byte 5.
            EXPECT_EQ(ParamText(*packet, 0x0101), "\x05");
            if (viaIPKTS) continue;  // the IPKTS framing has none of the SIP header fields
            EXPECT_EQ(packet->m_nDirection, 2);
            // Every header member is hex: SvrBlk "1F" gives 0x1F, CliBlk "e" gives 0x0E, and
            // DeviceKey "BEEF" gives 0xBEEF.
            EXPECT_EQ(packet->m_nSvrBlk, 0x1F);
            EXPECT_EQ(packet->m_nCliBlk, 0x0E);
            EXPECT_EQ(packet->m_dwSelfKey, 0x01020304u);
            EXPECT_EQ(packet->m_dwPeerKey, 0xA0B0C0D0u);
            EXPECT_EQ(packet->m_dwDeviceKey, 0xBEEFu);
        }
    }

    // Without DeviceKey the SIP packet's device key is 0.
    ASSERT_EQ(Ask(Query("zor_cmd:",
                        {{"CallID", "5"}, {"FunctionCode", "0101"}, {"Direction", "1"},
                         {"SvrBlk", "0"}, {"CliBlk", "0"}, {"SelfKey", "1"}, {"PeerKey", "2"}},
                        "{\"x0101\":\"1\"}"))
                  .response,
              "Command Processed");
    std::unique_ptr<CMsgPacket> packet = NextSIPMessage();
    ASSERT_TRUE(packet);
    // This message has no ZorStandard, so it goes over SIP; CallID "5" gives 5.
    EXPECT_EQ(packet->m_dwDeviceKey, 0u);
    EXPECT_EQ(packet->m_dwCallID, 5u);
    // The ZOR family never touches the IPKTS session.
    EXPECT_EQ(IPKTS().m_dwSessionCallID.load(), IPKTS_NO_SESSION);
}

TEST_F(ProtocolFamilyTest, ZorQueriesThatCannotBeBuiltFailAndSendNothing) {
    const std::vector<std::pair<std::string, std::string>> sipHeader = {
        {"CallID", "5"}, {"FunctionCode", "0101"}, {"Direction", "1"}, {"SvrBlk", "0"},
        {"CliBlk", "0"}, {"SelfKey", "1"},         {"PeerKey", "2"}};
    // Takes the header by value, so sipHeader itself never changes. Every member with the key gets
    // the value, and the pair is appended when no member has it; nested calls add ZorStandard
    // first and then SlotID.
    auto with = [](std::vector<std::pair<std::string, std::string>> header, const std::string& key,
                   const std::string& value) {
        bool replaced = false;
        for (auto& member : header) {
            if (member.first == key) {
                member.second = value;
                replaced = true;
            }
        }
        if (!replaced) header.emplace_back(key, value);
        return header;
    };
    const std::string values = "{\"x0201\":\"secret-words\"}";
    const std::string cases[] = {
        Query("zor_cmd:", with(sipHeader, "CallID", ""), values),
        Query("zor_cmd:", with(sipHeader, "CallID", "5x"), values),
        Query("zor_cmd:", with(sipHeader, "FunctionCode", "10000"), values),
        Query("zor_cmd:", with(sipHeader, "FunctionCode", "-1"), values),
        Query("zor_cmd:", with(sipHeader, "Direction", "100"), values),
        Query("zor_cmd:", with(sipHeader, "SvrBlk", ""), values),
        Query("zor_cmd:", with(sipHeader, "CliBlk", "zz"), values),
        Query("zor_cmd:", with(sipHeader, "SelfKey", "1 2"), values),
        Query("zor_cmd:", with(sipHeader, "PeerKey", "1FFFFFFFF"), values),
        Query("zor_cmd:", with(sipHeader, "DeviceKey", "key"), values),
        Query("zor_cmd:", with(with(sipHeader, "ZorStandard", "1"), "SlotID", "x"), values),
        Query("zor_cmd:", with(with(sipHeader, "ZorStandard", "1"), "SlotID", ""), values),
        // A values object that ends before it closes.
        Query("zor_cmd:", sipHeader, "{\"x0201\":\"secret-words\""),
        // An empty values text, which the converter refuses.
        Query("zor_cmd:", with(with(sipHeader, "ZorStandard", "1"), "SlotID", "0"), ""),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        // Every header, slot or values fault gives the same text, over either carriage.
        ExpectFailure(Ask(text), "Standard Msg Process Fail!");
    }
    // With no "tslValues:" part the query fails before any member is parsed, and with a reply of
    // its own.
    Answer missing = Ask("zor_cmd:{\"CallID\":\"5\",\"Password\":\"secret-words\"}");
    EXPECT_EQ(missing.errorMessage, "Value Not Found");

    // Nothing reached either peer: the next messages each receives are these.
    ASSERT_EQ(Ask(Query("zor_cmd:", with(sipHeader, "CallID", "77"), "{\"x0101\":\"1\"}")).response,
              "Command Processed");
    std::unique_ptr<CMsgPacket> sip = NextSIPMessage();
    ASSERT_TRUE(sip);
    // CallID "77" is parsed as hex, which is why the probe expects 0x77.
    EXPECT_EQ(sip->m_dwCallID, 0x77u);
    ASSERT_EQ(Ask(Query("zor_cmd:",
                        with(with(with(sipHeader, "CallID", "78"), "ZorStandard", "1"), "SlotID",
                             "0"),
                        "{\"x0101\":\"1\"}"))
                  .response,
              "Command Processed");
    std::optional<Bytes> ipkts = NextIPKTSMessage();
    ASSERT_TRUE(ipkts);
    // The IPKTS probe's CallID "78" is hex too, and it is the first four bytes of the carrying
    // message.
    EXPECT_EQ(BigEndian32(*ipkts, 0), 0x78u);
    EXPECT_EQ(TraceLogUpTo("after failures").find("secret-words"), std::string::npos);
}

// A SIP message whose stack has gone fails with its own text, and nothing reaches the gateway.
TEST_F(ProtocolFamilyTest, ZorMessageWithoutSIPStackFailsToSend) {
    // The stack is released while the interface stays in the handler, so the query reaches a SIP
    // interface with no stack behind it.
    ASSERT_TRUE(CQueryHandlerTestAccess::SIP(*handler)->Release());
    const int messagesBefore = gateway.Count({"REQ", "MESSAGE"});
    ExpectFailure(Ask(Query("zor_cmd:",
                            {{"RequestID", "4"}, {"CallID", "9"}, {"FunctionCode", "0101"},
                             {"Direction", "1"}, {"SvrBlk", "0"}, {"CliBlk", "0"},
                             {"SelfKey", "1"}, {"PeerKey", "2"}},
                            "{\"x0201\":\"never sent\"}")),
                  "Send ZOR Message Fail!");
    // Waits 300 ms for any MESSAGE, then checks the gateway's count is unchanged.
    EXPECT_FALSE(gateway.Await({"REQ", "MESSAGE"}, std::chrono::milliseconds(300)));
    EXPECT_EQ(gateway.Count({"REQ", "MESSAGE"}), messagesBefore);
}

// Without the interfaces: each family says which one is missing, whatever the rest of the text.
using ProtocolFamilyWithoutInterfacesTest = ControllerTest;

TEST_F(ProtocolFamilyWithoutInterfacesTest, MissingInterfacesAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"iptks_cmd:", "ipkts not is initialized!"},
        {"iptks_cmd:{\"CallID\":\"1\",\"SlotID\":\"1\",\"EventID\":\"1\"}tslValues:{}",
         "ipkts not is initialized!"},
        {"zor_cmd:{\"ZorStandard\":\"1\",\"CallID\":\"1\",\"FunctionCode\":\"0101\"}tslValues:{}",
         "IPKTS Login required!"},
        {"zor_cmd:{\"ZorStandard\":\"2\",\"CallID\":\"x\"}tslValues:{}", "IPKTS Login required!"},
        {"zor_cmd:{\"ZorStandard\":\"0\",\"CallID\":\"1\",\"FunctionCode\":\"0101\"}tslValues:{}",
         "SIP is not initialized"},
        {"zor_cmd:{\"CallID\":\"1\"}tslValues:{}", "SIP is not initialized"},
        {"zor_cmd:{\"CallID\":\"1\"}", "Value Not Found"},
    };
    for (const auto& [text, reply] : cases) {
        SCOPED_TRACE(text);
        ExpectFailure(Ask(text), reply);
    }
    const std::string trace = TraceLogUpTo("done");
    EXPECT_NE(trace.find("ProcessIPKTSQuery:"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ipkts not is initialized!"), std::string::npos) << trace;
    // The failing query text is traced with a redaction marker instead of its header and values.
    EXPECT_NE(trace.find("Value Not Found - zor_cmd:<redacted"), std::string::npos) << trace;
}

}  // namespace
}  // namespace zor_test
