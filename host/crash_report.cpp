/*
 * Reports a crash from pointers that the rest of the program fills in as it starts. The Windows
 * filter extracts the exception code and hands it to the report writer, which prints what it can
 * reach and then lets the QA runner and the session log record the same crash.
 */
#include "host/crash_report.hpp"

#include <cstdio>

#include "common/path_text.hpp"
#include "host/session_log.hpp"
#include "qa/qa_runner.hpp"
#include "runtime/machine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velko3::host {

runtime::Runtime* g_runtime = nullptr;
runtime::CpuContext* g_cpu_context = nullptr;
SessionLog* g_session_log = nullptr;

void write_crash_report(u32 code) {
    std::fprintf(stderr, "\n[CRASH] Win32 Exception 0x%08lX\n", static_cast<unsigned long>(code));
    // A crash can come before any of these pointers is set, so each part of the report tests the
    // ones it uses.
    if (g_runtime != nullptr) {
        std::fprintf(stderr, "  last_func=0x%08X  last_dispatch=0x%08X  calls=%llu  pad_updates=%llu\n",
                     g_runtime->last_function, g_runtime->last_dispatch,
                     static_cast<unsigned long long>(g_runtime->call_count),
                     static_cast<unsigned long long>(g_runtime->pad_update_count));
        g_runtime->dump_dispatch_stack();
    }
    if (g_cpu_context != nullptr) {
        std::fprintf(stderr, "  PC=0x%08X  SP=0x%08X  RA=0x%08X\n", g_cpu_context->pc,
                     g_cpu_context->r[runtime::kRegSp], g_cpu_context->r[runtime::kRegRa]);
    }
    // Comes after the plain position lines, so those are already printed if recording faults in
    // turn.
    if (qa::g_qa_runner != nullptr && g_runtime != nullptr && g_cpu_context != nullptr) {
        qa::g_qa_runner->record_crash(code, *g_runtime, *g_cpu_context);
        std::fprintf(stderr, "  Saved QA crash event & screenshot to %s\n",
                     utf8_from_path(qa::g_qa_runner->options.out_dir).c_str());
    }
    if (g_session_log != nullptr && g_runtime != nullptr && g_cpu_context != nullptr) {
        g_session_log->record_crash(code, *g_runtime, *g_cpu_context);
        std::fprintf(stderr,
                     "  Saved crash log & screenshot to logs/latest_session.log and logs/crash_screen.bmp\n");
    }
    std::fflush(stderr);
}

#ifdef _WIN32

namespace {

LONG WINAPI crash_filter(EXCEPTION_POINTERS* pointers) {
    // Code 0 stands for an exception that came without a record.
    const u32 code =
        (pointers != nullptr && pointers->ExceptionRecord != nullptr) ? pointers->ExceptionRecord->ExceptionCode : 0;
    write_crash_report(code);
    // Ends the process without the system's own error dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void install_crash_filter() { SetUnhandledExceptionFilter(crash_filter); }

#else

void install_crash_filter() {}

#endif

}  // namespace velko3::host
