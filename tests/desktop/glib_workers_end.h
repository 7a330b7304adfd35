#pragma once
// Ends a test program that ran the desktop services the way the program ends: after the last
// test, GLib's worker threads are told to end and waited for, before exit() runs the destructors.
#include <gtest/gtest.h>

#include "desktop/glib_workers.h"

namespace zor_test {

class GLibWorkersEnd : public ::testing::Environment {
public:
    void TearDown() override { EXPECT_TRUE(desktop::EndGLibWorkers(std::chrono::seconds(10))); }
};
// Registered before the programs' own environments, so torn down after them.
inline ::testing::Environment* const g_glibWorkersEnd = ::testing::AddGlobalTestEnvironment(new GLibWorkersEnd);

}  // namespace zor_test
