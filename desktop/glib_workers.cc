#include "desktop/glib_workers.h"

#include <dirent.h>
#include <glib.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace desktop {

namespace {

// GLib names its pool threads "pool-<program name>" (cut to 15 characters), or "pool" without a
// program name; "pool-spawner" makes them and lives as long as the process.
bool IsWorkerName(const std::string& name) {
    return name == "pool" || (name.compare(0, 5, "pool-") == 0 && name != "pool-spawner");
}

int CountWorkers() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int count = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += IsWorkerName(name);
    }
    closedir(tasks);
    return count;
}

}  // namespace

bool EndGLibWorkers(std::chrono::milliseconds limit) {
    // From now on a worker that runs out of tasks ends at once instead of waiting for more.
    g_thread_pool_set_max_unused_threads(0);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        g_thread_pool_stop_unused_threads();
        if (CountWorkers() == 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace desktop
