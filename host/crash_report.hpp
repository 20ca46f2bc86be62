#pragma once
// The process's last word on an unhandled hardware exception: the guest's last known
// position on standard error, and the crash lines and screen in the session log, before the
// process ends with the exception's code.
#include "common/types.hpp"

namespace velko3::runtime {
class Runtime;
struct CpuContext;
}  // namespace velko3::runtime

namespace velko3::host {

class SessionLog;

// Set by main; never cleared during the run.
extern runtime::Runtime* g_runtime;
extern runtime::CpuContext* g_cpu_context;
extern SessionLog* g_session_log;  // only once the log is open

// Writes the report for an exception code to standard error (and the session log).
void write_crash_report(u32 code);
// Installs the unhandled-exception filter (Windows; nothing elsewhere).
void install_crash_filter();

}  // namespace velko3::host
