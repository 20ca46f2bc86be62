#pragma once
// What the launcher's Windows tests share: the programs under test, scratch project trees with
// the stand-in children, the stand-in's log of what it was started with, and environment
// switches that the children inherit.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/path_text.hpp"
#include "tests/support/test_files.hpp"

namespace velko3::test {

namespace fs = std::filesystem;

// A path of the Linux build tree as Wine sees it.
inline fs::path host_path(const std::string& path) {
    std::string p = path;
    if (!p.empty() && p[0] == '/') {
        for (char& c : p) c = c == '/' ? '\\' : c;
        p = "Z:" + p;
    }
    return fs::path(velko3::utf8_to_wide(p));
}

inline fs::path launcher_exe() { return host_path(VELKO3_LAUNCHER_EXE); }
inline fs::path stand_in_exe() { return host_path(VELKO3_STAND_IN_EXE); }
inline fs::path real_recompiler_exe() { return host_path(VELKO3_RECOMP_EXE); }
inline fs::path sample_disc() { return host_path(VELKO3_SAMPLE_DISC); }

// A crash ends the test program with a line naming it, instead of a dialog that asks whether
// to debug and waits for an answer that never comes.
inline LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "FAIL: the test program crashed (exception 0x%08lx at %p)\n",
                 static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode),
                 exception->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}
inline const bool kCrashesAreReported = [] {
    SetUnhandledExceptionFilter(report_crash);
    return true;
}();

inline std::string utf8(const fs::path& path) { return velko3::wide_to_utf8(path.wstring()); }

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void copy_program(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << utf8(to);
}

// Sets an environment variable for this process and its children until destroyed.
struct EnvSwitch {
    std::wstring name;
    EnvSwitch(const wchar_t* n, const std::wstring& value) : name(n) { SetEnvironmentVariableW(n, value.c_str()); }
    ~EnvSwitch() { SetEnvironmentVariableW(name.c_str(), nullptr); }
};

// One start of the stand-in: its role, the program file, its arguments and the config.ini it
// found in its working folder.
struct StandInRun {
    std::string role;
    std::string exe;
    std::vector<std::string> args;
    std::vector<std::string> config;
};

inline std::vector<StandInRun> read_stand_in_log(const fs::path& log) {
    std::vector<StandInRun> runs;
    std::istringstream lines(read_text(log));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("run ", 0) == 0) runs.push_back({line.substr(4), {}, {}, {}});
        if (runs.empty()) continue;
        if (line.rfind("exe ", 0) == 0) runs.back().exe = line.substr(4);
        if (line.rfind("arg ", 0) == 0) runs.back().args.push_back(line.substr(4));
        if (line.rfind("config ", 0) == 0) runs.back().config.push_back(line.substr(7));
    }
    return runs;
}

inline std::vector<std::string> roles_of(const std::vector<StandInRun>& runs) {
    std::vector<std::string> roles;
    for (const StandInRun& run : runs) roles.push_back(run.role + (run.args.empty() ? "" : " " + run.args[0]));
    return roles;
}

// A project tree in a scratch folder: a source checkout (CMakeLists.txt and build.ps1 at the
// root) or a portable release, with the stand-in as powershell.exe, and the stand-in's log
// switched on.
struct ProjectTree {
    ScratchDir scratch;
    fs::path root;
    fs::path log;
    EnvSwitch log_switch;

    explicit ProjectTree(const std::string& name, bool checkout = true)
        : scratch(name),
          root(scratch.path / L"project \u00fc root"),
          log(scratch.path / L"stand_in.log"),
          log_switch(L"VELKO3_STANDIN_LOG", log.wstring()) {
        fs::create_directories(root / L"build");
        if (checkout) {
            write_text(root / L"CMakeLists.txt", "project(stand_in)\n");
            write_text(root / L"build.ps1", "# stand-in\n");
        }
        // Found beside the launcher in build\, or in the current folder for a launcher in this process.
        copy_program(stand_in_exe(), root / L"build" / L"powershell.exe");
        copy_program(stand_in_exe(), root / L"powershell.exe");
    }
    fs::path build() const { return root / L"build"; }
    void add_recompiler() const { copy_program(stand_in_exe(), build() / L"velko3_recomp.exe"); }
    void add_game(const fs::path& folder) const { copy_program(stand_in_exe(), folder / L"velko3_game.exe"); }
    void add_manifest() const { write_text(root / L"generated" / L"kvrt_51208_manifest.cmake", "\n"); }
    // A disc image (a copy of the sample disc) in a folder whose name has blanks and non-ASCII.
    fs::path add_disc() const {
        const fs::path disc = scratch.path / L"discs \u00e9 here" / L"my disc.bin";
        fs::create_directories(disc.parent_path());
        EXPECT_TRUE(CopyFileW(sample_disc().c_str(), disc.c_str(), FALSE));
        return disc;
    }
    std::vector<StandInRun> runs() const { return read_stand_in_log(log); }
};

}  // namespace velko3::test
