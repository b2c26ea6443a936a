#pragma once
// Runs a test's body in a fresh process of its own (the test binary started again for this one
// test), for bodies that use process-wide state that cannot be set up twice, such as the window
// layer on another X display. Header only.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace vorlana::test {

// The child's failures are not printed by the framework: they go to the parent on stderr.
[[noreturn]] inline void run_and_exit(const std::function<void()>& body) {
    body();
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const auto& part = result->GetTestPartResult(i);
        if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
    }
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

inline void in_own_process(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_and_exit(body), ::testing::ExitedWithCode(0), "");
}

}  // namespace vorlana::test
