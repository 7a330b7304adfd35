#pragma once
// The stack's two tasks: the receive side (sockets, its queue handles, the receive thread, which
// also runs the timers) and the transmit side (its queue handles, packet buffers and the
// transmit thread "ptPktTxThread").

// Starts both sides; on failure everything started so far is stopped again.
bool ptTasksStart();
// Stops both threads with stop requests and joins them, then closes what they used.
void ptTasksStop();
