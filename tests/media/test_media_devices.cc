// The media facade on the real sound path (PortAudio, ALSA's PulseAudio plugin, a private PulseAudio
// daemon): a call's start succeeds while the daemon's devices are there and answers the device
// failure, never success, once the daemon has stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "media/ve_lib.h"
#include "media/voice_engine_handler.h"
#include "tests/media/pulse_media_fixture.h"

namespace {

using media_test::FreePortPair;
using media_test::kLoopback;
using media_test::StartCommand;
using media_test::StopCommand;

constexpr uint32_t kGroup = 0xEF140001;  // 239.20.0.1

class MediaDeviceTest : public media_test::PulseMediaFixture {};

TEST_F(MediaDeviceTest, StartsWhileTheDaemonRunsAndFailsOnceItStopped) {
    Initialize();
    ASSERT_TRUE(lib.SelectAudioDevices("Mic", "Speaker"));
    MediaCommand receive = StartCommand(1, 0, kLoopback, FreePortPair());
    EXPECT_EQ(lib.ProcessMediaCommand(&receive), 0);
    MediaCommand stop = StopCommand(1, 0);
    EXPECT_EQ(lib.ProcessMediaCommand(&stop), 0);
    lib.Terminate();

    m_server.reset();
    Initialize();
    lib.SelectAudioDevices("Mic", "Speaker");
    MediaCommand send = StartCommand(2, 0, kLoopback, FreePortPair());
    MediaCommand multicast = StartCommand(1, 1, kGroup, FreePortPair());
    for (MediaCommand* command : {&receive, &send, &multicast})
        EXPECT_EQ(lib.ProcessMediaCommand(command), VE_ERR_NO_DEVICE) << command->Direction << " " << command->ChannelNo;
}

std::atomic<int> g_devicesLost{0};
void CountDevicesLost(int kind, const std::wstring& json) {
    if (kind == VE_ERR_NO_DEVICE && json == L"{}") ++g_devicesLost;
}

TEST_F(MediaDeviceTest, TellsThePageWhenTheDaemonDiesMidCall) {
    Initialize();
    lib.SetEventCallback(&CountDevicesLost);
    ASSERT_TRUE(lib.SelectAudioDevices("Mic", "Speaker"));
    MediaCommand receive = StartCommand(1, 0, kLoopback, FreePortPair());
    ASSERT_EQ(lib.ProcessMediaCommand(&receive), 0);
    m_server->Kill();
    EXPECT_TRUE(zor_test::WaitFor([] { return g_devicesLost == 1; }, std::chrono::seconds(5)));
}

}  // namespace
