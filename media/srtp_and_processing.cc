// SRTP of the voice channels with signalled keys that arrive wrapped by DES or triple DES, the
// echo canceller with comfort noise, noise suppression, the gain of each direction, and the
// transmit mute.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "core/settings.h"
#include "media/voice_engine_handler.h"

namespace {

// Setting that holds the material used to unwrap signalled SRTP keys, with a built-in default.
constexpr CSetting MEDIA_KEY_WRAP{"ZOR_MEDIA_KEY_WRAP", "ZQ-WINTERGLOW-HOPS-MNBV3"};
// Three 8-byte DES keys; single DES uses only the first.
constexpr size_t kWrapMaterialLength = 24;
// The decryption buffer; a wrapped key must hold at least a whole key and salt.
constexpr int kWrappedKeyMax = 40;
// A wrapped key shorter than one key-and-salt block is refused, and kWrappedKeyMax keeps the
// rounded-up decryption inside the 40-byte buffers.
constexpr int kWrappedKeyMin = static_cast<int>(voicekit::kSrtpKeyAndSaltLength);
// The decrypted bytes supply a 16-byte master key from offset 0 and a 14-byte salt from offset 8,
// that is bytes 8 through 21.
constexpr size_t kMasterKeyLength = 16;
constexpr size_t kSaltOffset = 8;
constexpr size_t kSaltLength = 14;

// Wipes a secret buffer when it goes out of scope.
template <size_t N>
struct SecretBytes {
    // Zeroed on construction, so bytes past a short key read as zero.
    uint8_t bytes[N] = {};
    // OPENSSL_cleanse is used because, unlike a plain memset, it is not removed as a dead store.
    ~SecretBytes() { OPENSSL_cleanse(bytes, N); }
};

// Gains in dB for AGC types 1, 2 and 3.
constexpr double kFixedGainDb[] = {-6.0, 0.0, 6.0};

}  // namespace

// A configured value of any length other than 24 is ignored in favour of the default, so DesCrypt
// always has three full 8-byte keys to read.
std::string MediaKeyWrapMaterial() {
    std::string material = MEDIA_KEY_WRAP.Value();
    if (material.size() != kWrapMaterialLength) material = MEDIA_KEY_WRAP.DefaultValue();
    return material;
}

// Decrypts in CBC mode: type 1 with single DES under the first 8 material bytes, type 2 with
// triple DES under all 24. The IV is also the first 8 material bytes. The length is rounded up to
// a multiple of 8 and that many bytes are read and written (30 becomes 32), so both buffers need
// room for the rounded size. Returns -1 for any other type and 0 otherwise; nothing is written
// when length is not positive.
int DesCrypt(const uint8_t* in, uint8_t* out, int length, const uint8_t* keyMaterial, int type) {
    if (type != 1 && type != 2) return -1;
    if (length <= 0) return 0;
    const long rounded = (static_cast<long>(length) + 7) / 8 * 8;
    // A local copy, because the CBC calls advance the IV as they run.
    DES_cblock iv;
    memcpy(iv, keyMaterial, sizeof(iv));
    DES_key_schedule k1, k2, k3;
    DES_cblock block;
    memcpy(block, keyMaterial, 8);
    DES_set_key_unchecked(&block, &k1);
    if (type == 1) {
        DES_ncbc_encrypt(in, out, rounded, &k1, &iv, DES_DECRYPT);
    } else {
        memcpy(block, keyMaterial + 8, 8);
        DES_set_key_unchecked(&block, &k2);
        memcpy(block, keyMaterial + 16, 8);
        DES_set_key_unchecked(&block, &k3);
        DES_ede3_cbc_encrypt(in, out, rounded, &k1, &k2, &k3, &iv, DES_DECRYPT);
    }
    OPENSSL_cleanse(&k1, sizeof(k1));
    OPENSSL_cleanse(&k2, sizeof(k2));
    OPENSSL_cleanse(&k3, sizeof(k3));
    OPENSSL_cleanse(block, sizeof(block));
    return 0;
}

// Shared by the send and receive entry points. The wrapped key is copied into a 40-byte buffer
// that is wiped on exit, decrypted, and rebuilt into key and salt. Only the first direction
// enabled on a channel installs keys; a later direction only sets its flag and keeps the keys
// already on the channel.
bool CUnicoiVoiceEngineHandler::EnableSrtp(int ch, const uint8_t* wrappedKey, int keyLength, int type, bool send) {
    const char* name = send ? "EnableSRTPSend" : "EnableSRTPReceive";
    if (!ValidChannel(ch) || !wrappedKey) return false;
    // For example, 40 bytes is accepted and decrypted whole, while 41 would run past the 40-byte
    // buffers.
    if (keyLength < kWrappedKeyMin || keyLength > kWrappedKeyMax) {
        Log("[VE_ERROR] %s: key length %d refused", name, keyLength);
        return false;
    }
    SecretBytes<kWrappedKeyMax> wrapped, plain;
    SecretBytes<voicekit::kSrtpKeyAndSaltLength> keyAndSalt;
    memcpy(wrapped.bytes, wrappedKey, static_cast<size_t>(keyLength));
    {
        std::string material = MediaKeyWrapMaterial();
        DesCrypt(wrapped.bytes, plain.bytes, keyLength, reinterpret_cast<const uint8_t*>(material.data()), type);
        // The copy of the material is wiped as soon as decryption is done.
        OPENSSL_cleanse(&material[0], material.size());
    }
    memcpy(keyAndSalt.bytes, plain.bytes, kMasterKeyLength);
    memcpy(keyAndSalt.bytes + kMasterKeyLength, plain.bytes + kSaltOffset, kSaltLength);
    if (send)
        Log("[VE_INFO] EnableSRTPSend: channelNO:%d, iTypeofEnc:%d", ch, type);
    else
        Log("[VE_INFO] EnableSRTPReceive: channelNO: %d, iTypeofEnc:%d KeyLen: %d", ch, type,
            static_cast<int>(voicekit::kSrtpKeyAndSaltLength));

    ChannelState& state = m_state[ch];
    if (!state.bSrtpSend && !state.bSrtpReceive) {
        if (!m_pRtpChannel[ch]) {
            if (!send) Log("[VE_ERROR] EnableSRTPReceive() RTP Error");
            return false;
        }
        try {
            // m_pSrtpKey is shared by every channel. All entries are destroyed before new ones are
            // built, each from the same key and salt; entry 0 becomes the local key and entry 1
            // the peer key.
            for (auto& key : m_pSrtpKey) key.reset();
            for (auto& key : m_pSrtpKey)
                key = std::make_unique<voicekit::SrtpNamedKey>(voicekit::kSrtpSuiteAesCm128HmacSha1_80, keyAndSalt.bytes,
                                                               voicekit::kSrtpKeyAndSaltLength);
            m_pRtpChannel[ch]->EnableSrtp(voicekit::kSrtpSuiteAesCm128HmacSha1_80);
            m_pRtpChannel[ch]->SetLocalKey(*m_pSrtpKey[0]);
            m_pRtpChannel[ch]->SetPeerKey(*m_pSrtpKey[1]);
            Log("[VE_INFO] %s: SRTP Key OK", name);
        } catch (const std::exception& e) {
            Log(send ? "[VE_ERR] EnableSRTPSend() %s" : "[VE_ERROR] EnableSRTPReceive() %s", e.what());
            // On any failure the RTP channel is released; if releasing throws as well, its pointer
            // is just dropped.
            try {
                ReleaseRtpChannel(ch);
            } catch (const std::exception&) {
                m_pRtpChannel[ch].reset();
            }
            return false;
        }
    }
    (send ? state.bSrtpSend : state.bSrtpReceive) = true;
    Log("[VE_INFO] %s()=> OK", name);
    return true;
}

bool CUnicoiVoiceEngineHandler::EnableSRTPSend(int ch, const uint8_t* wrappedKey, int keyLength, int type) {
    return EnableSrtp(ch, wrappedKey, keyLength, type, true);
}

bool CUnicoiVoiceEngineHandler::EnableSRTPReceive(int ch, const uint8_t* wrappedKey, int keyLength, int type) {
    return EnableSrtp(ch, wrappedKey, keyLength, type, false);
}

// Clears one direction's flag on the chosen channel, or on every channel when `all` is set, and
// destroys the shared key objects once for each flag it clears. Always returns true.
bool CUnicoiVoiceEngineHandler::DisableSrtp(int ch, bool all, bool send) {
    Log(send ? "[VE_INFO] DisableSRTPSend() => ChannelNo:%d, IsAllChanel:%d"
             : "[VE_INFO] DisableSRTPReceive() => ChannelNo:%d, IsAllChanel:%d",
        ch, all ? 1 : 0);
    for (int i = 0; i < kChannels; ++i) {
        if (!all && i != ch) continue;
        bool& flag = send ? m_state[i].bSrtpSend : m_state[i].bSrtpReceive;
        if (!flag) continue;
        flag = false;
        for (auto& key : m_pSrtpKey) key.reset();
    }
    return true;
}

bool CUnicoiVoiceEngineHandler::DisableSRTPSend(int ch, bool all) {
    return DisableSrtp(ch, all, true);
}

bool CUnicoiVoiceEngineHandler::DisableSRTPReceive(int ch, bool all) {
    return DisableSrtp(ch, all, false);
}

bool CUnicoiVoiceEngineHandler::ECConfigure(int type, int comfortNoise, int gain) {
    // Repeating the stored settings does nothing. Values are stored only when applied, so a call
    // made while streams are stopped, or without a conversation, returns true and is retried in
    // full next time.
    if (type == m_nECType && comfortNoise == m_nCN && gain == m_nGainModifier) {
        Log("[VE_INFO] EC Configure return");
        return true;
    }
    // The same device lock guards the main-channel changes in NSConfigure and AGCConfigure.
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    if (m_channelGroup && m_conv) {
        voicekit::AnalogChannel& main = m_channelGroup->MainChannel();
        if (!m_conv->Channels().Contains(main)) return false;
        if (m_channelGroup->StreamsRunning()) {
            if (type <= 0) {
                try {
                    main.SetEchoMode(voicekit::EchoMode::Off);
                    // Only the type is stored when turning off; comfort noise and gain keep their
                    // last values.
                    m_nECType = 0;
                } catch (const std::exception& e) {
                    Log("[VE_ERROR] EC Configure error 2:%s", e.what());
                    return false;
                }
            } else {
                try {
                    main.SetEchoMode(voicekit::EchoMode::Canceller);
                    const bool cn = comfortNoise == 1;
                    // Comfort noise follows the main analog channel and one network side: the
                    // multicast channel while multicast playout is on, otherwise the RTP channel
                    // of the main channel number.
                    voicekit::AudioChannel* other = nullptr;
                    if (m_bMulticastPlay)
                        other = m_pMulticastChannel.get();
                    else if (ValidChannel(m_nMainChannel))
                        other = m_pRtpChannel[m_nMainChannel].get();
                    for (voicekit::AudioChannel* channel : {static_cast<voicekit::AudioChannel*>(&main), other}) {
                        if (!channel) continue;
                        if (cn)
                            channel->EnableFeature(voicekit::Feature::ComfortNoise);
                        else
                            channel->DisableFeature(voicekit::Feature::ComfortNoise);
                    }
                    Log("[VE_INFO] CN:%d", cn ? 1 : 0);
                    // Types 1 to 5 build a new config with index type - 1 (0 to 4); a type above 5
                    // leaves the previous config, possibly null, in place.
                    if (type <= 5) m_pEchoConfig = std::make_unique<voicekit::AcousticEchoCancellerConfig>(cn, type - 1, gain);
                    main.SetEchoCancellerConfig(m_pEchoConfig.get());
                    m_nECType = type;
                    m_nCN = comfortNoise;
                    m_nGainModifier = gain;
                } catch (const std::exception& e) {
                    Log("[VE_ERROR] EC Configure error :%s", e.what());
                    return false;
                }
            }
        }
    }
    Log("[VE_INFO] EC Set(%d) CN:%d GainM:%d", type, comfortNoise, gain);
    return true;
}

bool CUnicoiVoiceEngineHandler::NSConfigure(bool on) {
    // An unchanged state returns here, before the AGC features are turned off below.
    if (on == m_bNSOn) return true;
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    if (m_channelGroup && m_conv) {
        voicekit::AnalogChannel& main = m_channelGroup->MainChannel();
        if (!m_conv->Channels().Contains(main)) return false;
        try {
            if (on)
                main.EnableFeature(voicekit::Feature::NoiseSuppression);
            else
                main.DisableFeature(voicekit::Feature::NoiseSuppression);
            m_bNSOn = on;
        } catch (const std::exception& e) {
            Log(on ? "[VE_ERROR] NS Configure error :%s" : "[VE_ERROR] NS Configure error 2 :%s", e.what());
            return false;
        }
    }
    Log("[VE_INFO] NS Configure %s", on ? "ON" : "OFF");
    // Each applied change also turns both AGC features off on the main channel, leaving m_nTxAGC
    // and m_nRxAGC as they were; a failure here returns false although suppression was already
    // set.
    if (m_channelGroup) {
        try {
            m_channelGroup->MainChannel().DisableFeature(voicekit::Feature::TransmitAgc);
            m_channelGroup->MainChannel().DisableFeature(voicekit::Feature::ReceiveAgc);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// Types 1 to 3 set a fixed capture or playback gain, type 4 turns on that direction's adaptive
// feature, and any other type turns it off and stores 0. The type is stored only after the change
// succeeds. A repeated type, or a missing group or conversation, returns false.
bool CUnicoiVoiceEngineHandler::AGCConfigure(bool transmit, int type) {
    int& stored = transmit ? m_nTxAGC : m_nRxAGC;
    std::lock_guard<std::mutex> devices(m_deviceMutex);
    if (type == stored || !m_channelGroup || !m_conv) return false;
    voicekit::AnalogChannel& main = m_channelGroup->MainChannel();
    if (!m_conv->Channels().Contains(main)) return false;
    const voicekit::Feature agc = transmit ? voicekit::Feature::TransmitAgc : voicekit::Feature::ReceiveAgc;
    int applied = type;
    try {
        if (type >= 1 && type <= 3) {
            const double db = kFixedGainDb[type - 1];
            if (transmit)
                main.SetCaptureGain(db);
            else
                main.SetPlaybackGain(db);
        } else if (type == 4) {
            main.EnableFeature(agc);
        } else {
            main.DisableFeature(agc);
            applied = 0;
        }
    } catch (const std::exception&) {
        return false;
    }
    stored = applied;
    Log("[VE_INFO] AGC %s %d %d", transmit ? "TX" : "RX", m_nTxAGC, m_nRxAGC);
    return true;
}

bool CUnicoiVoiceEngineHandler::SetMuteTx(int ch, bool mute, bool all) {
    Log("[VE_INFO] SetMuteTx Channel:%d, AllChannel:%d, MuteOnOff(%d)", ch, all ? 1 : 0, mute ? 1 : 0);
    try {
        // When channels 0 and 1 both send, the main analog channel's capture is muted once instead
        // of each RTP channel.
        if (all && m_state[0].bSending && m_state[1].bSending) {
            if (m_channelGroup) m_channelGroup->MainChannel().SetCaptureMute(mute);
            Log("[VE_INFO] SetMuteTx A");
        } else if (all) {
            for (int i = 0; i < kChannels; ++i) {
                if (!m_pRtpChannel[i] || !m_state[i].bSending) continue;
                m_pRtpChannel[i]->SetTransmitMute(mute);
                Log("[VE_INFO] SetMuteTx CH:0 %s", m_pRtpChannel[i]->IsTransmitMuted() ? "Mute" : "Unmute");
            }
        } else if (ValidChannel(ch) && m_pRtpChannel[ch] && m_state[ch].bSending) {
            m_pRtpChannel[ch]->SetTransmitMute(mute);
            Log("[VE_INFO] SetMuteTx C");
        }
    } catch (const std::exception& e) {
        Log("[VE_ERROR] %s: Error:%s", "SetMuteTx", e.what());
        return false;
    }
    // Stored after every branch, including when no channel was sending and nothing was muted.
    m_bMuteTx = mute;
    return true;
}
