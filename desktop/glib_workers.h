#pragma once
// GLib's shared worker threads (GTask's pool: bus connections being set up, host-name lookups)
// end on their own up to 15 seconds after their last task. A process ends through this, after its
// desktop services have stopped, so that none of them is still ending while exit() runs the
// libraries' destructors.
#include <chrono>

namespace desktop {

// Tells idle workers to end and waits, at most the limit, until no worker is left (one still in a
// task, such as a lookup stuck on a slow name server, may outlive it). True when none is left.
bool EndGLibWorkers(std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace desktop
