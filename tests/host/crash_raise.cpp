// Test-only: sets up what the game's entry sets up for the exception report (the machine, its
// context and an open session log in the folder given, or with --qa a running QA runner writing
// to it), then writes through a null pointer. The report's lines go to standard error and the
// log or the QA events; the process ends with the code.
#include <cstdio>
#include <memory>
#include <string_view>

#include "host/crash_report.hpp"
#include "host/session_log.hpp"
#include "qa/qa_runner.hpp"
#include "runtime/machine.hpp"

using namespace velko3;

int main(int argc, char** argv) {
    const bool qa_mode = argc == 3 && std::string_view(argv[1]) == "--qa";
    if (argc != 2 && !qa_mode) {
        std::fprintf(stderr, "usage: %s [--qa] <session or QA folder>\n", argv[0]);
        return 2;
    }
    const char* folder = argv[argc - 1];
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
    qa::QaRunner qa_runner;
    if (qa_mode) {
        qa::QaOptions options;
        options.enabled = true;
        options.out_dir = folder;
        if (qa_runner.init(options)) qa::g_qa_runner = &qa_runner;
    } else if (log.open(folder)) {
        host::g_session_log = &log;
    }
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::printf("still running\n");
    return 0;
}
