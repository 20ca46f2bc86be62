// A test-only stand-in for the programs the launcher starts, never shipped. What it does
// depends on the name it was copied to:
// - powershell.exe: the build script. Without -BuildGame it places a recompiler in the
//   script's build folder, with -BuildGame a game; it prints a few build lines.
// - velko3_recomp.exe: "verify <disc>" and "recompile <disc> <folder>" (writes the manifest).
// - velko3_game.exe: ends with VELKO3_STANDIN_GAME_EXIT, after VELKO3_STANDIN_GAME_WAIT exists (three
//   minutes at most).
// - any other name: output patterns for the child-process tests ("lines", "mixed", "exit"), and
//   "close" / "press-ok" for the window tests.
// Every run appends its name, its arguments (UTF-8, one a line) and the config.ini of its
// working folder to the file VELKO3_STANDIN_LOG. VELKO3_STANDIN_FAIL names the steps that fail.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
    return n == 0 || n >= 4096 ? std::wstring() : std::wstring(buffer, n);
}

bool fails(const std::string& step) {
    // Appended: GCC 12 warns of "text" + a temporary string as an overlapping copy (-Wrestrict).
    const std::string list = std::string(",").append(to_utf8(env(L"VELKO3_STANDIN_FAIL"))).append(",");
    return list.find("," + step + ",") != std::string::npos;
}

fs::path own_path() {
    wchar_t name[1024];
    GetModuleFileNameW(nullptr, name, 1024);
    return fs::path(name);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void log_run(const std::string& role, const std::vector<std::wstring>& args) {
    const std::wstring log = env(L"VELKO3_STANDIN_LOG");
    if (log.empty()) return;
    std::ofstream out(fs::path(log), std::ios::binary | std::ios::app);
    out << "run " << role << "\n";
    out << "exe " << to_utf8(own_path().wstring()) << "\n";
    for (const std::wstring& arg : args) out << "arg " << to_utf8(arg) << "\n";
    const fs::path config = fs::current_path() / "config.ini";
    if (fs::exists(config)) {
        std::istringstream lines(read_text(config));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out << "config " << line << "\n";
        }
    }
    out << "end\n";
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void complain(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

bool place_copy(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

int powershell(const std::vector<std::wstring>& args) {
    const bool build_game = !args.empty() && args.back() == L"-BuildGame";
    fs::path script;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == L"-File") script = args[i + 1];
    }
    if (script.empty() || !fs::exists(script)) {
        complain("The argument to the -File parameter does not exist.\r\n");
        return 1;
    }
    const fs::path build = script.parent_path() / "build";
    say("-- Configuring done\r\n-- Generating done\n");
    if (build_game) {
        say("[1/2] Building velko3_game\n");
        if (fails("build-game")) {
            complain("error: the game did not compile\n");
            return 1;
        }
        if (!fails("build-game-nothing")) place_copy(own_path(), build / "velko3_game.exe");
    } else {
        say("[1/2] Building velko3_recomp\n");
        if (fails("build-recomp")) {
            complain("error: the recompiler did not compile\n");
            return 1;
        }
        const std::wstring recompiler = env(L"VELKO3_STANDIN_RECOMP");
        if (!fails("build-recomp-nothing")) place_copy(recompiler.empty() ? own_path() : fs::path(recompiler),
                                                       build / "velko3_recomp.exe");
    }
    say("[2/2] Linking\n");
    return 0;
}

int recompiler(const std::vector<std::wstring>& args) {
    if (args.size() == 2 && args[0] == L"verify") {
        say("[VERIFY] Reading disc image\n");
        if (fails("verify")) {
            complain("[VERIFY FAILED] The stand-in refuses this disc.\n");
            complain("[VERIFY FAILED] A second line that must not become the status.\n");
            return 5;
        }
        say("[VERIFY OK] Velko: Lanternfall (USA v1.1)\n");
        return 0;
    }
    if (args.size() == 3 && args[0] == L"recompile") {
        say("Recompiling 3 functions\n");
        if (fails("recompile")) return 1;
        if (!fails("recompile-nothing")) {
            std::error_code ec;
            fs::create_directories(fs::path(args[2]), ec);
            std::ofstream(fs::path(args[2]) / "kvrt_51208_manifest.cmake") << "set(VELKO3_GENERATED_SOURCES)\n";
        }
        return 0;
    }
    complain("usage: velko3_recomp verify|recompile\n");
    return 1;
}

int game() {
    const std::wstring wait_for = env(L"VELKO3_STANDIN_GAME_WAIT");
    for (int i = 0; !wait_for.empty() && !fs::exists(fs::path(wait_for)) && i < 1800; ++i) Sleep(100);
    const std::wstring log = env(L"VELKO3_STANDIN_LOG");
    if (!log.empty()) std::ofstream(fs::path(log), std::ios::binary | std::ios::app) << "ended velko3_game\n";
    const std::wstring config = env(L"VELKO3_STANDIN_GAME_CONFIG");
    if (!config.empty()) std::ofstream(fs::current_path() / "config.ini") << to_utf8(config) << "\n";
    const std::wstring code = env(L"VELKO3_STANDIN_GAME_EXIT");
    return code.empty() ? 0 : _wtoi(code.c_str());
}

// The program file of a process, or nothing when it cannot be read.
std::wstring process_image(DWORD id) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return {};
    wchar_t name[2048];
    DWORD size = 2048;
    const bool ok = QueryFullProcessImageNameW(process, 0, name, &size) != 0;
    CloseHandle(process);
    return ok ? std::wstring(name, size) : std::wstring();
}

bool is_under(const std::wstring& file, const std::wstring& folder) {
    if (folder.empty() || file.size() <= folder.size()) return false;
    if (_wcsnicmp(file.c_str(), folder.c_str(), folder.size()) != 0) return false;
    return folder.back() == L'\\' || file[folder.size()] == L'\\';
}

struct WindowSearch {
    const std::wstring* title;
    const std::wstring* folder;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM search_address) {
    auto* search = reinterpret_cast<WindowSearch*>(search_address);
    wchar_t title[512];
    const int length = GetWindowTextW(window, title, 512);
    if (std::wstring(title, static_cast<std::size_t>(std::max(length, 0))) != *search->title) return TRUE;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (!is_under(process_image(owner), *search->folder)) return TRUE;
    search->found = window;
    return FALSE;
}

HWND find_window_under(const std::wstring& title, const std::wstring& folder) {
    WindowSearch search{&title, &folder, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// "lines <count> <length>": numbered lines of the given length; "mixed": the line-end cases,
// with standard error between; "exit <n>": nothing, exit code n.
int writer(const std::vector<std::wstring>& args) {
    if (args.size() == 3 && args[0] == L"lines") {
        const long count = _wtol(args[1].c_str());
        const std::size_t length = static_cast<std::size_t>(_wtol(args[2].c_str()));
        std::string line;
        for (long i = 0; i < count; ++i) {
            char number[16];
            std::snprintf(number, sizeof(number), "%08ld ", i);
            line.assign(number);
            line.resize(length, static_cast<char>('a' + i % 26));
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        std::fflush(stdout);
        return 9;
    }
    if (args.size() == 1 && args[0] == L"mixed") {
        say("first\r\n");
        say("\r\n");
        say("\n");
        complain("from stderr\n");
        say("split ");
        Sleep(50);
        say("across writes\n");
        say(std::string(5000, 'L').c_str());
        say("\n");
        say("last without end\r");
        return 3;
    }
    if (args.size() == 2 && args[0] == L"exit") return _wtoi(args[1].c_str());
    // "close <title> <folder>" asks the top-level window of that title to close, as its close
    // box would; "press-ok <title> <folder>" presses OK in the dialog of that title. Only windows
    // of programs under <folder> count: tests running beside this one share the Wine session and
    // may show windows of the same title. Exit code 2: no such window.
    if (args.size() == 3 && (args[0] == L"close" || args[0] == L"press-ok")) {
        const HWND window = find_window_under(args[1], args[2]);
        if (window == nullptr) return 2;
        if (args[0] == L"close") return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
        return PostMessageW(window, WM_COMMAND, IDOK, 0) ? 0 : 1;
    }
    return 100;
}

}  // namespace

int main() {
    // The bytes written are the bytes the launcher reads: no CR added before LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    std::wstring stem = own_path().stem().wstring();
    for (wchar_t& c : stem) c = static_cast<wchar_t>(towlower(c));
    const std::string role = to_utf8(stem);
    log_run(role, args);
    if (role == "powershell") return powershell(args);
    if (role == "velko3_recomp") return recompiler(args);
    if (role == "velko3_game") return game();
    return writer(args);
}
