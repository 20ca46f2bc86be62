// Test-only: sets up what the game's entry sets up for the exception report (the machine, its
// context and an open session log in the folder given), then writes through a null pointer.
// The report's lines go to standard error and the log; the process ends with the code.
#include <cstdio>
#include <memory>

#include "host/crash_report.hpp"
#include "host/session_log.hpp"
#include "runtime/machine.hpp"

using namespace velko3;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <session folder>\n", argv[0]);
        return 2;
    }
    auto rt = std::make_unique<runtime::Runtime>();
    runtime::CpuContext ctx;
    ctx.pc = 0x80012340;
    ctx.r[runtime::kRegSp] = 0x801FFE00;
    ctx.r[runtime::kRegRa] = 0x80011110;
    rt->last_function = 0x80015550;
    rt->last_dispatch = 0x80016660;
    rt->bus.gpu.display_mode = 0x01;
    host::g_runtime = rt.get();
    host::g_cpu_context = &ctx;
    host::install_crash_filter();
    host::SessionLog log;
    if (log.open(argv[1])) host::g_session_log = &log;
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::printf("still running\n");
    return 0;
}
