// The "info_cmd:" family against the machine it runs on: the operating system, the addresses of
// a network namespace of its own (as root) whose interface name holds a quote and a backslash,
// and the sound devices of a private PulseAudio daemon.
#include <sched.h>
#include <sys/utsname.h>

#include "tests/controller/controller_fixture.h"
#include "tests/desktop/dbus_mock.h"
#include "tests/desktop/main_loop.h"
#include "tests/controller/query_answers.h"
#include "tests/desktop/command.h"
#include "tests/voicekit/pulse_server.h"

namespace zor_test {
namespace {

using Answer = webfw::FakeBackend::QueryAnswers;

// Set before the first use of the system bus and the sound server: a private bus (where a
// NetworkManager mock may appear) and a PulseAudio daemon with one speaker and no microphone.
bool g_ownNetwork = false;
PrivateBus* g_bus = nullptr;
PulseServer* g_pulse = nullptr;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        g_ownNetwork = unshare(CLONE_NEWNET) == 0;
        g_bus = new PrivateBus;
        g_pulse = new PulseServer(
            {"module-null-sink sink_name=desk sink_properties=device.description=Desk"});
        setenv("PULSE_SERVER", g_pulse->Address().c_str(), 1);
    }
    void TearDown() override {
        delete g_pulse;
        delete g_bus;
    }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

void MockCall(const char* path, const char* method, GVariant* args) {
    std::string error;
    GVariant* reply = g_bus->Call("org.freedesktop.NetworkManager", path,
                                  "org.freedesktop.DBus.Mock", method, args, &error);
    ASSERT_NE(reply, nullptr) << method << ": " << error;
    g_variant_unref(reply);
}

bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"ip"};
    command.insert(command.end(), args.begin(), args.end());
    return RunCommand(command).status == 0;
}

using InfoTest = ControllerTest;

TEST_F(InfoTest, QueriesWithoutAKnownInfoNameFail) {
    const std::pair<const char*, const char*> cases[] = {
        {"info_cmd:{\"Name\":\"OS\"}", "InfoName is not found!"},
        {"info_cmd:", "InfoName is not found!"},
        {"info_cmd:not json", "InfoName is not found!"},
        {"info_cmd:{\"InfoName\":\"os\"}", "Invalid Param"},
        {"info_cmd:{\"InfoName\":\"\"}", "Invalid Param"},
        {"info_cmd:{\"InfoName\":\"Network \"}", "Invalid Param"},
    };
    for (const auto& [text, reply] : cases) {
        SCOPED_TRACE(text);
        ExpectFailure(Ask(text), reply);
    }
    // The family carries nothing secret: its texts are traced as they stand.
    const std::string trace = TraceLogUpTo("done");
    EXPECT_NE(trace.find("ProcessInfoQuery:"), std::string::npos);
    EXPECT_NE(trace.find("info_cmd:{\"InfoName\":\"os\"}"), std::string::npos) << trace;
}

TEST_F(InfoTest, OSAnswerNamesTheKernelRelease) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string release = names.release;
    const std::string major = release.substr(0, release.find('.'));
    const std::string rest = release.substr(release.find('.') + 1);
    const std::string minor = std::to_string(std::stoul(rest));
    Answer answer = Ask("info_cmd:{\"InfoName\": \"OS\"}");
    ASSERT_TRUE(answer.success) << answer.errorMessage;
    EXPECT_EQ(answer.response, "{\"OS\":\"OSX\", \"DisplayName\":\"" + std::string(names.sysname) +
                                   "\", \"MajorVer\":\"" + major + "\", \"MinorVer\":\"" + minor +
                                   "\"}");
}

TEST_F(InfoTest, NetworkAnswerListsEveryAddressEscaped) {
    if (!g_ownNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    // Only a loopback that is down: nothing listed, and the answer never carries Count 0.
    ExpectFailure(Ask("info_cmd:{\"InfoName\":\"Network\"}"), "Get Address Fail");

    const std::string name = "e\"1\\";
    ASSERT_TRUE(Ip({"link", "add", "name", name, "address", "02:00:00:00:00:07", "type", "bridge"}));
    ASSERT_TRUE(Ip({"link", "set", "dev", name, "addrgenmode", "none"}));
    ASSERT_TRUE(Ip({"link", "set", "dev", name, "up"}));
    ASSERT_TRUE(Ip({"addr", "add", "10.9.8.7/24", "dev", name}));
    ASSERT_TRUE(Ip({"addr", "add", "fd00::7/64", "dev", name, "nodad"}));
    Answer answer = Ask("info_cmd:{\"InfoName\":\"Network\"}");
    ASSERT_TRUE(answer.success) << answer.errorMessage;
    EXPECT_EQ(answer.response,
              "{\"Count\":2, \"Values\":["
              "{\"name\":\"e\\\"1\\\\\", \"IPv6\":0, \"Addr\":\"10.9.8.7\", \"HWAddr\":\"020000000007\"}, "
              "{\"name\":\"e\\\"1\\\\\", \"IPv6\":1, \"Addr\":\"fd00::7\", \"HWAddr\":\"020000000007\"}], "
              "\"WiFi\":\"off\", \"SSID\":\"\", \"WiFiInterface\":\"\"}");

    // A joined Wi-Fi network whose name holds quotes.
    ASSERT_TRUE(g_bus->Ready());
    DbusMock manager(*g_bus, "org.freedesktop.NetworkManager",
                     {"--system", "--template", "networkmanager"});
    ASSERT_TRUE(manager.Ready());
    const char* device = "/org/freedesktop/NetworkManager/Devices/wlan0";
    MockCall("/org/freedesktop", "AddWiFiDevice", g_variant_new("(ssi)", "wlan0", "wlan0", 100));
    MockCall("/org/freedesktop", "AddAccessPoint",
             g_variant_new("(ssssuuuyu)", device, "ap1", "Caf\u00e9 \"Wi-Fi\"",
                           "00:11:22:33:44:55", 2, 2412, 54000, 80, 0));
    MockCall(device, "AddProperty",
             g_variant_new("(ssv)", "org.freedesktop.NetworkManager.Device.Wireless",
                           "ActiveAccessPoint",
                           g_variant_new_object_path("/org/freedesktop/NetworkManager/AccessPoint/ap1")));
    const std::string wifi =
        "\"WiFi\":\"on\", \"SSID\":\"Caf\u00e9 \\\"Wi-Fi\\\"\", \"WiFiInterface\":\"wlan0\"}";
    EXPECT_TRUE(PumpUntil([&] {
        answer = Ask("info_cmd:{\"InfoName\":\"Network\"}");
        return answer.response.size() >= wifi.size() &&
               answer.response.compare(answer.response.size() - wifi.size(), wifi.size(), wifi) == 0;
    })) << answer.response;
    Ip({"link", "del", "dev", name});
}

TEST_F(InfoTest, AudioAnswerListsBothDirections) {
    ASSERT_TRUE(g_pulse->Ready());
    ASSERT_EQ(RunCommand({"pactl", "set-default-sink", "desk"}).status, 0);
    const std::string expected =
        "{\"InputCount\":0, \"InputDevices\":[], \"OutputCount\":1, \"OutputDevices\":["
        "{\"DeviceName\":\"Desk\", \"Manufacture\":\"\", \"DeviceUID\":\"desk\", \"Default\":1}]}";
    Answer answer;
    // The device cache follows the server's events: wait until it has seen the default.
    EXPECT_TRUE(WaitFor([&] {
        answer = Ask("info_cmd:{\"InfoName\":\"Audio\"}");
        return answer.response == expected;
    }));
    EXPECT_TRUE(answer.success) << answer.errorMessage;
    EXPECT_EQ(answer.response, expected);
}

}  // namespace
}  // namespace zor_test
