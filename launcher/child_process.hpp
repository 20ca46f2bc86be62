#pragma once
// Child processes of the launcher: hidden, without a console window, in a given folder.
#include <filesystem>
#include <string>

#include "launcher/line_splitter.hpp"

namespace velko3::launcher {

// Runs the command line with standard output and standard error joined in one pipe and hands
// every non-empty output line to the callback while the child runs. Blocks until the child has
// ended; returns its exit code, or -1 when the pipe or the process cannot be created.
int run_captured(const std::wstring& command_line, const std::filesystem::path& working_folder,
                 const LineCallback& callback);

struct ChildResult {
    bool started = false;
    int exit_code = 0;              // 0 when it cannot be read
    unsigned long start_error = 0;  // the system's error code when it did not start
};

// Starts the command line without redirection and waits for it to end.
ChildResult run_and_wait(const std::wstring& command_line, const std::filesystem::path& working_folder);

}  // namespace velko3::launcher
