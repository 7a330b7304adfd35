#pragma once
// Sound devices through PulseAudio's asynchronous API, named as in sound_device_names.h. Only the
// backend registry includes this.
#include <memory>

#include "platform/voicekit/audio_backend.h"

namespace voicekit {

std::unique_ptr<AudioBackend> MakePulseBackend();

}  // namespace voicekit
