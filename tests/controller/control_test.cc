// The control and notification families on the fake engine: each control type with its exact
// replies, the interface words with interfaces put in place, the trace settings with a real UDP
// receiver, the free-port search on real loopback ports, the kept logout texts, and notices,
// menu titles and the terminate request reaching the native windows' logic on the fake toolkit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "controller/controller_state.h"
#include "controller/query_form.h"
#include "core/debug_trace.h"
#include "desktop/call_window.h"
#include "desktop/folders.h"
#include "desktop/im_window.h"
#include "desktop/main_menu.h"
#include "desktop/system_monitors.h"
#include "platform/ui/fake/fake_toolkit.h"
#include "tests/controller/controller_fixture.h"
#include "tests/controller/handler_access.h"
#include "tests/ipkts_interface/fake_stack.h"

namespace zor_test {
namespace {

using Access = CQueryHandlerTestAccess;

// One expected answer: the request text, whether it should succeed, and the text compared with the
// response on success or with the error message on failure.
struct Reply {
    const char* request;
    bool success;
    const char* text;
};

// Puts interfaces straight into the handler through the test-access class, so tests can reach the
// "already up" branches without starting any protocol.
class ControlTest : public ControllerTest {
protected:
    // The handler is destroyed only by the base TearDown, so the interfaces and kept logout texts
    // are dropped here first, while the handler still exists.
    void TearDown() override {
        // The interfaces put in place here never ran: they leave before the handler's shut-down.
        Access::IPKTS(*handler).reset();
        Access::SIP(*handler).reset();
        Access::Media(*handler).reset();
        Access::SOAP(*handler).reset();
        Access::IPKTSLogoutQuery(*handler).clear();
        Access::ZORLogoutQuery(*handler).clear();
        // g_bTraceQueryText is a global that outlives the fixture; a test that turns it off would
        // otherwise pass that setting to every later test.
        g_bTraceQueryText = true;
        ControllerTest::TearDown();
    }

    // Asks each request in order on one handler, so a case sees the effects of the cases before
    // it. For example, Release_Interface of HTTP runs after the HTTP creations have succeeded.
    void ExpectReplies(const std::vector<Reply>& cases) {
        for (const Reply& c : cases) {
            SCOPED_TRACE(c.request);
            auto answer = Ask(c.request);
            // An ASSERT inside this helper returns only from ExpectReplies. A request answered
            // zero or two times skips the remaining cases, but the calling test goes on.
            ASSERT_EQ(answer.count, 1);
            EXPECT_EQ(answer.success, c.success);
            if (c.success) {
                EXPECT_EQ(answer.response, c.text);
            } else {
                // Every failing case expects error code 1; only the message text tells the
                // failures apart.
                EXPECT_EQ(answer.errorCode, 1);
                EXPECT_EQ(answer.errorMessage, c.text);
            }
        }
    }

    // An IPKTS interface on a fake stack, never initialised, that talks to `server`.
    CIPKTSInterface& PutIPKTS(const std::string& server = "10.0.0.5") {
        // The interface gets a fake stack and is never initialised, so only its fields are read.
        // The UTF-8 and wide forms of the server address are set together so they agree.
        auto ipkts = std::make_unique<CIPKTSInterface>("IPKTSThread",
                                                       std::make_shared<ipkts_test::FakeStack>());
        ipkts->m_strServerAddr = server;
        ipkts->m_strServerAddrW = CUtilities::Utf8ToWide(server);
        // Replaces any IPKTS interface already in place. The returned reference stays valid only
        // while the handler keeps this pointer, which is until the next PutIPKTS or TearDown.
        Access::IPKTS(*handler) = std::move(ipkts);
        return *Access::IPKTS(*handler);
    }
    CSIPInterface& PutSIP() {
        // Built with only its thread name and never started; Status_Interface and Init_Interface
        // see it simply as present.
        Access::SIP(*handler) = std::make_unique<CSIPInterface>("SIPInterface");
        return *Access::SIP(*handler);
    }
};

// No interface is put in place, so Status_Interface reports 0 for all four. The type word must
// match exactly: a lower-case or trailing-space spelling is "type not found!". A port sent as the
// text "70000" is refused the same way as a missing port.
TEST_F(ControlTest, EachTypeAnswersAsDesigned) {
    // The checks run in a fixed order: the server address is checked before the interface word,
    // and the interface word before the port. So "FOO" with a valid address gives the protocol
    // failure, and a valid IPKTS address with no port gives the port error. Get_EmptyPort with
    // count 0 fails and still answers with an empty list. An empty noti_cmd fails, while a
    // non-JSON noti_cmd succeeds.
    ExpectReplies({
        {"control_cmd:", false, "type not found!"},
        {"control_cmd:{}", false, "type not found!"},
        {R"(control_cmd:{"type":"init_interface"})", false, "type not found!"},
        {R"(control_cmd:{"type":"Init_Interface "})", false, "type not found!"},
        {R"(control_cmd:{"type":""})", false, "type not found!"},
        {R"(control_cmd:{"type":"Init_Interface","Interface":"IPKTS","ServerAddr":"999.1.1.1"})",
         false, "The call server address is not valid!"},
        {R"(control_cmd:{"type":"Init_Interface","Interface":"IPKTS"})", false,
         "The call server address is not valid!"},
        {R"(control_cmd:{"type":"Init_Interface","Interface":"FOO","ServerAddr":"127.0.0.1"})",
         false, "Initialize protocol fail!"},
        {R"(control_cmd:{"type":"Init_Interface","Interface":"IPKTS","ServerAddr":"127.0.0.1"})",
         false, "invalid value :ServerPort"},
        {R"(control_cmd:{"type":"Init_Interface","Interface":"IPKTS","ServerAddr":"127.0.0.1",)"
         R"("ServerPort":"70000"})",
         false, "invalid value :ServerPort"},
        {R"(control_cmd:{"type":"Init_Interface","Interface":"SOAP","ServerAddr":"127.0.0.1",)"
         R"("ServerPort":443,"ConnTLS":"yes"})",
         false, "invalid value :ConnTLS"},
        // A host name answers with the address it resolved to.
        {R"(control_cmd:{"type":"Init_Interface","Interface":"HTTP","ServerAddr":"localhost",)"
         R"("LocalAddr":"127.0.0.1"})",
         true, "127.0.0.1"},
        {R"(control_cmd:{"type":"Init_Interface","Interface":"HTTP","ServerAddr":"127.0.0.1"})",
         true, "127.0.0.1"},
        {R"(control_cmd:{"type":"Release_Interface","Interface":"HTTP"})", false, ""},
        {R"(control_cmd:{"type":"Release_Interface","Interface":"FOO"})", false,
         "Release protocol fail! - FOO"},
        {R"(control_cmd:{"type":"Release_Interface"})", false, "Release protocol fail! - "},
        {R"(control_cmd:{"type":"Release_Interface","Interface":"IPKTS"})", true, ""},
        {R"(control_cmd:{"type":"Release_Interface","Interface":"ZOR"})", true, ""},
        {R"(control_cmd:{"type":"Release_Interface","Interface":"SOAP"})", true, ""},
        {R"(control_cmd:{"type":"Release_Interface","Interface":"MEDIA"})", true, ""},
        {R"(control_cmd:{"type":"Status_Interface"})", true,
         R"({"IPKTS":0, "SOAP":0, "SIP":0, "MEDIA":0 })"},
        {R"(control_cmd:{"type":"Changed_Interface","Address":"127.0.0.1"})", false,
         "Protocol is not initialized!"},
        {R"(control_cmd:{"type":"Changed_IdleTimer","idle_timeout":0})", true, ""},
        {R"(control_cmd:{"type":"Changed_IdleTimer"})", false, "invalid value :idle_timeout"},
        {R"(control_cmd:{"type":"Decode_Chat","content":""})", true, ""},
        {R"(control_cmd:{"type":"Decode_Chat","content":"not packed!"})", false, "convert fail!"},
        {R"(control_cmd:{"type":"audio_play","operation":"play","DeviceID":""})", false,
         "Can't find audio device!"},
        {R"(control_cmd:{"type":"audio_play","operation":"duration"})", false,
         "Can't find audio device!"},
        {R"(control_cmd:{"type":"audio_play","operation":"duration","DeviceID":"none",)"
         R"("FilePath":"/nonexistent/ring.wav"})",
         false, "Audio play fail!"},
        {R"(control_cmd:{"type":"audio_play","operation":"play","DeviceID":"none","Volume":50,)"
         R"("FilePath":"/nonexistent/ring.wav","Repeat":0,"Count":1})",
         false, "Audio play fail!"},
        {R"(control_cmd:{"type":"audio_play","operation":"play","DeviceID":"none","Volume":50})",
         false, "invalid value :Repeat"},
        {R"(control_cmd:{"type":"audio_play","operation":"rewind"})", false,
         "invalid operation :rewind"},
        {R"(control_cmd:{"type":"audio_play"})", false, "invalid operation :"},
        {R"(control_cmd:{"type":"audio_play","operation":"stop"})", true, ""},
        {R"(control_cmd:{"type":"audio_play","operation":"volume","Volume":40})", true, ""},
        {R"(control_cmd:{"type":"audio_play","operation":"volume"})", false,
         "invalid value :Volume"},
        // With no interface up nothing is kept, and the answer is still a success.
        {R"(control_cmd:{"type":"Set_Logout","IPKTS_CallID":"12"})", true, ""},
        {R"(control_cmd:{"type":"Set_PowerSleep","Prevent_Sleep":0})", true, ""},
        {R"(control_cmd:{"type":"Set_PowerSleep","Prevent_Sleep":0,"Alwasys_On":0})", true, ""},
        {R"(control_cmd:{"type":"Set_PowerSleep"})", false, "invalid value :Prevent_Sleep"},
        {R"(control_cmd:{"type":"Change_Language","target":"mainmenu"})", false, ""},
        {R"(control_cmd:{"type":"Change_Language"}tslValues:)", false, ""},
        {R"(control_cmd:{"type":"Change_Language"}tslValues:{"target":"elsewhere"})", false, ""},
        {R"(control_cmd:{"type":"System_Activity","Operation":1})", true, ""},
        {R"(control_cmd:{"type":"System_Activity","Operation":"x"})", false,
         "invalid value :Operation"},
        {R"(control_cmd:{"type":"Set_Timer"})", true, ""},
        {R"(control_cmd:{"type":"Get_EmptyPort","protocol":"TCP","port_start":40000,)"
         R"("port_end":40010,"IPv6":0,"count":0})",
         false, R"({"empty_port":[]})"},
        {R"(control_cmd:{"type":"Get_EmptyPort","protocol":"TCP","port_start":40000,"count":1})",
         false, "invalid value :port_end"},
        {R"(control_cmd:{"type":"Set_Debug","Direction":"x"})", false, "invalid value :Direction"},
        {"noti_cmd:", false, ""},
        {"noti_cmd:not a JSON text", true, ""},
    });
}

// Status_Interface reports 1 for each interface pointer that is set. Creating an interface that is
// already present fails with a message that names it. The word ZOR creates the SIP interface, so
// its failure reads "SIP Init Fail!".
TEST_F(ControlTest, FailedCreationsNameTheirInterfaceAndStatusShowsWhatIsUp) {
    // The prefix ends with the opening quote of the Interface value. initOf("SOAP") appends SOAP"}
    // and gives a full request with port 5588.
    const char* init = R"(control_cmd:{"type":"Init_Interface","ServerAddr":"127.0.0.1",)"
                       R"("LocalAddr":"127.0.0.1","ServerPort":5588,"Interface":")";
    auto initOf = [&](const char* word) { return std::string(init) + word + "\"}"; };
    const std::string status = R"(control_cmd:{"type":"Status_Interface"})";

    PutIPKTS();
    // At this point only IPKTS is present, so it is the only 1 in the status.
    ExpectReplies({{status.c_str(), true, R"({"IPKTS":1, "SOAP":0, "SIP":0, "MEDIA":0 })"}});
    PutSIP();
    // Media and SOAP are put in place directly, so all four entries of the status read 1 before
    // the creations are tried.
    Access::Media(*handler) = std::make_unique<CVELib>();
    Access::SOAP(*handler) = std::make_unique<CHttpClientControl>(1, 1);
    ExpectReplies({
        {status.c_str(), true, R"({"IPKTS":1, "SOAP":1, "SIP":1, "MEDIA":1 })"},
        // Each interface is already up, so its creation fails.
        {initOf("IPKTS").c_str(), false, "IPKTS Init Fail!"},
        {initOf("ZOR").c_str(), false, "SIP Init Fail!"},
        {initOf("SOAP").c_str(), false, "SOAP Init Fail!"},
        {initOf("MEDIA").c_str(), false, "MEDIA Init Fail!"},
    });
}

TEST_F(ControlTest, ZORCreationAndReleaseForgetTheServerEncoding) {
    // Learns 949 as the server encoding through the static state. The ASSERTs return only from the
    // lambda, so a failure there does not stop the test.
    auto learn = [&] {
        CQueryHandler::ServerState state;
        ASSERT_TRUE(CQueryHandler::ReadServerState(state));
        const int64_t encoding = 949;
        CQueryHandler::LearnServerState(state.instance, &encoding, nullptr);
        ASSERT_EQ(handler->GetServerEncoding(), 949);
    };
    learn();
    // Releasing ZOR always succeeds (as in the first test), and it resets the learnt encoding to
    // 0.
    Ask(R"(control_cmd:{"type":"Release_Interface","Interface":"ZOR"})");
    EXPECT_EQ(handler->GetServerEncoding(), 0);
    learn();
    PutSIP();  // the creation fails at once, and still forgets the encoding
    // The SIP interface put in place above makes this creation fail with "SIP Init Fail!"; the
    // check below shows the encoding is cleared even so.
    Ask(R"(control_cmd:{"type":"Init_Interface","Interface":"ZOR","ServerAddr":"127.0.0.1"})");
    EXPECT_EQ(handler->GetServerEncoding(), 0);
}

TEST_F(ControlTest, ChangedInterfaceAnswersWithTheAddressChange) {
    PutIPKTS();
    // Without an IPKTS interface the same type answers "Protocol is not initialized!" (first
    // test); with one in place the address change succeeds with an empty text.
    ExpectReplies({{R"(control_cmd:{"type":"Changed_Interface","Address":"127.0.0.1","IPv6":0})",
                    true, ""}});
    StopNetworkMonitor();
}

// A socket bound to a port (0: any free one) of the any-address, listening when it is TCP.
class BoundSocket {
public:
    // If socket() fails, m_fd is -1, bind fails and bound() is false. The socket is never reused
    // between tests because SOCK_CLOEXEC only affects exec, and each object owns its descriptor.
    BoundSocket(int type, int port) : m_fd(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // The && short-circuits, so listen runs only after a successful bind and only for TCP,
        // with a backlog of 1. A UDP socket counts as bound after bind alone.
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  (type != SOCK_STREAM || listen(m_fd, 1) == 0);
        socklen_t length = sizeof address;
        // Reads back the bound port, so a request for port 0 yields the port the kernel chose.
        // This is how the receiver and the base port of the port search learn their numbers.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // {0, 200000} is 0 s plus 200000 µs, which is 200 ms: the most a single recv in Receive
        // waits.
        timeval wait{0, 200000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    // Closing in the destructor frees the port. The temporary probes in the port search therefore
    // hold their port only until the end of their statement.
    ~BoundSocket() { close(m_fd); }
    bool bound() const { return m_bound; }
    int port() const { return m_port; }
    // Reads datagrams until one holds the text; false when none came within 200 ms.
    bool Receive(const std::string& text) {
        // 65536 bytes hold any UDP datagram, so no trace line is cut before the search for the
        // text.
        char buffer[65536];
        for (;;) {
            // A timeout makes recv return -1 and ends the loop with false. A datagram without the
            // text is skipped and the wait starts again, so the total time can exceed 200 ms while
            // other lines keep arriving.
            ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got < 0) return false;
            // Building the string from the byte count keeps embedded NUL bytes and needs no
            // terminator.
            if (std::string(buffer, got).find(text) != std::string::npos) return true;
        }
    }

private:
    // May be -1 when socket() failed; it is then passed to close unchecked.
    int m_fd;
    bool m_bound = false;
    int m_port = 0;
};

TEST_F(ControlTest, SetDebugSendsTheTraceOnlyToLoopbackOrTheCallServer) {
    // Port 0 lets the kernel pick a free UDP port, so parallel runs do not collide.
    BoundSocket receiver(SOCK_DGRAM, 0);
    const std::string port = std::to_string(receiver.port());
    auto setDebug = [&](const std::string& keys) {
        return Ask(R"(control_cmd:{"type":"Set_Debug",)" + keys + "}");
    };
    // Logs the marker until a copy arrives: lines written before the writer thread runs have
    // no copy.
    auto copied = [&](const std::string& marker) {
        // At most 50 rounds, each bounded by Receive's 200 ms wait, so a missing copy fails after
        // about ten seconds. The marker text itself is the request, unknown to the handler, so it
        // is only logged.
        for (int attempt = 0; attempt < 50; ++attempt) {
            Ask(marker);
            if (receiver.Receive(marker)) return true;
        }
        return false;
    };
    // Direction 1 with a loopback address and a numeric Port sends the copies to the receiver;
    // success comes with an empty response.
    auto toLoopback = setDebug(R"("Direction":1,"Address":"127.0.0.1","Port":)" + port);
    EXPECT_TRUE(toLoopback.success);
    EXPECT_EQ(toLoopback.response, "");
    EXPECT_TRUE(copied("first-marker:"));

    // Another host is refused and nothing changes: the copy still reaches the receiver.
    for (const char* address : {"10.9.8.7", "192.0.2.10", "0.0.0.0", "nowhere.invalid"}) {
        SCOPED_TRACE(address);
        // Each refused request also asks for Level 1. The level check after the loop shows that
        // none of these requests changed anything.
        auto refused = setDebug(std::string(R"("Direction":2,"Level":1,"Address":")") + address +
                                R"(","Port":)" + port);
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.errorMessage, "The trace address is not allowed!");
    }
    // The level stays 4, the maximum, as Level 9 is clamped to 4 in SetDebugLevelAndTargets; the
    // refused Level 1 never took effect.
    EXPECT_EQ(Access::Trace(*handler)->m_nTraceLevel, 4);
    EXPECT_TRUE(copied("second-marker:"));

    // The call server of the IPKTS interface is allowed.
    PutIPKTS("192.0.2.10");
    EXPECT_TRUE(setDebug(R"("Direction":2,"Address":"192.0.2.10","Port":)" + port).success);

    // Any other direction: standard output.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(setDebug(R"("Direction":0)").success);
    // TraceLogUpTo waits until the file holds the marker, so the writer has already handled that
    // line.
    TraceLogUpTo("stdout-marker");
    // The predicate never holds, so this call only waits its whole 100 ms to let the
    // standard-output copy be printed before the capture ends.
    WaitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("stdout-marker:"), std::string::npos);
}

TEST_F(ControlTest, SetDebugLevelAndTargets) {
    // A shared copy of the writer, so the test can read and set its level and off flag directly.
    std::shared_ptr<CDebugTrace> trace = Access::Trace(*handler);
    CSIPInterface& sip = PutSIP();
    struct Case {
        const char* keys;
        bool success;
        int level;
        bool json, sip, media;
    };
    // The cases build on each other, and each starts from the state the previous one left. A
    // request without Level keeps the level (3 in the fourth case). Target 1 with JSON 1 turns the
    // query text and SIP trace on, while MEDIA 0 keeps the media log off. A failing case leaves
    // all four flags and the level as they were.
    const Case cases[] = {
        {R"("Direction":0,"Level":9)", true, 4, true, true, true},
        {R"("Direction":0,"Level":2)", true, 2, true, true, true},
        {R"("Direction":0,"Level":3,"Target":0,"JSON":0,"MEDIA":0)", true, 3, false, false, false},
        {R"("Direction":0,"Target":1,"JSON":1,"MEDIA":0)", true, 3, true, true, false},
        // A target without its flags, or a level that is not a number, changes nothing.
        {R"("Direction":0,"Level":1,"Target":0)", false, 3, true, true, false},
        {R"("Direction":0,"Level":"high","Target":0,"JSON":0,"MEDIA":0)", false, 3, true, true,
         false},
        {R"("Direction":0,"Target":1,"JSON":1,"MEDIA":1)", true, 3, true, true, true},
    };
    // All three targets start on, so the first cases show that a Level alone leaves them on.
    g_bTraceQueryText = true;
    Access::SIPTraceOn(*handler) = true;
    // The SIP flag is checked both in the handler and in the interface, so a Target change must
    // reach both.
    sip.m_bTraceOn = true;
    Access::MediaLogOn(*handler) = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Set to 1 before each request, so a successful request with Level is seen to clear it
        // back to 0.
        trace->m_nTraceOff = 1;
        auto answer = Ask(std::string(R"(control_cmd:{"type":"Set_Debug",)") + c.keys + "}");
        EXPECT_EQ(answer.success, c.success);
        EXPECT_EQ(trace->m_nTraceLevel, c.level);
        // Only successful cases that name a Level are checked; the others leave m_nTraceOff at 1,
        // which the next round sets again.
        if (c.success && std::string(c.keys).find("Level") != std::string::npos) {
            EXPECT_EQ(trace->m_nTraceOff, 0);
        }
        EXPECT_EQ(g_bTraceQueryText.load(), c.json);
        EXPECT_EQ(Access::SIPTraceOn(*handler), c.sip);
        EXPECT_EQ(sip.m_bTraceOn.load(), c.sip);
        EXPECT_EQ(Access::MediaLogOn(*handler), c.media);
    }
    // Puts the writer back to on at level 4 for the rest of the test and for the handler's
    // shut-down.
    trace->m_nTraceOff = 0;
    trace->m_nTraceLevel = 4;

    // Without a trace writer: failure with an empty text.
    std::shared_ptr<CDebugTrace> kept = std::move(Access::Trace(*handler));
    auto answer = Ask(R"(control_cmd:{"type":"Set_Debug","Direction":0})");
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.errorMessage, "");
    // Restored so the later trace writes and the tear-down find the writer again.
    Access::Trace(*handler) = kept;
}

TEST_F(ControlTest, GetEmptyPortSearchesRealLoopbackPorts) {
    // A base port P held by TCP and UDP, with P+1 .. P+4 free and P+3 held by TCP.
    std::unique_ptr<BoundSocket> tcp, udp, third;
    int base = 0;
    // Up to 20 tries. Each try replaces tcp and udp, and their destructors close the previous
    // pair's ports. base stays 0 unless a port P has TCP and UDP on P, P+1 to P+4 free for TCP,
    // and P below 65000 so that P+4 is still a valid port.
    for (int attempt = 0; attempt < 20 && !base; ++attempt) {
        tcp = std::make_unique<BoundSocket>(SOCK_STREAM, 0);
        udp = std::make_unique<BoundSocket>(SOCK_DGRAM, tcp->port());
        bool free = udp->bound() && tcp->port() < 65000;
        for (int i = 1; free && i <= 4; ++i) free = BoundSocket(SOCK_STREAM, tcp->port() + i).bound();
        if (free) base = tcp->port();
    }
    ASSERT_NE(base, 0);
    // Holds base+3 for TCP; base itself stays held by tcp and udp until the reset below.
    third = std::make_unique<BoundSocket>(SOCK_STREAM, base + 3);
    ASSERT_TRUE(third->bound());

    // Every search starts at the held base port; only port_end and count vary.
    auto search = [&](const char* protocol, int end, int count) {
        return Ask(std::string(R"(control_cmd:{"type":"Get_EmptyPort","protocol":")") + protocol +
                   R"(","port_start":)" + std::to_string(base) +
                   R"(,"port_end":)" + std::to_string(end) + R"(,"IPv6":0,"count":)" +
                   std::to_string(count) + "}");
    };
    // Adds a comma before each entry but the first, found by the text still ending in "[". With
    // base 40000, list({1, 2}) gives {"empty_port":[40001,40002]}.
    auto list = [&](std::initializer_list<int> offsets) {
        std::string text = R"({"empty_port":[)";
        for (int offset : offsets) {
            if (text.back() != '[') text += ",";
            text += std::to_string(base + offset);
        }
        return text + "]}";
    };
    struct Case {
        const char* protocol;
        int endOffset;
        int count;
        bool success;
        std::string reply;
    };
    // The expected lists fit port_end being left out of the range. With end base+3 only base to
    // base+2 are tried: base is held, then base+1 and base+2 are found, and the range runs out
    // with success. With end base+4, base+3 is also tried, it is held, and the search fails with
    // the two ports found. End base+1 tries only the held base, and end base plus 0 tries nothing.
    const Case cases[] = {
        {"TCP", 4, 1, true, list({1})},
        // The range runs out after two ports: success.
        {"TCP", 3, 3, true, list({1, 2})},
        // The third search finds no free port: the two ports, failure.
        {"TCP", 4, 3, false, list({1, 2})},
        // Only "UCP" selects UDP; the text UDP searches TCP ports.
        {"UDP", 4, 1, true, list({1})},
        {"UCP", 4, 2, true, list({1, 2})},
        {"TCP", 1, 1, false, list({})},
        {"TCP", 0, 1, false, list({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " end +" + std::to_string(c.endOffset) + " count " +
                     std::to_string(c.count));
        auto answer = search(c.protocol, base + c.endOffset, c.count);
        EXPECT_EQ(answer.success, c.success);
        // A failure still carries the list, but as the error message, so the compared field
        // depends on the expected outcome.
        EXPECT_EQ(c.success ? answer.response : answer.errorMessage, c.reply);
    }
    // UDP held, TCP free at the base: the UDP search moves on.
    tcp.reset();
    auto tcpFree = search("TCP", base + 4, 1);
    EXPECT_EQ(tcpFree.response, list({0}));
    // "UCP" searches UDP, where base is still held, so the first free port is base+1.
    auto udpHeld = search("UCP", base + 4, 1);
    EXPECT_EQ(udpHeld.response, list({1}));
}

TEST_F(ControlTest, ChatTextsRoundTrip) {
    const std::string text = "Hello, w\xC3\xB6rld \xE2\x9C\x93 \"quoted\"";
    auto encoded = Ask(R"(control_cmd:{"type":"Encode_Chat","content":"Hello, w\u00f6rld )"
                       "\xE2\x9C\x93"
                       R"( \"quoted\""})");
    ASSERT_TRUE(encoded.success);
    ASSERT_FALSE(encoded.response.empty());
    // The encoded text is put back unescaped inside quotes, so this assumes the encoding produces
    // no quote or backslash.
    auto decoded = Ask(R"(control_cmd:{"type":"Decode_Chat","content":")" + encoded.response +
                       "\"}");
    ASSERT_TRUE(decoded.success);
    EXPECT_EQ(decoded.response, text);

    // A text whose length does not fit in 16 bits is refused, not read cut short.
    auto tooLong = Ask(R"(control_cmd:{"type":"Decode_Chat","content":")" + encoded.response +
                       std::string(70000, 'A') + "\"}");
    // The 70000 extra characters push the length past 65535, and the decode fails as a whole
    // instead of returning a cut-short text.
    EXPECT_FALSE(tooLong.success);
    EXPECT_EQ(tooLong.errorMessage, "convert fail!");
}

TEST_F(ControlTest, FoldersAreEscapedAndNameTheDataFolder) {
    TempDir quoted;
    // The folder name holds double quotes, which the answer must escape for the flat JSON below to
    // parse into exactly three entries.
    const std::string odd = quoted / "data \"x\"";
    // Overrides the fixture's XDG_DATA_HOME for this test only; GetAppDataDir runs after it, so
    // both sides use the quoted folder.
    ScopedEnv data("XDG_DATA_HOME", odd.c_str());
    std::string dataDir;
    ASSERT_TRUE(GetAppDataDir(dataDir));
    auto answer = Ask(R"(control_cmd:{"type":"Get_Folders"})");
    ASSERT_TRUE(answer.success);
    JsonMap folders;
    ASSERT_EQ(CUtilities::ParseFlatJson(answer.response, folders), 3) << answer.response;
    EXPECT_EQ(folders["Data"], dataDir);
    // rfind from position 0 matches only at the start, so this checks that the answer begins with
    // the Resource key.
    EXPECT_EQ(answer.response.rfind(R"({"Resource":")", 0), 0u);
    EXPECT_NE(answer.response.find(R"(", "Home":")"), std::string::npos);
}

TEST_F(ControlTest, AudioControlReportsBothDevices) {
    // Unknown device names still answer success; each device then reports volume -1 and mute
    // "off".
    auto answer = Ask(R"(control_cmd:{"type":"audio_control","spkDeviceID":"no such speaker",)"
                      R"("micDeviceID":"no such microphone"})");
    ASSERT_TRUE(answer.success);
    EXPECT_EQ(answer.response,
              R"({"spkVolume":-1, "spkMute":"off","micVolume":-1, "micMute":"off"})");
}

TEST_F(ControlTest, LogoutTextsAreKeptEscapedAndNeverLogged) {
    // The slot and port set here are copied into the kept IPKTS logout text.
    CIPKTSInterface& ipkts = PutIPKTS("10.0.0.5");
    ipkts.m_wSessionSlotID = 7;
    ipkts.m_wServerPort = 5588;
    // SIP is put in place so the ZOR logout text is also built; the next test shows it stays as it
    // was when SIP is absent.
    PutSIP();
    ExpectReplies({{R"(control_cmd:{"type":"Set_Logout","IPKTS_CallID":"0001A2","ZorStandard":1,)"
                    R"("MACAddres":"0011223344aa","Dev_ID":4660,"User_ID":"secret-user-9","SubDev_ID":2,)"
                    R"("SelfKey":"0A0B0C0D","ZOR_CallID":"00000042","Device_Key":305419896})",
                    true, ""}});
    // RequestID 1 and EventID "1E" are fixed, and the slot, address and port come from the
    // interface. The values move to numbered keys: MACAddres to x01, Dev_ID to x06, User_ID to
    // x6A, SubDev_ID to x3F.
    EXPECT_EQ(Access::IPKTSLogoutQuery(*handler),
              L"iptks_cmd:{\"RequestID\":1,\"CallID\":\"0001A2\",\"SlotID\":7,\"ServerAddr\":"
              L"\"10.0.0.5\",\"ServerPort\":5588,\"EventID\":\"1E\",\"ZorStandard\":1}tslValues:"
              L"{\"x01\":\"0011223344aa\",\"x06\":4660,\"x6A\":\"secret-user-9\",\"x3F\":2}");
    // Only SelfKey, ZOR_CallID, ZorStandard and Device_Key come from the request; PeerKey and the
    // function words are fixed, and the value object is empty.
    EXPECT_EQ(Access::ZORLogoutQuery(*handler),
              L"zor_cmd:{\"SvrBlk\":\"01\",\"CliBlk\":\"01\",\"SelfKey\":\"0A0B0C0D\",\"PeerKey\":"
              L"\"FFFFFFFF\",\"MFC\":\"01\",\"SFC\":\"0B\",\"FunctionCode\":\"010B\",\"Direction\":"
              L"\"00\",\"RequestID\":1,\"CallID\":\"00000042\",\"ZorStandard\":1,\"DeviceKey\":"
              L"305419896}tslValues:{}");
    // The user id is kept in the logout text but must not appear in the trace file, which is read
    // after the writer caught up.
    EXPECT_EQ(TraceLogUpTo("after-logout").find("secret-user-9"), std::string::npos);

    // Page text cannot end a value and add keys, in quoted and in unquoted places.
    Ask(R"(control_cmd:{"type":"Set_Logout","IPKTS_CallID":"1\",\"SlotID\":99,\"tslValues\u003a\":\"",)"
        R"("ZorStandard":"1,\"EventID\":\"FF\"","MACAddres":"m","Dev_ID":"","User_ID":"u\\",)"
        R"("SubDev_ID":"2}tslValues\u003a{\"x99\":1","SelfKey":"k","ZOR_CallID":"c",)"
        R"("Device_Key":"7,\"PeerKey\":\"00000001\""})");
    std::wstring header, values;
    // Splits after the "iptks_cmd:" prefix into the header and the value object, so each can be
    // parsed and counted on its own.
    ASSERT_TRUE(query_form::SplitHeaderAndValues(Access::IPKTSLogoutQuery(*handler),
                                                 std::wstring(L"iptks_cmd:").size(), header,
                                                 values));
    JsonMapW head = query_form::ReadObject(header);
    JsonMapW body = query_form::ReadObject(values);
    // Seven header keys: RequestID, CallID, SlotID, ServerAddr, ServerPort, EventID and
    // ZorStandard. An added key would raise the count.
    EXPECT_EQ(head.size(), 7u);
    EXPECT_EQ(head[L"CallID"], L"1\",\"SlotID\":99,\"tslValues:\":\"");
    // The injected SlotID 99 and EventID "FF" stay inside other values; the real ones are
    // unchanged.
    EXPECT_EQ(head[L"SlotID"], L"7");
    EXPECT_EQ(head[L"EventID"], L"1E");
    // Where the first query had an unquoted 1, a text value is kept whole as a string.
    EXPECT_EQ(head[L"ZorStandard"], L"1,\"EventID\":\"FF\"");
    EXPECT_EQ(body.size(), 4u);
    // An empty Dev_ID, a number in the first query, is kept as an empty value rather than dropped.
    EXPECT_EQ(body[L"x06"], L"");
    EXPECT_EQ(body[L"x6A"], L"u\\");
    EXPECT_EQ(body[L"x3F"], L"2}tslValues:{\"x99\":1");
    ASSERT_TRUE(query_form::SplitHeaderAndValues(Access::ZORLogoutQuery(*handler),
                                                 std::wstring(L"zor_cmd:").size(), header,
                                                 values));
    head = query_form::ReadObject(header);
    // Twelve keys, as in the first ZOR text. The PeerKey text inside Device_Key did not replace
    // the fixed PeerKey.
    EXPECT_EQ(head.size(), 12u);
    EXPECT_EQ(head[L"PeerKey"], L"FFFFFFFF");
    EXPECT_EQ(head[L"DeviceKey"], L"7,\"PeerKey\":\"00000001\"");

    // A text too long for the formatting buffer leaves the kept query empty.
    Ask(R"(control_cmd:{"type":"Set_Logout","User_ID":")" + std::string(3000, 'u') + "\"}");
    EXPECT_EQ(Access::IPKTSLogoutQuery(*handler), L"");
}

TEST_F(ControlTest, LogoutTextsOfInterfacesThatAreDownStayAsTheyWere) {
    // Set before the request to show that it is left untouched, not rebuilt or cleared.
    Access::ZORLogoutQuery(*handler) = L"kept";
    PutIPKTS();
    // Only IPKTS is present, so only the IPKTS text is rebuilt; ZOR, which needs the SIP
    // interface, keeps "kept".
    Ask(R"(control_cmd:{"type":"Set_Logout","IPKTS_CallID":"5","ZorStandard":1})");
    EXPECT_NE(Access::IPKTSLogoutQuery(*handler), L"");
    EXPECT_EQ(Access::ZORLogoutQuery(*handler), L"kept");
}

// The native windows' side on the fake toolkit: the call window's controller observes the notices.
class ControlWindowsTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        // Screen rectangles the fake toolkit reports, set before the call window is created so its
        // placement reads them.
        toolkit.screen = {{0, 0, 1920, 1080}, {0, 27, 1920, 1053}};
        CallViewController::AllowAnotherForTesting();
        IMController::AllowAnotherForTesting();
        call = CallViewController::Create();
        ASSERT_TRUE(call);
    }
    // The call controller is dropped before the base TearDown destroys the handler and the browser
    // layer.
    void TearDown() override {
        call.reset();
        ControlTest::TearDown();
    }
    // The static_cast relies on the fake toolkit having made the call window a FakeNoticeWindow.
    ui::FakeNoticeWindow& CallWindow() { return static_cast<ui::FakeNoticeWindow&>(call->Window()); }

    // As a member, the fake toolkit is built before SetUp and outlives every window the test
    // creates.
    ui::FakeToolkit toolkit;
    std::unique_ptr<CallViewController> call;
};

TEST_F(ControlWindowsTest, NoticesReachTheCallWindow) {
    EXPECT_FALSE(CallWindow().visible);
    // Notice type 1 with call status "2" makes the call window visible, with the name line first
    // and the number second.
    ExpectReplies({{R"(noti_cmd:{"NOTI_TYPE":1,"CALL_STATUS":"2","NAME":"Ann","NUMBER":"200"})",
                    true, ""}});
    EXPECT_TRUE(CallWindow().visible);
    // The two spaces are part of the expected text, so the format puts a double space before the
    // name.
    EXPECT_EQ(CallWindow().lines[0], "Calling from  Ann");
    EXPECT_EQ(CallWindow().lines[1], "200");
}

TEST_F(ControlWindowsTest, CallViewLanguageReachesTheCallWindow) {
    // With target "callview", the notice fields come in the value object of a Change_Language
    // request and reach the call window like a notice.
    ExpectReplies({{R"(control_cmd:{"type":"Change_Language"}tslValues:{"target":"callview",)"
                    R"("NOTI_TYPE":1,"CALL_STATUS":"2","NAME":"Bo","NUMBER":"201"})",
                    true, ""}});
    EXPECT_TRUE(CallWindow().visible);
    EXPECT_EQ(CallWindow().lines[1], "201");
}

TEST_F(ControlWindowsTest, MainMenuTakesTheMergedTitles) {
    InstallMainMenu();
    // One title is in the header and one in the value object; both appear in the menu, so the two
    // maps are merged.
    ExpectReplies({{R"(control_cmd:{"type":"Change_Language","target":"mainmenu",)"
                    R"("MAIN_EDIT":"Bearbeiten"}tslValues:{"MAIN_COPY":"Kopieren"})",
                    true, ""}});
    std::vector<std::string> titles;
    // Only top items and their direct submenus are searched, so a title deeper in the menu would
    // not be found.
    for (const ui::MenuItem& top : toolkit.mainMenu.Items()) {
        titles.push_back(top.title);
        for (const ui::MenuItem& item : top.submenu) titles.push_back(item.title);
    }
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Bearbeiten"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Kopieren"), titles.end());
    ChangeMenuLanguage({});
}

TEST_F(ControlWindowsTest, ForceTerminateAsksTheApplicationToEnd) {
    int requests = 0;
    // Counts terminate requests; the check below needs exactly one.
    toolkit.app.SetTerminateHandler([&] {
        ++requests;
        return false;
    });
    // The request answers failure with an empty text; the trace line then carries the given reason
    // after "Forced terminate - ".
    ExpectReplies({{R"(control_cmd:{"type":"Force_Terminate","Reason":"Duplicate login"})", false,
                    ""}});
    EXPECT_EQ(requests, 1);
    EXPECT_NE(TraceLogUpTo("after-terminate").find("Forced terminate - Duplicate login"),
              std::string::npos);
}

}  // namespace
}  // namespace zor_test
