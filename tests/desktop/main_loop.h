#pragma once
// Test helper: runs the UI loop (the GLib default main context) while waiting, as the program's
// UI thread would.
#include <glib.h>

#include <chrono>
#include <functional>

#include "tests/common/test_support.h"

namespace zor_test {

inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitFor(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        },
        limit);
}

inline void Pump(std::chrono::milliseconds time) {
    PumpUntil([] { return false; }, time);
}

}  // namespace zor_test
