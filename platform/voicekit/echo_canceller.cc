/*
 * Stores the three echo canceller settings; only the mode is range-checked, against
 * detail::kEchoModes.
 */
#include "platform/voicekit/echo_canceller.h"

#include "platform/voicekit/error.h"
#include "platform/voicekit/src/audio_processing.h"

namespace voicekit {

AcousticEchoCancellerConfig::AcousticEchoCancellerConfig(bool comfortNoise, int mode, int gain)
    : m_comfortNoise(comfortNoise), m_mode(mode), m_gain(gain) {
    if (mode < 0 || mode >= detail::kEchoModes) throw ArgumentError("echo canceller mode must be 0-4");
}

}  // namespace voicekit
