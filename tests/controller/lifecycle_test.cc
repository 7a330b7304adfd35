// The controller's interface life cycle without peers: guard waits, the SOAP and HTTP clients,
// the media interface on a virtual sound device, start-up and a shut-down with nothing up.
#include <clocale>
#include <cstdlib>

#include "core/constants.h"
#include "core/net/http_client.h"
#include "core/utilities.h"
#include "desktop/system_events.h"
#include "tests/controller/lifecycle_fixture.h"

namespace zor_test {
namespace {

// One call of the guard wait. The stamp is taken this many milliseconds before the fixture's
// clock, the guard is the wait due after a release, and the expected count is the number of 500 ms
// sleeps. For example, "Sip" was released 200 ms ago with a 3000 ms guard, which leaves 2800 ms;
// five steps reach only 2500, so six are taken.
struct GuardCase {
    const char* word;
    int64_t releasedAgoMs;  // -1: never released (stamp 0)
    int64_t guardMs;
    int sleeps;
};

// Each word is logged once per wait that sleeps at all.
constexpr GuardCase kGuardCases[] = {
    {"Never", -1, 3000, 0},
    {"Passed", 200, 100, 0},   // IPKTS: its release's own pause outlasts the guard
    {"Sip", 200, 3000, 6},     // SIP and media: 6 x 500 ms after the 200 ms pause
    {"Soap", 200, 1000, 2},
    {"Final", 200, 5000, 10},  // SIP at shut-down
    {"Capped", 0, 60000, 11},  // never more than 5.5 s
};

// Each case's stamp is worked out from the current clock. The sleep hook moves m_now forward, so
// the clock is already later than it was for the case before.
TEST_F(LifecycleTest, GuardWaitSleepsHalfSecondsUntilTheDeadlineAtMostElevenTimes) {
    for (const GuardCase& c : kGuardCases) {
        SCOPED_TRACE(c.word);
        // A stamp of 0 stands for an interface never released. It gives no sleeps even with a 3000
        // ms guard.
        const int64_t stamp = c.releasedAgoMs < 0 ? 0 : m_now - c.releasedAgoMs;
        // The sleeps are recorded rather than taken, and each one advances m_now. The wait
        // therefore ends as soon as the fixture's clock passes the stamp plus the guard.
        Access::WaitForReleaseGuardTime(*handler, c.word, stamp, c.guardMs);
        // Steps(n) is n entries of 500, so this checks the length of each step as well as the
        // count.
        EXPECT_EQ(TakeSleeps(), Steps(c.sleeps));
    }
    const std::string log = TraceLogUpTo("guards");
    // Only the four cases that sleep (Sip, Soap, Final, Capped) log the function's name. The two
    // whose deadline had already passed log nothing.
    EXPECT_EQ(Occurrences(log, "WaitForReleaseGuardTime:"), 4u);
    for (const GuardCase& c : kGuardCases) {
        EXPECT_EQ(Occurrences(log, std::string(": Interface - ") + c.word + "\n"), c.sleeps ? 1u : 0u)
            << c.word;
    }
}

TEST_F(LifecycleTest, SoapClientMadeAgainRightAfterItsReleaseWaitsTwoSteps) {
    ASSERT_TRUE(Access::InitSOAP(*handler, "127.0.0.1", "127.0.0.1", 9, false));
    ASSERT_TRUE(Access::SOAP(*handler));
    EXPECT_EQ(Access::SOAP(*handler)->m_pfnCompletionCallback, &SOAPResponseCallBack);
    // The first start has no release stamp, so only its own 100 ms pause is taken.
    EXPECT_EQ(TakeSleeps(), std::vector<int>{100});
    CHttpClientControl* first = Access::SOAP(*handler).get();
    // A second start while the client is up fails without sleeping and leaves the first object in
    // place.
    EXPECT_FALSE(Access::InitSOAP(*handler, "127.0.0.1", "127.0.0.1", 9, false));
    EXPECT_EQ(Access::SOAP(*handler).get(), first);
    EXPECT_TRUE(TakeSleeps().empty());

    // The stamp matches the clock before the release's 200 ms pause, so the guard counts from the
    // start of that pause.
    const int64_t releasedAt = m_now;
    Access::ReleaseSOAP(*handler);
    EXPECT_FALSE(Access::SOAP(*handler));
    EXPECT_EQ(Access::ReleasedAt(*handler, "SOAP"), releasedAt);
    EXPECT_EQ(TakeSleeps(), std::vector<int>{200});
    Access::ReleaseSOAP(*handler);  // already down: nothing
    // A release with nothing up neither pauses nor moves the stamp.
    EXPECT_TRUE(TakeSleeps().empty());
    EXPECT_EQ(Access::ReleasedAt(*handler, "SOAP"), releasedAt);

    ASSERT_TRUE(Access::InitSOAP(*handler, "127.0.0.1", "127.0.0.1", 9, false));
    // The release was 200 ms ago and the SOAP guard is 1000 ms, which leaves 800 ms. That is two
    // 500 ms steps, then the start's 100 ms pause.
    EXPECT_EQ(TakeSleeps(), Steps(2, 100));
    // A successful start clears the stamp, so the next start counts as never released.
    EXPECT_EQ(Access::ReleasedAt(*handler, "SOAP"), 0);
    const std::string log = TraceLogUpTo("soap");
    EXPECT_EQ(Occurrences(log, ": Interface - SOAP\n"), 1u);
    // ReleaseSOAP was called twice but is logged once; the call with nothing up did nothing.
    EXPECT_EQ(Occurrences(log, "ReleaseSOAPInterface:"), 1u);
}

TEST_F(LifecycleTest, HttpOperationsClientIsMadeOnceAndReleasedWithoutGuard) {
    Access::CreateHttpOperations(*handler, "127.0.0.1");
    ASSERT_TRUE(Access::HttpOperations(*handler));
    CHttpClientControl* client = Access::HttpOperations(*handler).get();
    EXPECT_EQ(client->m_pfnCompletionCallback, &HttpResponseCallBack);
    EXPECT_FALSE(client->m_bQueueRequests);
    // Making the operations client pauses 200 ms.
    EXPECT_EQ(TakeSleeps(), std::vector<int>{200});

    // A second create keeps the existing client and takes no pause.
    Access::CreateHttpOperations(*handler, "127.0.0.1");
    EXPECT_EQ(Access::HttpOperations(*handler).get(), client);
    EXPECT_TRUE(TakeSleeps().empty());

    Access::ReleaseHttpOperations(*handler);
    EXPECT_FALSE(Access::HttpOperations(*handler));
    Access::CreateHttpOperations(*handler, "127.0.0.1");
    // Made again right after its release, the client takes only its 200 ms pause: no guard wait
    // applies.
    EXPECT_EQ(TakeSleeps(), (std::vector<int>{200}));
    EXPECT_EQ(Occurrences(TraceLogUpTo("operations"), "ReleaseHttpOperations:"), 1u);
}

TEST_F(LifecycleTest, FailedMediaStartKeepsTheObjectUntilTheReleaseThenTheGuardApplies) {
    const std::string traceFolder = AppDataDir() + "/trace";
    // A trace from an earlier run, so the failed start can be seen moving it aside to
    // medialog_bk.txt.
    std::ofstream(traceFolder + "/medialog.txt") << "earlier run";

    // While Failing is set, SwitchableAudio::Initialize throws, so the voice engine cannot start.
    SwitchableAudio::Failing() = true;
    EXPECT_FALSE(Access::InitMedia(*handler, kLoopbackIPv4, 8006, 8008));
    // The failed media object stays in its slot, and no pause is taken.
    EXPECT_TRUE(Access::Media(*handler));
    EXPECT_TRUE(TakeSleeps().empty());
    std::ifstream backup(traceFolder + "/medialog_bk.txt");
    std::string kept;
    std::getline(backup, kept);
    EXPECT_EQ(kept, "earlier run");

    SwitchableAudio::Failing() = false;
    CVELib* failed = Access::Media(*handler).get();
    // With sound working again, the start still fails because the object from the failed start is
    // still held.
    EXPECT_FALSE(Access::InitMedia(*handler, kLoopbackIPv4, 8006, 8008));
    EXPECT_EQ(Access::Media(*handler).get(), failed);

    Access::ReleaseMedia(*handler);
    EXPECT_FALSE(Access::Media(*handler));
    EXPECT_EQ(TakeSleeps(), std::vector<int>{200});
    ASSERT_TRUE(Access::InitMedia(*handler, kLoopbackIPv4, 8006, 8008));
    // This is the SIP and media guard: 3000 ms less the 200 ms pause is 2800 ms. That is six
    // steps, then the 100 ms start pause.
    EXPECT_EQ(TakeSleeps(), Steps(6, 100));

    // Nothing saved: no volume is set, the line of each side with a device still written.
    ASSERT_TRUE(Access::Media(*handler)->SelectAudioDevices(kSoundDevice, kSoundDevice));
    Access::ReleaseMedia(*handler);
    const std::string log = TraceLogUpTo("media");
    EXPECT_EQ(Occurrences(log, "InitMediaInterface:"), 2u) << log;
    EXPECT_EQ(Occurrences(log, ": Media Initialize Fail\n"), 1u);
    EXPECT_EQ(Occurrences(log, ": VEInterface is already running!\n"), 1u);
    EXPECT_EQ(Occurrences(log, ": Interface - Media\n"), 1u);
    // The speaker and the microphone both name kSoundDevice, so the line is written once for each
    // side.
    EXPECT_EQ(Occurrences(log, std::string(": Rel Set Vol Dev:") + kSoundDevice + " vol:-1\n"), 2u);
}

TEST_F(LifecycleTest, FailedIPKTSOrSIPStartLeavesNoObjectAndItsGuardApplies) {
    // No such local address: neither stack can start on it.
    EXPECT_FALSE(Access::InitIPKTS(*handler, "lo", "192.0.2.1", "127.0.0.2", 5588));
    EXPECT_FALSE(Access::IPKTS(*handler));
    EXPECT_FALSE(Access::HttpOperations(*handler));
    // The IPKTS stamp lies 300 ms back: it was set before the 200 ms and 100 ms pauses listed
    // below.
    EXPECT_EQ(Access::ReleasedAt(*handler, "IPKTS"), m_now - 300);
    EXPECT_EQ(TakeSleeps(), (std::vector<int>{200, 100}));

    // The SIP guard is separate from the IPKTS stamp, so the first SIP try waits for nothing.
    EXPECT_FALSE(Access::InitSIP(*handler, "192.0.2.1", "127.0.0.1", false));
    EXPECT_FALSE(Access::SIP(*handler));
    EXPECT_EQ(Access::ReleasedAt(*handler, "SIP"), m_now - 200);
    EXPECT_EQ(TakeSleeps(), std::vector<int>{200});
    // Now the SIP guard applies: 2800 ms left gives six steps, then the failed start pauses 200 ms
    // again.
    EXPECT_FALSE(Access::InitSIP(*handler, "192.0.2.1", "127.0.0.1", false));
    EXPECT_EQ(TakeSleeps(), Steps(6, 200));
}

TEST_F(LifecycleTest, StartUpRunsTheTraceWriterDesktopServicesFoldersAndAUtf8Locale) {
    EXPECT_EQ(GetControllerTrace(), Access::Trace(*handler));
    // The trace writer's thread, by the name it runs under.
    EXPECT_TRUE(WaitFor([] { return HasThread("DebugTread"); }));
    EXPECT_EQ(GetSystemEventCallback(), &NotifyCallBack);
    EXPECT_EQ(Access::HomeDir(*handler), folder.path());
    const std::string& web = Access::WebBuildDir(*handler);
    // Only the end of the path is fixed; the part before it depends on where the build sits.
    EXPECT_EQ(web.substr(web.size() - std::string(WEB_BUILD_PATH).size()), WEB_BUILD_PATH);
    EXPECT_NE(TraceLogUpTo("start").find("InitDebug:"), std::string::npos);
    EXPECT_NE(TraceLog().find(": Start Tessel >> trace data is saved at " + AppDataDir() + "\n"),
              std::string::npos);

    // A process started in the "C" locale gets a UTF-8 one: text keeps its accents.
    DestroyHandler();
    // The new handler is made while the process is in the "C" locale.
    std::setlocale(LC_ALL, "C");
    CreateHandler();
    // MB_CUR_MAX is above 1 only under a multibyte locale, so the start-up changed the locale.
    EXPECT_GT(MB_CUR_MAX, 1u);
    // The UTF-8 bytes of "é" pass through the conversion unchanged.
    EXPECT_EQ(CUtilities::MultiByteToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST_F(LifecycleTest, ShutDownWithNothingUpSendsNoLogoutReleasesNothingAndEndsTheTrace) {
    // Logout queries are kept but no interface is up, so none of them may be sent.
    Access::IPKTSLogoutQuery(*handler) = L"iptks_cmd:{\"CmdID\":\"02\"}tslValues:{\"x22\":\"pw\"}";
    Access::ZORLogoutQuery(*handler) = L"zor_cmd:{\"FCode\":\"0103\"}tslValues:{}";
    DestroyHandler();
    EXPECT_TRUE(m_logouts.empty());
    // With nothing up there are no release pauses and no final guard wait.
    EXPECT_TRUE(m_sleeps.empty());
    EXPECT_FALSE(GetControllerTrace());
    EXPECT_FALSE(HasThread("DebugTread"));
    // Shut-down stops the trace writer's thread and clears the system-event callback.
    EXPECT_EQ(GetSystemEventCallback(), nullptr);
    EXPECT_EQ(Occurrences(TraceLog(), "Released..."), 0u);
}

}  // namespace
}  // namespace zor_test
