#pragma once
// Test fixture for the media facade: the process-wide voice engine runs on a virtual room of
// sound devices registered as the audio backend, and a CVELib is initialised on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/ve_lib.h"
#include "media/voice_engine_handler.h"
#include "platform/voicekit/voicekit.h"
#include "tests/voicekit/virtual_phone.h"

namespace media_test {

// Bytes 0x00..0x1f encrypted in CBC mode under the built-in wrapping material by the openssl
// command-line tool (DES: its first 8 bytes as key and IV; triple DES: all 24 as keys).
inline constexpr char kDesCipher[] = "426bee02743ec316dbc1be30dc6161a477a6691ae95d1aecbe470090ff99c384";
inline constexpr char kTripleDesCipher[] = "5296742686ddb7fbbb34b0b863f6ece03bfd9188a52b7beeab5b24b87947e930";

inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline constexpr char kDevice[] = "Media Test Device";
inline constexpr uint32_t kLoopback = 0x7F000001;

// The room behind voicekit::Engine::Default(); registered before the engine is first made.
inline std::shared_ptr<voicekit::VirtualAudio> Room() {
    static std::shared_ptr<voicekit::VirtualAudio> room = [] {
        voicekit::VirtualAudioConfig config;
        config.devices = {{kDevice, 1, 1}};
        auto made = std::make_shared<voicekit::VirtualAudio>(config);
        voicekit::AudioBackendRegistry::Instance().Register("media-test", [made] { return made->MakeBackend(); });
        setenv("VOICEKIT_AUDIO_BACKEND", "media-test", 1);
        return made;
    }();
    return room;
}

// Two RTP ports whose RTCP neighbours were free a moment ago.
inline uint16_t FreePortPair() {
    for (;;) {
        uint16_t port = zor_test::FreeUdpPort();
        if (port % 2 == 0 && port < 65000) return port;
    }
}

inline MediaCommand StartCommand(int direction, int ch, uint32_t address, uint16_t port) {
    MediaCommand command;
    command.ConnectMode = 1;
    command.ChannelNo = ch;
    command.RemoteIPAddr = address;
    command.RemoteRTPPort = port;
    command.CodecType = 0;
    command.Packetization = 20;
    command.SSRC = 0x1234;
    command.Direction = direction;
    return command;
}

inline MediaCommand StopCommand(int direction, int ch, int connectPort = 0) {
    MediaCommand command;
    command.ConnectMode = 2;
    command.ChannelNo = ch;
    command.ConnectPort = connectPort;
    command.Direction = direction;
    return command;
}

class MediaFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Room()->SetDevices({{kDevice, 1, 1}}, 0, 0);
        Room()->SetMicrophoneSilence(kDevice);
        Room()->ClearRecords();
        port0 = FreePortPair();
        port1 = FreePortPair();
        ASSERT_EQ(lib.Initialize(kLoopback, port0, port1, nullptr, nullptr, nullptr), 0);
        ASSERT_NE(g_pVEHandler, nullptr);
    }
    void TearDown() override { lib.Terminate(); }

    CUnicoiVoiceEngineHandler& Handler() { return *g_pVEHandler; }

    CVELib lib;
    uint16_t port0 = 0, port1 = 0;
};

}  // namespace media_test
