#pragma once
// Runs a command in-process with its standard output and error captured, so command tests run
// the same in the native build and under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recompiler/commands.hpp"

namespace velko3::test {

struct Captured {
    int code = 0;
    std::string out;
    std::string err;
};

template <typename Command>
Captured capture(Command&& command) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = command();
    std::fflush(stdout);
    std::fflush(stderr);
    Captured r;
    r.code = code;
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// velko3_recomp with these arguments after the program name.
inline Captured run_recompiler(std::vector<std::string> args) {
    args.insert(args.begin(), "velko3_recomp");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return capture([&] { return recomp::run_recompiler(static_cast<int>(argv.size()), argv.data()); });
}

}  // namespace velko3::test
