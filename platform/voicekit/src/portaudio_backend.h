#pragma once
// Sound devices through PortAudio's ALSA host API, with the device names of
// sound_device_names.h. Only the backend registry includes this.
#include <memory>

#include "platform/voicekit/audio_backend.h"

namespace voicekit {

std::unique_ptr<AudioBackend> MakePortAudioBackend();

}  // namespace voicekit
