// Call recording: a digital channel in the conversation hands its mix to a recording thread that
// writes a 16 kHz 16-bit mono WAVE file in blocks of four seconds, up to a time limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "media/recording_state.h"
#include "media/voice_engine_handler.h"

namespace {

// Event code passed to the event callback when the recording thread itself ends a recording at its
// frame limit.
constexpr int kRecordingEvent = 3000;
// Also the base of the byte rate: 16000 samples of 2 bytes give the 32000 bytes per second written
// into the header.
constexpr uint32_t kSampleRate = 16000;
// Size of the canonical PCM WAVE header; FinishWavFile counts data bytes from this offset.
constexpr long kHeaderSize = 44;

// Writes little-endian, as RIFF requires, lowest byte first: 16000 (0x00003E80) becomes 80 3E 00
// 00.
void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void PutU16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// 20 ms is the length of one frame, so the thread polls about once per frame.
void Nap() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// Returns a stream positioned just after a 44-byte header whose two size fields, at offsets 4 and
// 40, stay zero until FinishWavFile fills them. Returns nullptr on an empty path or on any open,
// stat, truncate or fdopen failure, with the descriptor closed on each of those paths.
FILE* WriteWavHeader(const char* path) {
    if (!path || !*path) return nullptr;
    // No link is followed and nothing but a regular file is written: O_NONBLOCK keeps a FIFO
    // from holding the caller, and the size is cut only once the file is known to be regular.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    // The non-blocking flag was needed only for the open; the recording thread's writes go back to
    // blocking mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    uint8_t header[kHeaderSize] = {};
    memcpy(header, "RIFF", 4);
    memcpy(header + 8, "WAVE", 4);
    memcpy(header + 12, "fmt ", 4);
    // fmt chunk: 16-byte body, format 1 (PCM), one channel, 16000 Hz, 32000 bytes per second,
    // 2-byte blocks, 16 bits per sample.
    PutU32(header + 16, 16);
    PutU16(header + 20, 1);
    PutU16(header + 22, 1);
    PutU32(header + 24, kSampleRate);
    PutU32(header + 28, kSampleRate * 2);
    PutU16(header + 32, 2);
    PutU16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    fwrite(header, 1, sizeof(header), file);
    fflush(file);
    return file;
}

// Patches the header from the final file position, then closes the stream. Example: one full block
// of 128000 data bytes leaves ftell at 128044, so the data size at offset 40 becomes 128000 and
// the RIFF size at offset 4 becomes 128036. A position below 44 leaves the header as written.
void FinishWavFile(FILE* file) {
    if (!file) return;
    long end = ftell(file);
    if (end >= kHeaderSize) {
        uint8_t size[4];
        PutU32(size, static_cast<uint32_t>(end - kHeaderSize));
        fseek(file, 40, SEEK_SET);
        fwrite(size, 1, 4, file);
        PutU32(size, static_cast<uint32_t>(end - 8));
        fseek(file, 4, SEEK_SET);
        fwrite(size, 1, 4, file);
    }
    fclose(file);
}

bool CUnicoiVoiceEngineHandler::IsRecording() const {
    std::lock_guard<std::mutex> lock(m_recordingMutex);
    return m_pRecording != nullptr;
}

// Adds a send-only Linear16k digital channel to the conversation, opens the file, publishes the
// state, then starts RecordingThread. Returns false when multicast playout is on, the path is
// empty, an engine piece is missing, a recording is live, or any step fails; each failure removes
// the channel and closes the file it created.
bool CUnicoiVoiceEngineHandler::StartRecordingCall(const char* path, int pathLength, bool mix) {
    if (m_bMulticastPlay) {
        Log("[VE_ERROR] StartRecordingCall: multicast case");
        return false;
    }
    if (!path || pathLength <= 0 || !*path) {
        Log("[VE_ERROR] StartRecordingCall: file error");
        return false;
    }
    if (!m_conv || !m_channelGroup || !m_pVoiceEngine) return false;
    // A thread that ended an earlier recording at its limit has finished its work; collect it.
    if (m_recordingThread.joinable()) m_recordingThread.join();
    if (IsRecording()) return false;
    Log("[VE_INFO] file:%s", path);

    std::unique_ptr<RecordingState> recording;
    try {
        if (!m_conv->Channels().Contains(m_channelGroup->MainChannel())) {
            Log("[VE_ERROR] StartRecordingCall: No mainchannel");
            return false;
        }
        voicekit::RtpAudioChannel* rtp = RtpChannel(m_nMainChannel);
        if (!rtp) {
            Log("[VE_ERROR] StartRecordingCall: No RTP Channel");
            return false;
        }
        if (!m_conv->Channels().Contains(*rtp)) {
            Log("[VE_ERROR] StartRecordingCall: No rtp channel 2");
            return false;
        }
        recording = std::make_unique<RecordingState>();
        recording->pChannel = std::make_unique<voicekit::DigitalChannel>(*m_pVoiceEngine, voicekit::StreamingMode::SendOnly);
        if (mix) recording->pChannel->EnableFeature(voicekit::Feature::Mix);
        recording->pChannel->SetSendCodec(m_pVoiceEngine->CodecInfo(voicekit::CodecId::Linear16k));
        m_conv->Channels().Add(*recording->pChannel);
        recording->pFile = WriteWavHeader(path);
        if (!recording->pFile) {
            Log("[VE_ERROR] StartRecordingCall: No file");
            m_conv->Channels().Remove(*recording->pChannel);
            return false;
        }
        // Set before the thread exists so that its first loop test sees a running recording.
        recording->bRunning = true;
        {
            // Published before the thread starts, because RecordingThread reads m_pRecording only
            // once, at its start, and returns at once when it is empty.
            std::lock_guard<std::mutex> lock(m_recordingMutex);
            m_pRecording = std::move(recording);
        }
        try {
            m_recordingThread = std::thread(&CUnicoiVoiceEngineHandler::RecordingThread, this);
        } catch (const std::system_error&) {
            Log("[VE_ERROR] StartRecordingCall TH Fail");
            std::lock_guard<std::mutex> lock(m_recordingMutex);
            m_pRecording->bRunning = false;
            m_conv->Channels().Remove(*m_pRecording->pChannel);
            m_pRecording->pChannel.reset();
            FinishWavFile(m_pRecording->pFile);
            m_pRecording.reset();
            return false;
        }
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(m_recordingMutex);
        // Before the move the state is still in `recording`; after it, m_pRecording holds it.
        // Whichever one is set gets undone.
        RecordingState* state = recording ? recording.get() : m_pRecording.get();
        if (state) {
            state->bRunning = false;
            if (state->pChannel) {
                try {
                    m_conv->Channels().Remove(*state->pChannel);
                } catch (const std::exception&) {
                }
                state->pChannel.reset();
            }
            if (state->pFile) FinishWavFile(state->pFile);
            state->pFile = nullptr;
        }
        recording.reset();
        m_pRecording.reset();
        Log("[VE_ERROR] StartRecordingCall :%s", e.what());
        return false;
    }
    Log("[VE_INFO] StartRecordingCall");
    return true;
}

// Drains the channel's packets into a 200-frame buffer, writes the buffer each time it fills, and
// writes the partial rest when the loop ends. bRunning is cleared either by StopRecordingCall or
// by this thread on passing the frame limit; only the second path ends the recording here and
// raises the event.
void CUnicoiVoiceEngineHandler::RecordingThread() {
    RecordingState* state;
    {
        std::lock_guard<std::mutex> lock(m_recordingMutex);
        state = m_pRecording.get();
    }
    if (!state) return;
    state->nBuffered = 0;
    state->nFrames = 0;
    memset(state->abBuffer, 0, sizeof(state->abBuffer));
    Log("[VE_INFO] Recording Thread Start");
    // Read once, so a change to the handler's limit during a recording does not move its end.
    const uint32_t limit = m_nRecordingFrameLimit;
    while (state->bRunning) {
        // Exceptions thrown inside are swallowed, and polling continues until bRunning clears.
        try {
            if (!state->pChannel->IsActive()) {
                Nap();
                continue;
            }
            // Checked before draining, so the batch taken in this pass still reaches the file, and
            // nFrames can pass the limit by that batch. With a limit of 3000, the pass that starts
            // at 3001 frames is the last.
            if (state->nFrames > limit) state->bRunning = false;
            for (voicekit::DigitalPacket packet = state->pChannel->TryTakePacket(); packet;
                 packet = state->pChannel->TryTakePacket()) {
                // Longer packets are cut to one 20 ms frame and shorter ones padded with silence,
                // so each frame fills exactly 640 bytes.
                size_t size = std::min(packet.Size(), RecordingState::kFrameBytes);
                uint8_t* at = state->abBuffer + state->nBuffered * RecordingState::kFrameBytes;
                memcpy(at, packet.Data(), size);
                if (size < RecordingState::kFrameBytes) memset(at + size, 0, RecordingState::kFrameBytes - size);
                packet.Release();
                ++state->nBuffered;
                ++state->nFrames;
                // 200 frames of 20 ms: one write of 128000 bytes per four seconds of audio.
                if (state->nBuffered == RecordingState::kBufferFrames) {
                    fwrite(state->abBuffer, 1, sizeof(state->abBuffer), state->pFile);
                    memset(state->abBuffer, 0, sizeof(state->abBuffer));
                    state->nBuffered = 0;
                }
            }
        } catch (const std::exception&) {
        }
        Nap();
    }
    // Only the filled frames of the last partial block are written.
    fwrite(state->abBuffer, 1, state->nBuffered * RecordingState::kFrameBytes, state->pFile);
    state->nBuffered = 0;
    Log("[VE_INFO] Recording Thread End");
    // Below the limit, the loop was ended by StopRecordingCall, which finishes the file after
    // joining this thread.
    if (state->nFrames < limit) return;

    {
        std::lock_guard<std::mutex> lock(m_recordingMutex);
        // A stop from the caller has begun: it finishes the recording and sends no event.
        if (state->bEnding) return;
        state->bEnding = true;
        EndRecordingLocked(*state);
    }
    // By now the state has been freed; the callback pointer is read once and called outside the
    // lock.
    VoiceEventCallback callback = m_pfnEventCallback;
    if (callback) {
        callback(kRecordingEvent, L"{}");
        Log("[VE_INFO] Recording Max Stop:%d", static_cast<int>(limit));
    }
}

// Needs m_recordingMutex held. Removes the channel, patches and closes the file, then destroys the
// state, so `recording` must not be used after the call. A failing removal is logged and the
// remaining steps still run.
void CUnicoiVoiceEngineHandler::EndRecordingLocked(RecordingState& recording) {
    recording.bRunning = false;
    if (recording.pChannel) {
        try {
            if (m_conv) m_conv->Channels().Remove(*recording.pChannel);
        } catch (const std::exception& e) {
            Log("[VE_ERROR] StopRecordingCall :%s", e.what());
        }
        recording.pChannel.reset();
    }
    FinishWavFile(recording.pFile);
    recording.pFile = nullptr;
    Log("[VE_INFO] StopRecordingCall: Cnt:%d", static_cast<int>(recording.nFrames.load()));
    m_pRecording.reset();
}

// Returns true when there is no conversation, false when no recording exists or the recording
// thread already began ending it, and true after ending it here.
bool CUnicoiVoiceEngineHandler::StopRecordingCall() {
    if (!m_conv) return true;
    RecordingState* state;
    {
        std::lock_guard<std::mutex> lock(m_recordingMutex);
        state = m_pRecording.get();
        if (state) {
            // The thread reached its limit first and is ending the recording itself.
            if (state->bEnding) state = nullptr;
            else {
                state->bEnding = true;
                // Both flags are set under the lock: bEnding makes the thread's limit path return,
                // and bRunning ends its loop.
                state->bRunning = false;
            }
        }
    }
    // Waits for the thread: its final write is then in the file (or, when it ended the recording
    // at its limit, everything is released).
    if (m_recordingThread.joinable()) m_recordingThread.join();
    if (!state) return false;
    // The lock is taken again only after the join, since the thread may itself be waiting for this
    // lock before it can finish.
    std::lock_guard<std::mutex> lock(m_recordingMutex);
    EndRecordingLocked(*state);
    return true;
}
