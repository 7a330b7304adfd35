#pragma once
// The voice layer: what other subsystems include. It stands in for a voice-engine kit: an engine
// with its audio layer and log, a sound-device channel group with its main channel, conversations
// that mix their members, RTP and multicast RTP channels with codecs and SRTP, digital channels
// that tap a conversation, echo-canceller settings and SRTP keys. Failures throw voicekit::Error.
#include "platform/voicekit/audio_backend.h"
#include "platform/voicekit/audio_system.h"
#include "platform/voicekit/channel.h"
#include "platform/voicekit/codec.h"
#include "platform/voicekit/conversation.h"
#include "platform/voicekit/digital_channel.h"
#include "platform/voicekit/echo_canceller.h"
#include "platform/voicekit/engine.h"
#include "platform/voicekit/error.h"
#include "platform/voicekit/logger.h"
#include "platform/voicekit/rtp_channel.h"
#include "platform/voicekit/sound_device_group.h"
#include "platform/voicekit/sound_device_names.h"
#include "platform/voicekit/srtp_key.h"
#include "platform/voicekit/types.h"
#include "platform/voicekit/virtual_audio.h"
