// The media facade and its handler on the virtual sound devices: command refusals, key
// unwrapping, device selection, audio processing, the send side's peer, and the recording's
// states and file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/debug_trace.h"

#include "tests/common/test_support.h"
#include "tests/media/media_fixture.h"

namespace {

using namespace media_test;

// The 24-byte built-in wrapping material, not counting the trailing NUL. MediaKeyWrapMaterial
// returns it when no usable setting is present; DES uses its first 8 bytes and triple DES all 24.
const uint8_t* Material() {
    static const char material[] = "ZQ-WINTERGLOW-HOPS-MNBV3";
    return reinterpret_cast<const uint8_t*>(material);
}

TEST(DesCrypt, KnownAnswersForDesAndTripleDesAndPartialLengths) {
    // Each case decrypts a fixture cipher with a type (1 DES, 2 triple DES) and a length. The
    // lengths 30 and 25 are not whole 8-byte blocks.
    struct Case {
        int type;
        const char* cipher;
        int length;
    } cases[] = {{1, kDesCipher, 32}, {2, kTripleDesCipher, 32}, {1, kDesCipher, 30}, {2, kTripleDesCipher, 25}};
    for (const Case& c : cases) {
        // The output is prefilled with 0xEE, so any write past the rounded length would show.
        std::vector<uint8_t> in = Hex(c.cipher), out(40, 0xEE);
        ASSERT_EQ(DesCrypt(in.data(), out.data(), c.length, Material(), c.type), 0);
        // Whole blocks are decrypted: a length of 30 gives 32 bytes.
        const size_t rounded = (static_cast<size_t>(c.length) + 7) / 8 * 8;
        // The ciphers hold bytes 0x00..0x1f, so byte i decrypts to i. For example, length 25
        // rounds up to 32: bytes 0..31 must match and byte 32 must still be 0xEE.
        for (size_t i = 0; i < rounded; ++i) EXPECT_EQ(out[i], i) << "type " << c.type << " byte " << i;
        EXPECT_EQ(out[rounded], 0xEE);
    }
    std::vector<uint8_t> in = Hex(kDesCipher), out(40, 0);
    // Type 3 is neither DES nor triple DES, so the call returns -1 and the output stays all zero.
    EXPECT_EQ(DesCrypt(in.data(), out.data(), 32, Material(), 3), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(40, 0));
}

TEST(DesCrypt, WrappingMaterialIsASettingWithTheBuiltInDefault) {
    {
        // A null value unsets the variable for this scope, which gives the built-in default.
        zor_test::ScopedEnv unset("ZOR_MEDIA_KEY_WRAP", nullptr);
        EXPECT_EQ(MediaKeyWrapMaterial(), "ZQ-WINTERGLOW-HOPS-MNBV3");
    }
    {
        // A 24-character value, the size of a triple DES key, replaces the default.
        zor_test::ScopedEnv set("ZOR_MEDIA_KEY_WRAP", "abcdefghijklmnopqrstuvwx");
        EXPECT_EQ(MediaKeyWrapMaterial(), "abcdefghijklmnopqrstuvwx");
    }
    // A five-character value is not used, and the default comes back.
    zor_test::ScopedEnv shortValue("ZOR_MEDIA_KEY_WRAP", "short");
    EXPECT_EQ(MediaKeyWrapMaterial(), "ZQ-WINTERGLOW-HOPS-MNBV3");
}

using MediaCommands = MediaFixture;

TEST_F(MediaCommands, StartRefusalsComeInTheirOrderAndStopsAreNotChecked) {
    struct Case {
        int mode;
        uint32_t address;
        uint16_t port;
        int ch;
        int expected;
    } cases[] = {
        {1, 0, 0, 9, VE_ERR_NO_REMOTE_IP},     {1, kLoopback, 0, 9, VE_ERR_NO_REMOTE_PORT},
        {1, kLoopback, 4000, 3, VE_ERR_BAD_CHANNEL}, {1, kLoopback, 4000, -1, VE_ERR_BAD_CHANNEL},
        {0, kLoopback, 4000, 0, -1},           {7, kLoopback, 4000, 0, -1},
        {2, 0, 0, 9, 0},                       {2, 0, 0, -5, 0},
    };
    // Each row overrides only ConnectMode. Mode 1 starts and mode 2 stops; modes 0 and 7 get -1.
    // Rows with channel 9 still report the missing IP or port, so address and port are checked
    // before the channel. Stops return 0 even with no address and with channels 9 or -5.
    for (const Case& c : cases) {
        MediaCommand command = StartCommand(1, c.ch, c.address, c.port);
        command.ConnectMode = c.mode;
        EXPECT_EQ(lib.ProcessMediaCommand(&command), c.expected) << c.mode << " " << c.ch;
    }
    EXPECT_EQ(lib.ProcessMediaCommand(nullptr), -1);
    // None of the refused starts created channel 0.
    EXPECT_EQ(Handler().RtpChannel(0), nullptr);

    // A facade that was never initialised refuses starts, gives no device name and records
    // nothing.
    CVELib idle;
    MediaCommand command = StartCommand(1, 0, kLoopback, 4000);
    EXPECT_EQ(idle.ProcessMediaCommand(&command), -1);
    std::string name;
    EXPECT_FALSE(idle.GetInputDeviceName(name));
    EXPECT_FALSE(idle.StartRecording("/tmp/x.wav", false));
}

TEST_F(MediaCommands, SendSideMovesOnlyForANewPortAndPlainRtpWithoutKeyLength) {
    MediaCommand send = StartCommand(2, 0, kLoopback, 41000);
    send.ENCRYPTIONTYPE = 1;  // no key bytes: no SRTP
    send.DIFFTAG = 46;
    ASSERT_EQ(lib.ProcessMediaCommand(&send), 0);
    ASSERT_TRUE(Handler().IsSending(0));
    EXPECT_FALSE(Handler().SrtpSendOn(0));
    // The SSRC comes from the command (0x1234 from StartCommand), and the send-only channel
    // targets port 41000.
    EXPECT_EQ(Handler().RtpChannel(0)->GetSsrc(), 0x1234u);
    EXPECT_EQ(Handler().RtpChannel(0)->GetStreamingMode(), voicekit::StreamingMode::SendOnly);
    EXPECT_EQ(Handler().GetPeerRTPPort(0), 41000);

    // A second send start that differs only in its port moves the peer to 41010.
    send.RemoteRTPPort = 41010;
    EXPECT_EQ(lib.ProcessMediaCommand(&send), 0);
    EXPECT_EQ(Handler().GetPeerRTPPort(0), 41010);

    // A receive start on a sending channel switches play-out on, no new channel.
    voicekit::RtpAudioChannel* channel = Handler().RtpChannel(0);
    MediaCommand receive = StartCommand(1, 0, kLoopback, 41010);
    EXPECT_EQ(lib.ProcessMediaCommand(&receive), 0);
    EXPECT_EQ(Handler().RtpChannel(0), channel);
    EXPECT_EQ(channel->GetStreamingMode(), voicekit::StreamingMode::SendReceive);

    // Stopping one side keeps the channel; the other side's stop destroys it and the devices stop.
    MediaCommand stopSend = StopCommand(2, 0);
    EXPECT_EQ(lib.ProcessMediaCommand(&stopSend), 0);
    ASSERT_NE(Handler().RtpChannel(0), nullptr);
    EXPECT_EQ(Handler().RtpChannel(0)->GetStreamingMode(), voicekit::StreamingMode::ReceiveOnly);
    MediaCommand stopReceive = StopCommand(1, 0, 3);
    EXPECT_EQ(lib.ProcessMediaCommand(&stopReceive), 0);
    EXPECT_EQ(Handler().RtpChannel(0), nullptr);
    // With no channel left, the device streams stop.
    EXPECT_FALSE(Handler().ChannelGroup()->StreamsRunning());
}

TEST_F(MediaCommands, SrtpKeysAreInstalledOnceAndWrongLengthsAreRefused) {
    std::vector<uint8_t> wrapped = Hex(kDesCipher);
    // Setting the codec on channel 0 gives the keys a channel; channel 1 stays absent.
    ASSERT_TRUE(Handler().SetVoiceCodec(0, 0, 20, true));
    // Only 32 wrapped bytes are accepted here; both 29 and 41 are refused.
    EXPECT_FALSE(Handler().EnableSRTPSend(0, wrapped.data(), 29, 1));
    EXPECT_FALSE(Handler().EnableSRTPSend(0, wrapped.data(), 41, 1));
    EXPECT_FALSE(Handler().EnableSRTPSend(1, wrapped.data(), 32, 1));  // channel 1 does not exist
    EXPECT_TRUE(Handler().EnableSRTPSend(0, wrapped.data(), 32, 1));
    EXPECT_TRUE(Handler().EnableSRTPReceive(0, wrapped.data(), 32, 1));
    EXPECT_TRUE(Handler().SrtpSendOn(0) && Handler().SrtpReceiveOn(0));
    // Send and receive keys are separate, so turning off sending leaves receiving encrypted.
    EXPECT_TRUE(Handler().DisableSRTPSend(0, false));
    EXPECT_FALSE(Handler().SrtpSendOn(0));
    EXPECT_TRUE(Handler().SrtpReceiveOn(0));
    EXPECT_TRUE(Handler().DisableSRTPReceive(7, false));  // unknown channel: nothing
    EXPECT_TRUE(Handler().DisableSRTPReceive(0, true));
    EXPECT_FALSE(Handler().SrtpReceiveOn(0));
}

TEST_F(MediaCommands, AStartWithAKeyThatCannotBeUnwrappedFailsInsteadOfSendingClearRtp) {
    std::vector<uint8_t> wrapped = Hex(kDesCipher);
    // Tries sending first, then receiving. After each refused start nothing is sending and neither
    // side has SRTP on, so a key that cannot be unwrapped never yields clear RTP.
    for (int direction : {2, 1}) {
        MediaCommand start = StartCommand(direction, 0, kLoopback, 41000);
        start.ENCRYPTIONTYPE = 1;
        start.nKeyLength = 29;  // shorter than a whole key
        std::copy(wrapped.begin(), wrapped.end(), start.SHAREDKEY);
        EXPECT_EQ(lib.ProcessMediaCommand(&start), -1) << direction;
        EXPECT_FALSE(Handler().IsSending(0));
        EXPECT_FALSE(Handler().SrtpSendOn(0) || Handler().SrtpReceiveOn(0));
    }
}

TEST_F(MediaCommands, MuteIsRememberedAndAppliedToTheNextSendingChannel) {
    MuteCommand mute{0, 0x101};  // the low byte is the switch
    // SetMute answers -1 even when it takes effect. The mute is stored in the handler before any
    // channel exists.
    EXPECT_EQ(lib.SetMute(&mute), -1);
    EXPECT_TRUE(Handler().MuteTx());
    MediaCommand send = StartCommand(2, 1, kLoopback, 41000);
    ASSERT_EQ(lib.ProcessMediaCommand(&send), 0);
    // Channel 1, started after the mute, comes up with transmit muted.
    EXPECT_TRUE(Handler().RtpChannel(1)->IsTransmitMuted());
    MuteCommand unmute{0, 0x100};
    // A low byte of 0 unmutes the running channel and clears the stored flag.
    EXPECT_EQ(lib.SetMute(&unmute), -1);
    EXPECT_FALSE(Handler().RtpChannel(1)->IsTransmitMuted());
    EXPECT_FALSE(Handler().MuteTx());
}

// The first six fields are the SetAudioProcessing arguments; the rest are the values that must
// read back. In the first row, ec 3 gives the canceller with ECType 3, ns 1 turns noise
// suppression on, cn 1 turns comfort noise on, tx 4 and rx 2 read back as the AGC values, and
// transmit AGC is enabled.
struct ProcessingCase {
    int ec, ns, cn, tx, rx, gm;
    voicekit::EchoMode echo;
    int ecType;
    bool nsOn;
    int txAgc, rxAgc;
    bool comfortNoise, txAutomatic;
};

class AudioProcessing : public MediaFixture, public ::testing::WithParamInterface<ProcessingCase> {};

TEST_P(AudioProcessing, AppliesTheTableDuringACall) {
    const ProcessingCase& c = GetParam();
    MediaCommand receive = StartCommand(1, 0, kLoopback, 41000);
    ASSERT_EQ(lib.ProcessMediaCommand(&receive), 0);
    // SetAudioProcessing answers -1 in every row, yet the settings apply because a call is
    // running.
    EXPECT_EQ(lib.SetAudioProcessing(c.ec, c.ns, c.cn, c.tx, c.rx, c.gm), -1);
    voicekit::AnalogChannel& main = Handler().ChannelGroup()->MainChannel();
    EXPECT_EQ(main.GetEchoMode(), c.echo);
    EXPECT_EQ(Handler().ECType(), c.ecType);
    EXPECT_EQ(Handler().NSOn(), c.nsOn);
    EXPECT_EQ(main.IsFeatureEnabled(voicekit::Feature::NoiseSuppression), c.nsOn);
    EXPECT_EQ(Handler().TxAGC(), c.txAgc);
    EXPECT_EQ(Handler().RxAGC(), c.rxAgc);
    EXPECT_EQ(main.IsFeatureEnabled(voicekit::Feature::ComfortNoise), c.comfortNoise);
    EXPECT_EQ(main.IsFeatureEnabled(voicekit::Feature::TransmitAgc), c.txAutomatic);

    // The same request again changes nothing; after the play-out stops everything is forgotten.
    EXPECT_EQ(lib.SetAudioProcessing(c.ec, c.ns, c.cn, c.tx, c.rx, c.gm), -1);
    EXPECT_EQ(Handler().ECType(), c.ecType);
    MediaCommand stop = StopCommand(1, 0);
    EXPECT_EQ(lib.ProcessMediaCommand(&stop), 0);
    // Stopping the only call resets ECType to 0, TxAGC to -1 and noise suppression to off.
    EXPECT_EQ(Handler().ECType(), 0);
    EXPECT_EQ(Handler().TxAGC(), -1);
    EXPECT_FALSE(Handler().NSOn());
}

// In these rows, ec 0 turns echo handling off and the other ec values tried come back as ECType.
// ns 2 does not count as on, and tx 7 reads back as TxAGC 0. Only the first row (tx 4) enables
// transmit AGC as a feature.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioProcessing,
    ::testing::Values(ProcessingCase{3, 1, 1, 4, 2, 5, voicekit::EchoMode::Canceller, 3, true, 4, 2, true, true},
                      ProcessingCase{0, 0, 0, 1, 3, 7, voicekit::EchoMode::Off, 0, false, 1, 3, false, false},
                      ProcessingCase{6, 1, 0, 7, 0, 7, voicekit::EchoMode::Canceller, 6, true, 0, 0, false, false},
                      ProcessingCase{5, 2, 1, 3, 4, 1, voicekit::EchoMode::Canceller, 5, false, 3, 4, true, false}));

// Without a call the request is dropped rather than stored, so the readbacks keep their idle
// values.
TEST_F(MediaCommands, AudioProcessingOutsideACallIsNotApplied) {
    EXPECT_EQ(lib.SetAudioProcessing(3, 1, 1, 4, 4, 5), -1);
    EXPECT_EQ(Handler().ECType(), 0);
    EXPECT_FALSE(Handler().NSOn());
    EXPECT_EQ(Handler().TxAGC(), -1);
}

TEST_F(MediaCommands, DeviceSelectionByContainmentLowestIndexFirst) {
    // Terminates first so the re-initialised handler reads the new four-device list, with index 2
    // as the default input and output.
    lib.Terminate();
    Room()->SetDevices({{"USB Headset Microphone", 1, 0},
                        {"Speakers (HDMI)", 0, 2},
                        {"Built-in Audio", 1, 1},
                        {"Speakers", 0, 1}},
                       2, 2);
    ASSERT_EQ(lib.Initialize(kLoopback, port0, port1, nullptr, nullptr, nullptr), 0);
    struct Case {
        const char* microphone;
        const char* speaker;
        bool found;
        int input, output;
        const char* rememberedInput;
        const char* rememberedOutput;
    } cases[] = {
        {"Headset", "Speakers (HDMI) Output", true, 0, 1, "Headset", "Speakers (HDMI) Output"},
        {"Built-in Audio", "Speakers", true, 2, 1, "Built-in Audio", "Speakers"},
        {"Nothing", "Speakers (HDMI)", false, 2, 1, "Built-in Audio", "Speakers (HDMI)"},
        {"USB Headset Microphone", "Missing", false, 0, 2, "USB Headset Microphone", "Built-in Audio"},
    };
    // A name matches when either name contains the other, and the lowest index wins: "Speakers"
    // picks index 1, "Speakers (HDMI)", before index 3. A miss falls back to the default index 2,
    // "Built-in Audio", whose name is then remembered, and the call returns false. The side that
    // did match still takes effect.
    for (const Case& c : cases) {
        EXPECT_EQ(Handler().SelectAudioDevices(c.microphone, c.speaker), c.found) << c.microphone;
        EXPECT_EQ(Handler().InputDevice(), c.input) << c.microphone;
        EXPECT_EQ(Handler().OutputDevice(), c.output) << c.microphone;
        // The channel group's output follows only on a full match.
        if (c.found) {
            EXPECT_EQ(Handler().ChannelGroup()->OutputDevice(), c.output) << c.microphone;
        }
        std::string input, output;
        EXPECT_TRUE(lib.GetInputDeviceName(input));
        EXPECT_TRUE(lib.GetOutputDeviceName(output));
        EXPECT_EQ(input, c.rememberedInput);
        EXPECT_EQ(output, c.rememberedOutput);
    }
    // An empty microphone name is refused.
    EXPECT_FALSE(lib.SelectAudioDevices("", "Speakers"));
    EXPECT_TRUE(lib.SelectAudioDevices("Headset", "HDMI"));
}

TEST_F(MediaCommands, DeviceReloadDuringACallChangesNothingAndReadsNewDevicesOtherwise) {
    MediaCommand receive = StartCommand(1, 0, kLoopback, 41000);
    ASSERT_EQ(lib.ProcessMediaCommand(&receive), 0);
    voicekit::SoundDeviceChannelGroup* group = Handler().ChannelGroup();
    Room()->SetDevices({{"Other", 1, 1}, {kDevice, 1, 1}}, 0, 0);
    // During a call the reload succeeds but keeps the same channel group.
    EXPECT_TRUE(Handler().PortAudioDeviceReload(false));
    EXPECT_EQ(Handler().ChannelGroup(), group);
    MediaCommand stop = StopCommand(1, 0);
    ASSERT_EQ(lib.ProcessMediaCommand(&stop), 0);
    // After the call the reload reads the new list, in which kDevice has moved to index 1.
    EXPECT_TRUE(Handler().PortAudioDeviceReload(false));
    EXPECT_NE(Handler().ChannelGroup(), nullptr);
    EXPECT_TRUE(lib.SelectAudioDevices(kDevice, kDevice));
    EXPECT_EQ(Handler().InputDevice(), 1);
}

TEST_F(MediaCommands, TraceLinesAtTheDebugLevelAndNoKeyBytes) {
    // Terminates so that the next Initialize can be given the trace object.
    lib.Terminate();
    zor_test::TempDir dir;
    {
        CDebugTrace trace("DebugTread", dir.path(), "trace", "ZORClient", "[Tsl]", "1.0");
        // The detail level lets the info lines reach the log file.
        trace.m_nTraceLevel = TRACE_DETAIL;
        ASSERT_EQ(lib.Initialize(kLoopback, port0, port1, &trace, nullptr, nullptr), 0);
        g_pVEHandler->Initialize();  // again: terminates first
        std::vector<uint8_t> wrapped = Hex(kTripleDesCipher);
        MediaCommand send = StartCommand(2, 0, kLoopback, 41000);
        send.ENCRYPTIONTYPE = 2;
        send.nKeyLength = static_cast<int32_t>(wrapped.size());
        std::copy(wrapped.begin(), wrapped.end(), send.SHAREDKEY);
        // The handler was re-initialised without an engine: the start refuses.
        EXPECT_EQ(lib.ProcessMediaCommand(&send), -1);
        lib.Terminate();
        // Re-initialising through the facade brings the engine back, and the same triple-DES start
        // now succeeds.
        ASSERT_EQ(lib.Initialize(kLoopback, port0, port1, &trace, nullptr, nullptr), 0);
        ASSERT_EQ(lib.ProcessMediaCommand(&send), 0);
        EXPECT_TRUE(Handler().SrtpSendOn(0));
        lib.Terminate();
    }
    std::ifstream in(dir.path() + "/trace/ZORClient_log.txt");
    std::stringstream log;
    log << in.rdbuf();
    const std::string text = log.str();
    for (const char* line : {"Initialize:[VE_ERROR] Already Init", "Initialize:[VE_INFO] Init OK",
                             "[VE_INFO] LocalIP(100007f, 127.0.0.1)", "[VE_INFO] EnableSRTPSend: channelNO:0, iTypeofEnc:2",
                             "[VE_INFO] EnableSRTPSend: SRTP Key OK", "[VE_INFO] StartSendVoice CH:0 to 127.0.0.1:41000",
                             "[VE_INFO] Term OK", "cleanUpEngine OK"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // No line tagged -E- or -C- may appear.
    EXPECT_EQ(text.find("-E-"), std::string::npos);
    EXPECT_EQ(text.find("-C-"), std::string::npos);
    // Neither the wrapped nor the unwrapped key appears, in any case of hex.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // "5296742686" opens the wrapped triple-DES cipher, and the other two strings are the
    // unwrapped bytes in plain and spaced hex. The search runs on a lowercased copy, so any case
    // is caught.
    EXPECT_EQ(lower.find("5296742686"), std::string::npos);
    EXPECT_EQ(lower.find("0001020304"), std::string::npos);
    EXPECT_EQ(lower.find("00 01 02 03"), std::string::npos);
}

TEST(WavFile, HeaderSizesAndRefusedTargets) {
    zor_test::TempDir dir;
    const std::string path = dir / "call.wav";
    // The header is written with zero RIFF and data sizes; FinishWavFile fills them in.
    FILE* file = WriteWavHeader(path.c_str());
    ASSERT_NE(file, nullptr);
    std::vector<char> header(44);
    {
        std::ifstream in(path, std::ios::binary);
        in.read(header.data(), 44);
        ASSERT_EQ(in.gcount(), 44);
    }
    EXPECT_EQ(std::string(header.data(), 4), "RIFF");
    EXPECT_EQ(std::string(header.data() + 36, 4), "data");
    EXPECT_EQ(std::memcmp(header.data() + 4, "\0\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(header.data() + 40, "\0\0\0\0", 4), 0);
    // 640 bytes is one 20 ms frame of 16-bit samples at 16 kHz.
    std::vector<uint8_t> frame(640, 1);
    fwrite(frame.data(), 1, frame.size(), file);
    FinishWavFile(file);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 44 header bytes plus 640 data bytes gives 684. The RIFF size at offset 4 is the file size
    // less 8, so 676, and offset 24 holds the 16000 Hz rate.
    ASSERT_EQ(all.size(), 684u);
    // Reads the header fields as little-endian 32-bit values, the byte order WAV uses.
    auto u32 = [&](size_t at) { return all[at] | all[at + 1] << 8 | all[at + 2] << 16 | all[at + 3] << 24; };
    EXPECT_EQ(u32(40), 640);
    EXPECT_EQ(u32(4), 676);
    EXPECT_EQ(u32(24), 16000);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The file is created readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A symbolic link, a FIFO, a directory and the empty path are each refused as a target.
    const std::string link = dir / "link.wav";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(WriteWavHeader(link.c_str()), nullptr);
    const std::string fifo = dir / "fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(WriteWavHeader(fifo.c_str()), nullptr);
    EXPECT_EQ(WriteWavHeader(dir.path().c_str()), nullptr);
    EXPECT_EQ(WriteWavHeader(""), nullptr);
}

TEST_F(MediaCommands, RecordingStatesThroughTheFacade) {
    zor_test::TempDir dir;
    const std::string path = dir / "rec.wav";
    EXPECT_FALSE(lib.StopRecording());
    // With no call running nothing can be recorded, and the handler's stop also reports false.
    EXPECT_FALSE(lib.StartRecording(path, false));  // no call
    EXPECT_TRUE(Handler().StopRecordingCall() == false);

    MediaCommand receive = StartCommand(1, 0, kLoopback, 41000);
    ASSERT_EQ(lib.ProcessMediaCommand(&receive), 0);
    EXPECT_FALSE(lib.StartRecording("", false));
    EXPECT_FALSE(lib.StartRecording(dir.path(), false));  // a folder is not a file
    ASSERT_TRUE(lib.StartRecording(path, false));
    // Only one recording can run at a time.
    EXPECT_FALSE(lib.StartRecording(dir / "second.wav", false));
    EXPECT_TRUE(Handler().IsRecording());
    EXPECT_TRUE(lib.StopRecording());
    EXPECT_FALSE(Handler().IsRecording());
    EXPECT_FALSE(lib.StopRecording());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_GE(info.st_size, 44);
    // The file holds the header plus whole 640-byte frames.
    EXPECT_EQ((info.st_size - 44) % 640, 0);

    // During a multicast play-out a recording is refused.
    MediaCommand multicast = StartCommand(1, 1, 0xEFFF2A62, 41200);
    ASSERT_EQ(lib.ProcessMediaCommand(&multicast), 0);
    EXPECT_FALSE(lib.StartRecording(path, false));
}

TEST(MediaFacade, TerminatedFacadeRefusesAndWithoutEngineStopRecordingIsTrue) {
    // Room() registers the virtual backend before any engine is made, since this test has no
    // fixture to do it.
    Room();
    CVELib lib;
    ASSERT_EQ(lib.Initialize(kLoopback, FreePortPair(), FreePortPair(), nullptr, nullptr, nullptr), 0);
    // The saved input volume reads -1 until it is set.
    EXPECT_EQ(lib.GetSavedInputVolume(), -1);
    lib.SetSavedInputVolume(40);
    EXPECT_EQ(lib.GetSavedInputVolume(), 40);
    lib.Terminate();
    // Terminate clears the global handler, after which the facade refuses starts and device
    // selection.
    EXPECT_EQ(g_pVEHandler, nullptr);
    MediaCommand command = StartCommand(2, 0, kLoopback, 4000);
    EXPECT_EQ(lib.ProcessMediaCommand(&command), -1);
    EXPECT_FALSE(lib.SelectAudioDevices("a", "b"));

    // A handler initialised on its own has no engine: stopping a recording reports true, and no
    // RTP channel can be made.
    CUnicoiVoiceEngineHandler handler;
    handler.Initialize();
    EXPECT_TRUE(handler.StopRecordingCall());
    EXPECT_FALSE(handler.InitRTPChannel(0));
}

TEST(MediaFacade, LogRotatesAboveItsLimit) {
    Room();
    zor_test::TempDir dir;
    const std::string log = dir / "ve.log", backup = dir / "ve.log.bak";
    CVELib lib;
    ASSERT_EQ(lib.Initialize(kLoopback, FreePortPair(), FreePortPair(), nullptr, log.c_str(), backup.c_str()), 0);
    // Sets the log's size directly, so the rotation threshold can be hit exactly.
    auto resize = [&](off_t size) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    };
    auto sizeOf = [](const std::string& p) {
        struct stat info {};
        return stat(p.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1L;
    };
    // A stop is used to make the facade act and write to its log, since stops return 0 without any
    // call.
    MediaCommand stop = StopCommand(2, 0);
    // Exactly 512000 bytes does not rotate. At 512001 the log moves to the backup and a smaller
    // log starts.
    resize(512000);
    EXPECT_EQ(lib.ProcessMediaCommand(&stop), 0);
    EXPECT_EQ(sizeOf(backup), -1);
    resize(512001);
    EXPECT_EQ(lib.ProcessMediaCommand(&stop), 0);
    EXPECT_GE(sizeOf(backup), 512001);
    EXPECT_LT(sizeOf(log), 512001);
    lib.Terminate();
}

}  // namespace
