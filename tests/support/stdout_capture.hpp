#pragma once
// What a piece of test code prints on standard output, flushed on both sides so that nothing
// printed before it, or still buffered after it, is mixed in.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace velko3::test {

inline std::string stdout_of(const std::function<void()>& body) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace velko3::test
