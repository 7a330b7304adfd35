#pragma once
// Test fixture for the media facade on the real sound path: a private PulseAudio daemon with a
// speaker ("Speaker", sink spk) and a microphone ("Mic", source mic), reached through PULSE_SERVER.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/ve_lib.h"
#include "tests/media/media_fixture.h"
#include "tests/voicekit/pulse_server.h"

namespace media_test {

class PulseMediaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_server = std::make_unique<zor_test::PulseServer>(std::vector<std::string>{
            "module-null-sink sink_name=spk sink_properties=device.description=Speaker",
            "module-null-source source_name=mic description=Mic",
        });
        ASSERT_TRUE(m_server->Ready()) << m_server->LogPath();
        m_env = std::make_unique<zor_test::ScopedEnv>("PULSE_SERVER", m_server->Address().c_str());
    }
    void TearDown() override { lib.Terminate(); }

    void Initialize() {
        ASSERT_EQ(lib.Initialize(kLoopback, FreePortPair(), FreePortPair(), nullptr, nullptr, nullptr), 0);
    }

    std::unique_ptr<zor_test::PulseServer> m_server;
    std::unique_ptr<zor_test::ScopedEnv> m_env;
    CVELib lib;
};

}  // namespace media_test
