#pragma once
// Audio threads run at the raised nice value PulseAudio gives its own threads when it has no
// real-time priority: set directly where the process may, else granted by RealtimeKit over the
// system bus. Real-time scheduling is not asked for: a real-time thread answers each of the
// server's small messages at once rather than several per wake-up, and wakes about half as often
// again. A thread that gets neither runs on as it was: no call fails for it.
#include <sys/types.h>

namespace voicekit::detail {

// The calling thread's kernel id, for RaiseAudioThreadPriority from another thread.
pid_t CurrentThreadId();

// Raises the thread of this process with kernel id tid; false when neither way would. May wait up
// to a second for RealtimeKit.
bool RaiseAudioThreadPriority(pid_t tid);

}  // namespace voicekit::detail
