#pragma once
// Test fixture: one engine on a virtual sound device of its own, with its sound-device group,
// conversation and an RTP channel on 127.0.0.1, wired up the way a caller drives the voice layer.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/voicekit/voicekit.h"

namespace zor_test {

inline constexpr char kPhoneDevice[] = "Phone Device";

// A UDP port that was free a moment ago, for peers that must be told a port in advance.
inline uint16_t FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    close(fd);
    return ntohs(local.sin_port);
}

// Puts a test's own layer between the engine and the virtual device's backend.
using BackendWrapper = std::function<std::unique_ptr<voicekit::AudioBackend>(std::unique_ptr<voicekit::AudioBackend>)>;

class VirtualPhone {
public:
    explicit VirtualPhone(const std::string& name, voicekit::VirtualPacing pacing = voicekit::VirtualPacing::Timer,
                          int sampleRate = 16000, BackendWrapper wrap = {})
        : m_backendName("test-phone-" + name) {
        voicekit::VirtualAudioConfig config;
        config.devices = {{kPhoneDevice, 1, 1}};
        config.sampleRate = sampleRate;
        config.pacing = pacing;
        room = std::make_shared<voicekit::VirtualAudio>(config);
        auto shared = room;
        voicekit::AudioBackendRegistry::Instance().Register(m_backendName, [shared, wrap] {
            return wrap ? wrap(shared->MakeBackend()) : shared->MakeBackend();
        });
        engine = std::make_unique<voicekit::Engine>(voicekit::EngineConfig{m_backendName, &log});
        engine->Start(160);
        engine->RegisterEchoCanceller();
        engine->RegisterG729();
        engine->Audio().Initialize();
        group = std::make_unique<voicekit::SoundDeviceChannelGroup>(*engine, 160, voicekit::EchoMode::Off);
        conversation = std::make_unique<voicekit::AudioConversation>(*engine);
    }

    ~VirtualPhone() {
        rtp.reset();
        conversation.reset();
        group.reset();
        engine.reset();
        voicekit::AudioBackendRegistry::Instance().Unregister(m_backendName);
    }

    // An RTP channel on an ephemeral port with the given codec both ways.
    voicekit::RtpAudioChannel& OpenRtp(voicekit::CodecId codec = voicekit::CodecId::Pcmu) {
        rtp = std::make_unique<voicekit::RtpAudioChannel>(*engine, voicekit::StreamingMode::SendReceive, "127.0.0.1", 0, 0);
        rtp->SetJitterBufferBounds(80, 150);
        rtp->SetSendCodec(engine->CodecInfo(codec));
        rtp->SetReceiveCodec(engine->CodecInfo(codec));
        return *rtp;
    }

    // Sends to port on 127.0.0.1 and starts the sound device with both channels in the conversation.
    void Connect(uint16_t peerPort, uint16_t peerRtcpPort) {
        rtp->SetPeer("127.0.0.1", peerPort, peerRtcpPort);
        StartDevices();
        conversation->Channels().Add(*rtp);
    }

    void StartDevices() {
        group->StartStreams();
        if (!conversation->Channels().Contains(group->MainChannel()))
            conversation->Channels().Add(group->MainChannel());
    }

    std::vector<int16_t> Speaker() const { return room->SpeakerSamples(kPhoneDevice); }
    std::vector<int16_t> Microphone() const { return room->MicrophoneSamples(kPhoneDevice); }

    voicekit::Logger log;
    std::shared_ptr<voicekit::VirtualAudio> room;
    std::unique_ptr<voicekit::Engine> engine;
    std::unique_ptr<voicekit::SoundDeviceChannelGroup> group;
    std::unique_ptr<voicekit::AudioConversation> conversation;
    std::unique_ptr<voicekit::RtpAudioChannel> rtp;

private:
    std::string m_backendName;
};

}  // namespace zor_test
