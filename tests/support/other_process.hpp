#pragma once
// Another process for a test to name as the writer of a file: it runs (and does nothing) until
// the test ends it, after which no process has its id. On Windows it is this program started
// suspended, so none of its code runs; elsewhere a forked child that waits for its signal.
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velko3::test {

class OtherProcess {
public:
    OtherProcess() {
#if defined(_WIN32)
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                           nullptr, &startup, &info_)) {
            id_ = info_.dwProcessId;
        }
#else
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
        if (pid > 0) id_ = static_cast<unsigned long>(pid);
#endif
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    ~OtherProcess() { end(); }

    bool started() const { return id_ != 0; }
    unsigned long id() const { return id_; }
    std::string id_text() const { return std::to_string(id_); }

    // Ends the process and lets the system forget it (reaped, every handle closed).
    void end() {
        if (!running_ || id_ == 0) return;
        running_ = false;
#if defined(_WIN32)
        TerminateProcess(info_.hProcess, 0);
        WaitForSingleObject(info_.hProcess, INFINITE);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
#else
        kill(static_cast<pid_t>(id_), SIGKILL);
        waitpid(static_cast<pid_t>(id_), nullptr, 0);
#endif
    }

    static std::string own_id_text() {
#if defined(_WIN32)
        return std::to_string(GetCurrentProcessId());
#else
        return std::to_string(getpid());
#endif
    }

private:
    unsigned long id_ = 0;
    bool running_ = true;
#if defined(_WIN32)
    PROCESS_INFORMATION info_{};
#endif
};

}  // namespace velko3::test
