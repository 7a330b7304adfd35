// Events to the page on the fake engine: every callback's header and payload byte for byte,
// events before a browser is kept and after the controller is gone, and what the ZOR callback
// learns of the server from received messages.
#include "controller/controller_state.h"
#include "desktop/code_page.h"
#include "messaging/msg_packet.h"
#include "tests/controller/controller_fixture.h"
#include "tests/messaging/msg_test_util.h"

namespace zor_test {
namespace {

// Each test starts with a browser already kept: the SetUp query is accepted, and events are only
// sent once an accepted query has left a browser with the handler. Received builds incoming
// packets the way the network would deliver them, and Last reads the newest event sent to the
// page.
class EventTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // The first accepted query keeps the browser that receives the events.
        ASSERT_EQ(Ask("tesselTest").response, "Empty String");
    }

    // A received ZOR message of the given parameters, reassembled from its fragments.
    static std::unique_ptr<CMsgPacket> Received(
        const std::vector<std::pair<uint16_t, std::string>>& params, uint16_t fcode,
        bool viaIPKTS) {
        CMsgPacket sent(true);
        for (const auto& [id, value] : params) {
            sent.AddParam(id, static_cast<uint16_t>(value.size()), value.data());
        }
        // The function code is split into its high and low bytes. For example, 0x0102 gives 0x01
        // and 0x02, which the ZOR header shows again as FCode "0102".
        const auto mfc = static_cast<uint8_t>(fcode >> 8), sfc = static_cast<uint8_t>(fcode);
        if (viaIPKTS) {
            // The IPKTS form gets only the call id and the function code, so its ZOR header can
            // carry no addressing fields.
            sent.MakeSendBufIPKTS(0x00C0FFEE, mfc, sfc);
        } else {
            // These values come back as eight-digit or two-digit upper-case hex in the SIP header:
            // 0x12 becomes PeerKey "00000012", 0x99 becomes DeviceKey "00000099" and 0x00C0FFEE
            // becomes CallID "00C0FFEE".
            sent.MakeSendBuf(0x01, 0x2B, 0x0C, 0xABCDEF01, 0x12, 0x00C0FFEE, mfc, sfc, 0x99);
        }
        auto received = Reassemble(sent);
        // The route flag is set on the received packet itself, because both the header shape and
        // the encoding learning in ZORCallBack depend on it.
        received->m_bViaIPKTS = viaIPKTS;
        return received;
    }

    std::string Last(bool header) {
        auto events = Events();
        if (events.empty()) return "<none>";
        return header ? events.back().header : events.back().payload;
    }
};

TEST_F(EventTest, HeadersAndPayloadsAreExact) {
    struct Case {
        std::function<void()> send;
        std::string header;
        std::string payload;
    };
    // The length is given explicitly so that the zero byte and "def" stay in the string; a plain
    // literal would stop at "abc".
    const std::string bodyWithZero("abc\0def", 7);
    // Worked cases. Slot 0x1A5 keeps only its low byte, "A5", and command -1 shows as "FF".
    // Quotes, backslashes and line breaks are escaped in both the header and the payload. An HTTP
    // body of length 0 is read up to its first zero byte, length 7 keeps the zero byte, and a null
    // body gives an empty payload whatever length is passed.
    const Case cases[] = {
        {[] { NotifyCallBack(3000, L"{}"); }, "{\"CmdType\":\"notify\", \"NotifyType\":3000}",
         "{}"},
        {[] { NotifyCallBack(-2, L""); }, "{\"CmdType\":\"notify\", \"NotifyType\":-2}", ""},
        {[] { IPKTSCallBack(0x1A5, 0x0B, L"{\"x0a\":\"1\"}"); },
         "{\"CmdType\":\"ipkts\", \"SlotID\":\"A5\",\"CmdID\":\"0B\"}", "{\"x0a\":\"1\"}"},
        {[] { IPKTSCallBack(0, -1, L"\u00fc"); },
         "{\"CmdType\":\"ipkts\", \"SlotID\":\"00\",\"CmdID\":\"FF\"}", "\xc3\xbc"},
        {[] { CtlEventCallBack(-1, L"7", L"STUN Fail!"); }, "{\"CtlEvtType\":-1, \"MsgID\":\"7\" }",
         "{\"Msg\":\"STUN Fail!\"}"},
        {[] { CtlEventCallBack(-1, L"", L"STUN Fail!"); }, "{\"CtlEvtType\":-1, \"MsgID\":\"\" }",
         "{\"Msg\":\"STUN Fail!\"}"},
        {[] { CtlEventCallBack(3, L"a\"}b\\", L"one\ntwo \"q\""); },
         "{\"CtlEvtType\":3, \"MsgID\":\"a\\\"}b\\\\\" }", "{\"Msg\":\"one\\ntwo \\\"q\\\"\"}"},
        {[] { HttpResponseCallBack("req-1", "{\"ok\":1}", 8); },
         "{\"CmdType\":\"http\", \"RequestID\":\"req-1\"}", "{\"ok\":1}"},
        {[] { SOAPResponseCallBack("r\"1\xc3\xa9", "<a/>", 0); },
         "{\"CmdType\":\"http\", \"RequestID\":\"r\\\"1\xc3\xa9\"}", "<a/>"},
        {[] { HttpResponseCallBack("r", "", 0); }, "{\"CmdType\":\"http\", \"RequestID\":\"r\"}",
         ""},
        {[] { HttpResponseCallBack("r", nullptr, 5); },
         "{\"CmdType\":\"http\", \"RequestID\":\"r\"}", ""},
        {[&] { HttpResponseCallBack("r", bodyWithZero.data(), 0); },
         "{\"CmdType\":\"http\", \"RequestID\":\"r\"}", "abc"},
        {[&] { HttpResponseCallBack("r", bodyWithZero.data(), 7); },
         "{\"CmdType\":\"http\", \"RequestID\":\"r\"}", bodyWithZero},
        // Bytes that are not UTF-8 arrive as replacement characters.
        {[] { HttpResponseCallBack("\xff", "a\xff", 2); },
         "{\"CmdType\":\"http\", \"RequestID\":\"\xef\xbf\xbd\"}", "a\xef\xbf\xbd"},
        {[] { SOAPResponseCallBack("d", "success", 7); },
         "{\"CmdType\":\"http\", \"RequestID\":\"d\"}", "success"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Clearing before each case means Events holds only the event from that case, so the count
        // of exactly one is meaningful.
        fake.ClearSent();
        cases[i].send();
        auto events = Events();
        ASSERT_EQ(events.size(), 1u);
        // Every event goes to the browser kept by the SetUp query.
        EXPECT_EQ(events[0].browserId, browser->GetIdentifier());
        EXPECT_EQ(events[0].header, cases[i].header);
        EXPECT_EQ(events[0].payload, cases[i].payload);
    }
}

TEST_F(EventTest, ZorHeadersTellHowThePacketCame) {
    auto bySip = Received({{0x0DA0, "R6.1.5"}}, 0x0102, false);
    ZORCallBack(bySip.get());
    EXPECT_EQ(Last(true),
              "{\"CmdType\":\"zor\", "
              "\"CallID\":\"00C0FFEE\",\"FCode\":\"0102\",\"Direction\":\"01\",\"SvrBlk\":\"2B\","
              "\"CliBlk\":\"0C\",\"SelfKey\":\"ABCDEF01\",\"PeerKey\":\"00000012\",\"DeviceKey\":"
              "\"00000099\"}");
    // Payload keys are "x" followed by the parameter id as four lower-case hex digits, so 0x0DA0
    // becomes "x0da0".
    EXPECT_EQ(Last(false), "{\"x0da0\":\"R6.1.5\"}");

    fake.ClearSent();
    auto byIPKTS = Received({{0x0DA0, "R6.1.5"}}, 0x010B, true);
    ZORCallBack(byIPKTS.get());
    EXPECT_EQ(Last(true), "{\"CmdType\":\"zor\", \"CallID\":\"00C0FFEE\",\"FCode\":\"010B\"}");
    EXPECT_EQ(Last(false), "{\"x0da0\":\"R6.1.5\"}");
}

// The encoding comes from parameter 0x0DA9 and the version from 0x0DA0. Each is learnt only from
// the first packet that carries it.
TEST_F(EventTest, ZorCallbackLearnsEncodingAndVersionOnce) {
    EXPECT_EQ(handler->GetServerEncoding(), 0);
    // Before any packet arrives, no version can be copied, even into a null target.
    EXPECT_FALSE(handler->CopyServerVersion(nullptr));

    // Carried inside IPKTS: the encoding is never learnt from it.
    ZORCallBack(Received({{0x0DA9, "1251"}}, 0x0101, true).get());
    EXPECT_EQ(handler->GetServerEncoding(), 0);

    ZORCallBack(Received({{0x0DA9, "1058"}}, 0x0101, false).get());
    const auto korean = static_cast<int64_t>(ToNSStringEncoding(1058));
    // A non-zero value is required, otherwise the later equality checks could pass against the
    // initial 0.
    ASSERT_NE(korean, 0);
    EXPECT_EQ(handler->GetServerEncoding(), korean);
    ZORCallBack(Received({{0x0DA9, "1251"}}, 0x0101, false).get());
    EXPECT_EQ(handler->GetServerEncoding(), korean) << "the first encoding stays";

    // The learnt encoding decodes the server's texts through the code-page service.
    std::wstring hello = L"\uc548\ub155";
    std::string bytes;
    // The wide text is encoded into code-page bytes. The callback must then decode them back to
    // the same text, shown in UTF-8 in the payload.
    ASSERT_TRUE(EncodeCodePageText(ToNSStringEncoding(1058), &hello, &bytes));
    ZORCallBack(Received({{0x0D01, bytes}}, 0x0101, false).get());
    EXPECT_EQ(Last(false), "{\"x0d01\":\"\xec\x95\x88\xeb\x85\x95\"}");

    ZORCallBack(Received({{0x0DA0, "R6.1.5"}}, 0x0102, false).get());
    ZORCallBack(Received({{0x0DA0, "R7.0.2"}}, 0x0102, false).get());
    ServerVersion version;
    ASSERT_TRUE(handler->CopyServerVersion(&version));
    EXPECT_EQ(version.m_nKind, 'R');
    // "R6.1.5" is parsed into the kind 'R' and the numbers 6, 1 and 5; the later "R7.0.2" leaves
    // them unchanged.
    EXPECT_EQ(version.m_nMajor, 6);
    EXPECT_EQ(version.m_nMinor, 1);
    EXPECT_EQ(version.m_nPatch, 5);
}

TEST_F(EventTest, UndecodablePacketsSendAndTeachNothing) {
    // A continuation fragment without its first one.
    CMsgPacket sent(true);
    // 1500 bytes do not fit in one send buffer, so the message splits into the two buffers
    // asserted below.
    const std::string large(1500, 'a');
    sent.AddParam(0x0DA9, 4, "1058");
    sent.AddParam(0x0D01, static_cast<uint16_t>(large.size()), large.data());
    ASSERT_TRUE(sent.MakeSendBuf(0, 0, 0, 0, 0, 1, 1, 1, 0));
    ASSERT_EQ(sent.GetSendBufCount(), 2);
    CMsgPacket partial(false);
    int remaining = 0;
    // Only buffer 2, the continuation, is parsed, so the packet is incomplete even though its
    // first buffer carried the 0x0DA9 encoding.
    partial.ParseRcvBuf(sent.GetSendBuf(2), sent.GetSendBufLen(2), &remaining);
    ASSERT_NE(partial.m_nLastResult, MSG_PARSE_ACCEPTED);

    ZORCallBack(&partial);
    ZORCallBack(nullptr);
    EXPECT_TRUE(Events().empty());
    // Nothing is learnt from the incomplete packet, including its encoding parameter.
    EXPECT_EQ(handler->GetServerEncoding(), 0);
    const std::string first = TraceLogUpTo("first");
    EXPECT_NE(first.find("[Tsl]-E-"), std::string::npos);
    EXPECT_NE(first.find("ZORCallBack:"), std::string::npos);
    EXPECT_NE(first.find(": Generate JSON fail [FCODE:"), std::string::npos);

    // The query-text switch also silences the decode failures.
    g_bTraceQueryText = false;
    ZORCallBack(&partial);
    // The switch is restored straight away, so it covers only this one call. The check below then
    // finds no second "Generate JSON fail" entry after the first call's entry.
    g_bTraceQueryText = true;
    const std::string log = TraceLogUpTo("second");
    EXPECT_EQ(log.find("Generate JSON fail", log.find("Generate JSON fail") + 1),
              std::string::npos);
}

TEST_F(EventTest, EventsStopWithTheController) {
    // Once the controller is destroyed, the notify, IPKTS and ZOR callbacks all produce no event.
    DestroyHandler();
    NotifyCallBack(1, L"{}");
    IPKTSCallBack(1, 1, L"{}");
    ZORCallBack(Received({{0x0DA0, "R6.1.5"}}, 0x0102, false).get());
    EXPECT_TRUE(Events().empty());

    // A new controller keeps nothing of the old one: no browser until its first query.
    CreateHandler();
    NotifyCallBack(1, L"{}");
    EXPECT_TRUE(Events().empty());
    Ask("tesselTest");
    NotifyCallBack(1, L"{}");
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(EventTest, CodePageCallbacksForwardToTheService) {
    // Each code-page callback returns the same result as the service function it forwards to. The
    // encode-then-decode pair below must give back the original text as UTF-8.
    EXPECT_EQ(CodePageEncodingCallBack(1282), ToNSStringEncoding(1282));
    std::wstring text = L"\u041f\u0440\u0438\u0432\u0435\u0442";
    std::string bytes;
    ASSERT_TRUE(CodePageEncodeCallBack(CodePageEncodingCallBack(1282), &text, &bytes));
    EXPECT_EQ(bytes, "\xcf\xf0\xe8\xe2\xe5\xf2");
    std::string utf8;
    ASSERT_TRUE(CodePageDecodeCallBack(CodePageEncodingCallBack(1282), bytes.data(),
                                       static_cast<int>(bytes.size()), &utf8));
    EXPECT_EQ(utf8, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    std::wstring won = L"\u20a9";
    EXPECT_FALSE(CodePageEncodeCallBack(0, &won, &bytes)) << "ASCII cannot hold it";
}

}  // namespace
}  // namespace zor_test
