#pragma once
// Checks of the page's answers shared by the family tests.
#include <gtest/gtest.h>

#include <string>

#include "platform/webfw/fake/fake_backend.h"

namespace zor_test {

// One answer, a failure with code 1 and that text.
inline void ExpectFailure(const webfw::FakeBackend::QueryAnswers& answer, const std::string& text) {
    EXPECT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.success);
    EXPECT_EQ(answer.errorCode, 1);
    EXPECT_EQ(answer.errorMessage, text);
}

}  // namespace zor_test
