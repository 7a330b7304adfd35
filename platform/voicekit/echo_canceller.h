#pragma once
// Settings of the echo canceller of a sound-device channel. The mode is the loudness of the echo
// path, from a quiet earpiece or headset (0) to a loud speakerphone (4): louder paths get a longer
// echo tail and stronger suppression of what the canceller leaves. The gain, in dB, shifts that
// suppression: negative values suppress more. Comfort noise fills what suppression silenced.
namespace voicekit {

class AcousticEchoCancellerConfig {
public:
    AcousticEchoCancellerConfig(bool comfortNoise, int mode, int gain);

    bool ComfortNoise() const { return m_comfortNoise; }
    int Mode() const { return m_mode; }
    int Gain() const { return m_gain; }

private:
    bool m_comfortNoise;
    int m_mode;
    int m_gain;
};

}  // namespace voicekit
