/*
 * Starts a child process without a console window and blocks until it has ended, either with its
 * output read through an anonymous pipe or with no redirection. Both entry points copy the command
 * line, call CreateProcessW and pass the process handles to one helper that waits, reads the exit
 * code and closes them. In the captured run the order is pipe, child, closing our write end,
 * reading to the end, waiting.
 */
#include "launcher/child_process.hpp"

#include <windows.h>

#include <vector>

namespace velko3::launcher {
namespace {

constexpr DWORD kReadChunk = 1023;

// CreateProcessW may write into the command line, so it gets its own copy.
std::vector<wchar_t> writable_copy(const std::wstring& text) {
    std::vector<wchar_t> copy(text.begin(), text.end());
    copy.push_back(L'\0');
    return copy;
}

// A chunk may end in the middle of a line, so one splitter takes them all. ReadFile fails once no
// process holds the write end, which ends the loop.
void read_lines_until_closed(HANDLE read_end, LineSplitter& splitter) {
    char chunk[kReadChunk];
    DWORD got = 0;
    while (ReadFile(read_end, chunk, kReadChunk, &got, nullptr) && got > 0) {
        splitter.feed(std::string_view(chunk, got));
    }
    splitter.finish();
}

// Closes both handles of the process, so the caller must not use them afterwards. An exit code
// above INT_MAX turns negative: 0xC0000005 comes back as -1073741819.
int wait_for_exit_code(const PROCESS_INFORMATION& process, DWORD if_unknown) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = if_unknown;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = if_unknown;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}

}  // namespace

int run_captured(const std::wstring& command_line, const std::filesystem::path& working_folder,
                 const LineCallback& callback) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return -1;
    // The child inherits every inheritable handle; our read end must not be among them.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = nullptr;
    startup.wShowWindow = SW_HIDE;

    std::vector<wchar_t> line = writable_copy(command_line);
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        working_folder.c_str(), &startup, &process);
    // Only the child may hold the write end now, so the pipe breaks when the child ends.
    CloseHandle(write_end);
    if (!created) {
        CloseHandle(read_end);
        return -1;
    }
    LineSplitter splitter(callback);
    // The pipe is drained before the wait: a child that fills the pipe never blocks on us.
    read_lines_until_closed(read_end, splitter);
    // An unreadable exit code counts as failure here.
    const int code = wait_for_exit_code(process, 1);
    CloseHandle(read_end);
    return code;
}

ChildResult run_and_wait(const std::wstring& command_line, const std::filesystem::path& working_folder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::vector<wchar_t> line = writable_copy(command_line);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        working_folder.c_str(), &startup, &process)) {
        return {false, 0, GetLastError()};
    }
    return {true, wait_for_exit_code(process, 0), 0};
}

}  // namespace velko3::launcher
