// The launcher's command line, its child processes, and the --prepare and --play modes run as
// the real program against stand-in children and the real recompiler.
#include "tests/launcher/launcher_test_kit.hpp"

#include <shellapi.h>

#include <functional>
#include <memory>

#include "launcher/child_process.hpp"
#include "launcher/command_quote.hpp"
#include "launcher/launcher_args.hpp"

namespace velko3::test {
namespace {

using launcher::quote_argument;

// Wine on a busy machine now and then cannot start a new process: the process ends before its
// program runs and CreateProcessW fails with ERROR_INTERNAL_ERROR. That is Wine's failure, not
// the launcher's, and the runs below make such a start again; a start that fails for any other
// reason, and a launcher that reports a failed step for a child it could not start (as it must),
// stand as they are.
constexpr int kStartAttempts = 5;

struct RawRun {
    int code = -1;
    std::string out;
};

RawRun run_raw_once(const std::wstring& command_line, const fs::path& folder, const fs::path& out_file,
                    DWORD& start_error);

// Runs a command line with its standard output in a file, so the exact bytes can be checked;
// a start that Wine could not make is made again.
RawRun run_raw(const std::wstring& command_line, const fs::path& folder, const fs::path& out_file) {
    RawRun result;
    DWORD start_error = ERROR_INTERNAL_ERROR;
    for (int attempt = 0; attempt < kStartAttempts && start_error == ERROR_INTERNAL_ERROR; ++attempt) {
        result = run_raw_once(command_line, folder, out_file, start_error);
    }
    return result;
}

RawRun run_raw_once(const std::wstring& command_line, const fs::path& folder, const fs::path& out_file,
                    DWORD& start_error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = command_line;
    PROCESS_INFORMATION process{};
    RawRun result;
    start_error = ERROR_SUCCESS;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup, &process)) {
        start_error = GetLastError();
    } else {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.code = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(out);
    result.out = read_text(out_file);
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// The folder the launcher is started in: not the project root.
fs::path start_folder(const ProjectTree& tree) { return tree.scratch.path / L"elsewhere"; }

// Runs the tree's launcher (a copy in its build folder) from an unrelated folder.
RawRun run_launcher(const ProjectTree& tree, const std::wstring& arguments) {
    const fs::path launcher = tree.build() / L"Velko3Launcher.exe";
    if (!fs::exists(launcher)) copy_program(launcher_exe(), launcher);
    fs::create_directories(start_folder(tree));
    return run_raw(quote_argument(launcher.wstring()) + L" " + arguments, start_folder(tree),
                   tree.scratch.path / L"out.txt");
}

// A disc image named relative to the launcher's start folder, with blanks and non-ASCII.
const wchar_t* const kRelativeDisc = L"rel discs \u00e9\\fix disc.bin";

// A copy of the sample disc at kRelativeDisc in the start folder; its absolute path.
fs::path add_relative_disc(const ProjectTree& tree) {
    const fs::path disc = start_folder(tree) / kRelativeDisc;
    fs::create_directories(disc.parent_path());
    EXPECT_TRUE(CopyFileW(sample_disc().c_str(), disc.c_str(), FALSE));
    return disc;
}

// Each of these step lines of --prepare is followed by the run of one child, and every child
// here says something first: a step line with no line of its child after it (the next line is
// the launcher's own, or there is none) is a child that never ran.
bool a_child_never_ran(const RawRun& run) {
    const std::vector<std::string> lines = lines_of(run.out);
    auto starts_child = [](const std::string& line) {
        for (const char* step : {"progress 0.15 ", "progress 0.30 ", "progress 0.50 ", "progress 0.72 "})
            if (line.rfind(step, 0) == 0) return true;
        return false;
    };
    auto launchers_own = [](const std::string& line) {
        for (const char* own : {"progress ", "wrong-input ", "Missing: ", "Static recompilation failed ", "Failed to copy "})
            if (line.rfind(own, 0) == 0) return true;
        return false;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (starts_child(lines[i]) && (i + 1 == lines.size() || launchers_own(lines[i + 1]))) return true;
    }
    return false;
}

// A --prepare run in a tree that `setup` fills and gives the arguments for. A run in which Wine
// could not start one of the launcher's children is made again from the start, in a new tree:
// the steps before it have changed the first one.
struct TreeRun {
    std::unique_ptr<ProjectTree> tree;
    RawRun run;
};
TreeRun run_in_new_tree(const std::string& name, const std::function<std::wstring(ProjectTree&)>& setup) {
    TreeRun result;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        result.tree.reset();
        result.tree = std::make_unique<ProjectTree>(name);
        const std::wstring arguments = setup(*result.tree);
        result.run = run_launcher(*result.tree, arguments);
        if (!a_child_never_ran(result.run)) break;
        std::fprintf(stderr, "note: Wine could not start a child of the launcher (attempt %d); made again\n",
                     attempt + 1);
    }
    return result;
}

std::wstring prepare_args(const fs::path& disc, const fs::path& data) {
    return L"--prepare --game " + quote_argument(disc.wstring()) + L" --data " + quote_argument(data.wstring());
}

const std::vector<std::string> kRecompilerBuildLines = {"-- Configuring done", "-- Generating done",
                                                        "[1/2] Building velko3_recomp", "[2/2] Linking"};
const std::vector<std::string> kGameBuildLines = {"-- Configuring done", "-- Generating done",
                                                  "[1/2] Building velko3_game", "[2/2] Linking"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The current folder joined with a relative name, as the system writes it.
std::wstring in_current_folder(const std::wstring& name) {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    std::wstring joined(folder, length);
    if (joined.back() != L'\\') joined += L'\\';
    return joined + name;
}

TEST(LauncherArgs, RulesInOrder) {
    struct Case {
        std::vector<std::wstring> args;
        bool prepare, play;
        std::wstring disc;
        std::wstring data;
    };
    const std::wstring here = in_current_folder(L"");
    const std::wstring parent_folder = here.substr(0, here.rfind(L'\\', here.size() - 2) + 1);
    const std::vector<Case> cases = {
        {{L"--prepare", L"--play"}, true, true, L"", L""},
        {{L"--play", L"--prepare"}, true, true, L"", L""},
        {{L"--game"}, false, false, L"", L""},
        {{L"a.bin", L"--game="}, false, false, L"", L""},
        {{L"first.bin", L"--game", L"second.bin"}, false, false, in_current_folder(L"second.bin"), L""},
        {{L"--game", L"first.bin", L"bare.bin"}, false, false, in_current_folder(L"first.bin"), L""},
        {{L"--game=x.cue", L"--game=y.cue"}, false, false, in_current_folder(L"y.cue"), L""},
        {{L"-x", L"", L"rel dir\\disc \u00fc.bin", L"other.bin"}, false, false,
         in_current_folder(L"rel dir\\disc \u00fc.bin"), L""},
        {{L"..\\up \u00e9.cue"}, false, false, parent_folder + L"up \u00e9.cue", L""},
        {{L"\\on this drive.bin"}, false, false, here.substr(0, 2) + L"\\on this drive.bin", L""},
        // Absolute paths stay exactly as given, even with a ".." inside.
        {{L"--game", L"C:\\a b\\..\\d \u00fc.bin"}, false, false, L"C:\\a b\\..\\d \u00fc.bin", L""},
        {{L"\\\\server\\share\\d.bin"}, false, false, L"\\\\server\\share\\d.bin", L""},
        {{L"--data", L"C:\\d \u00e9\\"}, false, false, L"", L"C:\\d \u00e9\\"},
        {{L"--data=C:\\one", L"--data", L"C:\\two"}, false, false, L"", L"C:\\two"},
        {{L"--data", L"data \u00e9"}, false, false, L"", in_current_folder(L"data \u00e9")},
        {{L"--data=sub\\d"}, false, false, L"", in_current_folder(L"sub\\d")},
        {{L"--data"}, false, false, L"", L""},
        {{L"--unknown", L"--games", L"x"}, false, false, in_current_folder(L"x"), L""},
    };
    for (const Case& c : cases) {
        const launcher::LauncherArgs parsed = launcher::parse_launcher_args(c.args);
        const std::string name = c.args.empty() ? "" : utf8(fs::path(c.args[0]));
        EXPECT_EQ(parsed.prepare, c.prepare) << name;
        EXPECT_EQ(parsed.play, c.play) << name;
        EXPECT_EQ(parsed.disc_image, velko3::wide_to_utf8(c.disc)) << name;
        EXPECT_EQ(parsed.data_folder, c.data) << name;
    }
}

TEST(LauncherArgs, DataFolderFromEnvironment) {
    {
        EnvSwitch data(L"RECOMPLAUNCHER_DATA", L"C:\\from env \u00e9");
        EXPECT_EQ(launcher::data_folder_from_environment(), L"C:\\from env \u00e9");
    }
    {
        EnvSwitch data(L"RECOMPLAUNCHER_DATA", L"env data \u00e9");
        EXPECT_EQ(launcher::data_folder_from_environment(), in_current_folder(L"env data \u00e9"));
    }
    EXPECT_EQ(launcher::data_folder_from_environment(), L"");
    {
        EnvSwitch longest(L"RECOMPLAUNCHER_DATA", L"C:\\" + std::wstring(516, L'x'));
        EXPECT_EQ(launcher::data_folder_from_environment(), L"C:\\" + std::wstring(516, L'x'));
    }
    {
        EnvSwitch one_more(L"RECOMPLAUNCHER_DATA", L"C:\\" + std::wstring(517, L'x'));
        EXPECT_EQ(launcher::data_folder_from_environment(), L"");
    }
    EnvSwitch too_long(L"RECOMPLAUNCHER_DATA", std::wstring(600, L'x'));
    EXPECT_EQ(launcher::data_folder_from_environment(), L"");
}

TEST(QuoteArgument, WindowsSplitterReadsBackEveryArgument) {
    const std::vector<std::wstring> arguments = {
        L"plain", L"", L"with blanks", L"C:\\folder\\", L"C:\\a b\\", L"quote\"inside", L"\"", L"\\\"",
        L"ends with two\\\\", L"tab\there", L"\\\\server\\share\\", L"\u00fcnicode \u2014 dash\\"};
    for (const std::wstring& argument : arguments) {
        const std::wstring line = L"program.exe " + quote_argument(argument) + L" next";
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        ASSERT_EQ(count, 3) << utf8(fs::path(line));
        EXPECT_EQ(std::wstring(argv[1]), argument);
        EXPECT_EQ(std::wstring(argv[2]), L"next");
        LocalFree(argv);
    }
}

struct ChildOutput : testing::Test {
    ScratchDir scratch{"child_output"};
    fs::path writer = scratch.path / L"writer.exe";
    void SetUp() override { copy_program(stand_in_exe(), writer); }
    int run(const std::wstring& args, std::vector<std::string>& lines) {
        return launcher::run_captured(quote_argument(writer.wstring()) + L" " + args, scratch.path,
                                      [&](const std::string& line) { lines.push_back(line); });
    }
};

TEST_F(ChildOutput, TenMegabytesOfLinesInOrderWithTheExitCode) {
    const long count = 160000;
    const std::size_t length = 65;  // 66 bytes a line: over 10 MB in all
    std::vector<std::string> lines;
    EXPECT_EQ(run(L"lines " + std::to_wstring(count) + L" " + std::to_wstring(length), lines), 9);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof(number), "%08ld ", i);
        std::string expected(number);
        expected.resize(length, static_cast<char>('a' + i % 26));
        if (lines[static_cast<std::size_t>(i)] != expected) {
            FAIL() << "line " << i << " is '" << lines[static_cast<std::size_t>(i)] << "'";
        }
    }
}

TEST_F(ChildOutput, LineEndsStandardErrorAndLongLines) {
    std::vector<std::string> lines;
    EXPECT_EQ(run(L"mixed", lines), 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "from stderr", "split across writes", std::string(5000, 'L'),
                                               "last without end"}));
}

TEST_F(ChildOutput, ExitCodesAndChildrenThatCannotStart) {
    std::vector<std::string> lines;
    EXPECT_EQ(run(L"exit 0", lines), 0);
    EXPECT_EQ(run(L"exit 255", lines), 255);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(launcher::run_captured(L"\"" + (scratch.path / L"missing.exe").wstring() + L"\"", scratch.path, {}), -1);
    write_text(scratch.path / L"not a program.exe", "text");
    EXPECT_EQ(launcher::run_captured(quote_argument((scratch.path / L"not a program.exe").wstring()), scratch.path, {}),
              -1);
}

TEST(Prepare, WholePipelineThenAlreadyBuilt) {
    fs::path disc, data;
    const TreeRun whole = run_in_new_tree("prepare_whole", [&](ProjectTree& t) {
        disc = t.add_disc();
        data = t.scratch.path / L"data \u00e9 folder";
        return prepare_args(disc, data);
    });
    const ProjectTree& tree = *whole.tree;
    const RawRun& first = whole.run;
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.out.find('\r'), std::string::npos) << "protocol lines end in LF alone";
    EXPECT_EQ(lines_of(first.out),
              joined({{"progress 0.15 Building static recompiler tool..."},
                      kRecompilerBuildLines,
                      {"progress 0.30 Verifying Velko 3 (USA v1.1) disc image...", "[VERIFY] Reading disc image",
                       "[VERIFY OK] Velko: Lanternfall (USA v1.1)",
                       "progress 0.50 Recompiling PS1 MIPS code to C++20...", "Recompiling 3 functions",
                       "progress 0.72 Compiling native Direct3D 11 HD game (~25s)..."},
                      kGameBuildLines,
                      {"progress 0.95 Finalizing native build...", "progress 1 Build complete!"}}));
    EXPECT_EQ(read_text(data / L"build_version.txt"), "v0.1.0-alpha\n");
    EXPECT_TRUE(fs::exists(data / L"velko3_game.exe"));

    // Every child got its paths as single arguments, byte for byte, in the root.
    const std::vector<StandInRun> runs = tree.runs();
    ASSERT_EQ(roles_of(runs), (std::vector<std::string>{"powershell -NoProfile", "velko3_recomp verify",
                                                         "velko3_recomp recompile", "powershell -NoProfile"}));
    const std::string script = utf8(tree.root / L"build.ps1");
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script}));
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"verify", utf8(disc)}));
    EXPECT_EQ(runs[2].args, (std::vector<std::string>{"recompile", utf8(disc), utf8(tree.root / L"generated")}));
    EXPECT_EQ(runs[3].args,
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script, "-BuildGame"}));
    EXPECT_EQ(runs[1].exe, utf8(tree.build() / L"velko3_recomp.exe"));

    // The second run finds the install and looks at nothing else, not even the disc image.
    const RawRun second = run_launcher(tree, L"--prepare --data " + quote_argument(data.wstring()));
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "progress 1 Already built\n");
    EXPECT_EQ(tree.runs().size(), runs.size());
}

TEST(Prepare, StampVariants) {
    struct Case {
        const char* stamp;
        bool already_built;
    };
    const std::vector<Case> cases = {{"v0.1.0-alpha\r\n", true}, {"  v0.1.0-alpha \t", true}, {"v0.0.9\n", false}};
    for (const Case& c : cases) {
        ProjectTree tree("prepare_stamp");
        tree.add_game(tree.root);
        write_text(tree.root / L"build_version.txt", c.stamp);
        // No disc image and no data folder: the install folder is the root.
        const RawRun run = run_launcher(tree, L"--prepare");
        if (c.already_built) {
            EXPECT_EQ(run.code, 0) << c.stamp;
            EXPECT_EQ(run.out, "progress 1 Already built\n");
            EXPECT_TRUE(fs::exists(tree.root / L"build_version.txt"));
        } else {
            EXPECT_EQ(run.code, 2) << c.stamp;
            EXPECT_EQ(run.out, "wrong-input game Could not open the selected Velko 3 disc image.\n");
            EXPECT_FALSE(fs::exists(tree.root / L"build_version.txt")) << "a stale stamp is deleted";
        }
    }
}

// Only the start of the stamp is read: one of 64 GB (sparse) that begins with the version is a
// stamp, where a read of all of it would fail.
TEST(Prepare, HugeStampIsReadByItsStart) {
    ProjectTree tree("prepare_stamp_huge");
    tree.add_game(tree.root);
    write_text(tree.root / L"build_version.txt", "v0.1.0-alpha\n");
    std::error_code ec;
    fs::resize_file(tree.root / L"build_version.txt", std::uintmax_t{64} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 64 GB can be made here: " << ec.message();
    const RawRun run = run_launcher(tree, L"--prepare");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "progress 1 Already built\n");
}

// One failing step of --prepare: the switches of the stand-ins and the tree, the exit code and
// the lines that end the output.
struct PrepareFailure {
    const char* name;
    const char* fail;
    bool recompiler_present;
    bool script_present;
    int code;
    std::vector<std::string> last_lines;
};

const char* const kMissingTools = "Missing: Visual Studio 2022 C++ Build Tools (Desktop development with C++).";
const char* const kWinget =
    "Install them with: winget install Microsoft.VisualStudio.2022.BuildTools --override \"--add "
    "Microsoft.VisualStudio.Workload.VCTools --includeRecommended --passive\"";

TEST(Prepare, EachFailingStepEndsWithItsLinesAndExitCode) {
    const std::vector<PrepareFailure> cases = {
        {"recompiler build fails", "build-recomp", false, true, 1,
         {"progress 0.15 Building static recompiler tool...", "-- Configuring done", "-- Generating done",
          "[1/2] Building velko3_recomp", "error: the recompiler did not compile", kMissingTools, kWinget}},
        {"recompiler build leaves nothing", "build-recomp-nothing", false, true, 1,
         {"[1/2] Building velko3_recomp", "[2/2] Linking", kMissingTools, kWinget}},
        {"no build script", "", false, false, 1,
         {"progress 0.15 Building static recompiler tool...", "The argument to the -File parameter does not exist.",
          kMissingTools, kWinget}},
        {"verification fails", "verify", true, true, 2,
         {"progress 0.30 Verifying Velko 3 (USA v1.1) disc image...", "[VERIFY] Reading disc image",
          "[VERIFY FAILED] The stand-in refuses this disc.",
          "[VERIFY FAILED] A second line that must not become the status.",
          "wrong-input game Please select Velko: Lanternfall (USA, v1.1 / Rev 1) .bin, .cue or .iso (KVRT-51208)."}},
        {"recompilation fails", "recompile", true, true, 3,
         {"progress 0.50 Recompiling PS1 MIPS code to C++20...", "Recompiling 3 functions",
          "Static recompilation failed while processing KVRT_512.08."}},
        {"recompilation leaves no manifest", "recompile-nothing", true, true, 3,
         {"Recompiling 3 functions", "Static recompilation failed while processing KVRT_512.08."}},
        {"game build fails", "build-game", true, true, 4,
         {"[1/2] Building velko3_game", "error: the game did not compile", kMissingTools,
          "Install them and press Set Up again: https://visualstudio.microsoft.com/visual-cpp-build-tools/"}},
        {"game build leaves no game", "build-game-nothing", true, true, 4,
         {"[2/2] Linking", kMissingTools,
          "Install them and press Set Up again: https://visualstudio.microsoft.com/visual-cpp-build-tools/"}},
    };
    EXPECT_EQ(std::string(kWinget).size(), 162u);
    for (const PrepareFailure& c : cases) {
        EnvSwitch fail(L"VELKO3_STANDIN_FAIL", velko3::utf8_to_wide(c.fail));
        const TreeRun failed = run_in_new_tree("prepare_fail", [&](ProjectTree& t) {
            if (c.recompiler_present) t.add_recompiler();
            if (!c.script_present) fs::remove(t.root / L"build.ps1");
            // Left from an earlier install: a failed run must not leave a stamp behind.
            write_text(t.root / L"build_version.txt", "v0.0.1\n");
            return L"--prepare " + quote_argument(t.add_disc().wstring());
        });
        const ProjectTree& tree = *failed.tree;
        const RawRun& run = failed.run;
        // The children that started say whether a step failed in the child or never ran.
        EXPECT_EQ(run.code, c.code) << c.name << "; children: " << testing::PrintToString(roles_of(tree.runs()));
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_GE(lines.size(), c.last_lines.size()) << c.name << "\n" << run.out;
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.last_lines.size()), lines.end()),
                  c.last_lines)
            << c.name << "\n" << run.out;
        EXPECT_FALSE(fs::exists(tree.root / L"build_version.txt")) << c.name;
        EXPECT_EQ(c.recompiler_present, run.out.find("progress 0.15") == std::string::npos) << c.name;
    }
}

TEST(Prepare, WrongInputBeforeAnyChild) {
    ProjectTree tree("prepare_input");
    tree.add_recompiler();
    for (const std::wstring& args : {std::wstring(L"--prepare"), std::wstring(L"--prepare --game="),
                                     L"--prepare " + quote_argument((tree.scratch.path / L"none.bin").wstring())}) {
        const RawRun run = run_launcher(tree, args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "wrong-input game Could not open the selected Velko 3 disc image.\n");
    }
    EXPECT_TRUE(tree.runs().empty());
}

// The children run in the root: a disc image named relative to the start folder must reach
// them as the same file.
TEST(Prepare, RealRecompilerRefusesTheSampleDisc) {
    EnvSwitch recompiler(L"VELKO3_STANDIN_RECOMP", real_recompiler_exe().wstring());
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative" : "absolute");
        const RawRun run = run_in_new_tree("prepare_real", [relative](ProjectTree& t) {
                               add_relative_disc(t);
                               const std::wstring disc = relative ? std::wstring(kRelativeDisc) : t.add_disc().wstring();
                               return L"--prepare " + quote_argument(disc);
                           }).run;
        EXPECT_EQ(run.code, 2);
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_GE(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines.back(),
                  "wrong-input game Please select Velko: Lanternfall (USA, v1.1 / Rev 1) .bin, .cue or .iso (KVRT-51208).");
        EXPECT_NE(run.out.find("progress 0.30 Verifying Velko 3 (USA v1.1) disc image...\n"), std::string::npos);
        // The recompiler read the disc: it got as far as the digest.
        EXPECT_NE(run.out.find("\n[VERIFY FAILED] Found KVRT_512.08, but its SHA-256 does not match"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
    }
}

TEST(Prepare, RelativePathsMeanTheStartFolder) {
    fs::path disc;
    const TreeRun relative = run_in_new_tree("prepare_relative", [&disc](ProjectTree& t) {
        t.add_recompiler();
        disc = add_relative_disc(t);
        return L"--prepare --game " + quote_argument(kRelativeDisc) + L" --data \"rel data\"";
    });
    const ProjectTree& tree = *relative.tree;
    const RawRun& run = relative.run;
    EXPECT_EQ(run.code, 0) << run.out;
    const std::vector<StandInRun> runs = tree.runs();
    ASSERT_EQ(roles_of(runs), (std::vector<std::string>{"velko3_recomp verify", "velko3_recomp recompile",
                                                         "powershell -NoProfile"}));
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"verify", utf8(disc)}));
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"recompile", utf8(disc), utf8(tree.root / L"generated")}));
    EXPECT_TRUE(fs::exists(start_folder(tree) / L"rel data" / L"velko3_game.exe"));
    EXPECT_TRUE(fs::exists(start_folder(tree) / L"rel data" / L"build_version.txt"));
}

TEST(Prepare, InstallFolderThatCannotBeWritten) {
    HANDLE locked = INVALID_HANDLE_VALUE;
    fs::path data;
    const TreeRun held = run_in_new_tree("prepare_locked", [&](ProjectTree& t) {
                           if (locked != INVALID_HANDLE_VALUE) CloseHandle(locked);
                           t.add_recompiler();
                           data = t.scratch.path / L"data";
                           t.add_game(data);
                           // An installed game held open without sharing cannot be replaced.
                           locked = CreateFileW((data / L"velko3_game.exe").c_str(), GENERIC_READ, 0, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                           return prepare_args(t.add_disc(), data);
                       });
    const RawRun& run = held.run;
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    CloseHandle(locked);
    EXPECT_EQ(run.code, 5);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "progress 0.95 Finalizing native build...");
    EXPECT_EQ(lines.back(), "Failed to copy velko3_game.exe into portable data folder.");
    EXPECT_FALSE(fs::exists(data / L"build_version.txt"));

    // A data folder that is a file cannot be made either.
    const RawRun file = run_in_new_tree("prepare_file", [](ProjectTree& t) {
                            t.add_recompiler();
                            write_text(t.scratch.path / L"a file", "x");
                            return prepare_args(t.add_disc(), t.scratch.path / L"a file");
                        }).run;
    EXPECT_EQ(file.code, 5);
}

TEST(Play, GameChoiceAndArgumentsByteForByte) {
    // Blanks, a quote and a trailing backslash: the game must see each as one argument.
    const std::wstring disc = L"C:\\disc \"quoted\" \u00fc\\";
    struct Case {
        const char* name;
        bool game_in_data, game_in_root, game_in_build;
        const wchar_t* disc;
        bool with_data;
        int code;
        const char* chosen;  // "data", "root", "build" or none
    };
    const std::vector<Case> cases = {
        {"data folder game", true, true, true, disc.c_str(), true, 7, "data"},
        {"root game when the data folder has none", false, true, true, disc.c_str(), true, 7, "root"},
        {"build game last", false, false, true, disc.c_str(), true, 7, "build"},
        {"without disc image or data folder", false, true, false, nullptr, false, 7, "root"},
        {"no game anywhere", false, false, false, disc.c_str(), true, 1, nullptr},
        {"no game anywhere, no data folder", false, false, false, disc.c_str(), false, 1, nullptr},
    };
    for (const Case& c : cases) {
        ProjectTree tree("play");
        const fs::path data = tree.scratch.path / L"data dir\\";
        fs::create_directories(data);
        if (c.game_in_data) tree.add_game(data);
        if (c.game_in_root) tree.add_game(tree.root);
        if (c.game_in_build) tree.add_game(tree.build());
        EnvSwitch exit_code(L"VELKO3_STANDIN_GAME_EXIT", L"7");
        std::wstring args = L"--play";
        if (c.disc != nullptr) args += L" --game " + quote_argument(c.disc);
        if (c.with_data) args += L" --data " + quote_argument(data.wstring());
        const RawRun run = run_launcher(tree, args);
        EXPECT_EQ(run.code, c.code) << c.name;
        const std::vector<StandInRun> runs = tree.runs();
        if (c.chosen == nullptr) {
            // A front end tells this 1 from the game's own by the line.
            const std::string places = c.with_data ? utf8(data) + ", " + utf8(tree.root) + " or " + utf8(tree.build())
                                                   : utf8(tree.root) + " or " + utf8(tree.build());
            EXPECT_EQ(run.out, "No installed game: velko3_game.exe is not in " + places + ".\n") << c.name;
            EXPECT_TRUE(runs.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(run.out, "") << c.name;
        ASSERT_EQ(runs.size(), 1u) << c.name;
        const std::string chosen = c.chosen;
        const fs::path folder = chosen == "data" ? data : chosen == "root" ? tree.root : tree.build();
        EXPECT_EQ(runs[0].exe, utf8(folder / L"velko3_game.exe")) << c.name;
        std::vector<std::string> expected;
        if (c.disc != nullptr) expected.push_back(velko3::wide_to_utf8(c.disc));
        expected.push_back("--window");
        if (c.with_data) {
            expected.push_back("--data");
            expected.push_back(utf8(data));
        }
        EXPECT_EQ(runs[0].args, expected) << c.name;
    }
}

// Windows and Wine start no program from a path longer than MAX_PATH, though every other call
// takes such a data folder: the launcher says so instead of ending without a word.
TEST(Play, GameInADataFolderTooLongToStartFrom) {
    ProjectTree tree("play_long");
    tree.add_game(tree.root);
    fs::path data = tree.scratch.path / L"data";
    while (data.native().size() + 41 < 324) data /= std::wstring(40, L'd');
    data /= std::wstring(325 - data.native().size() - 1, L'e');
    ASSERT_EQ(data.native().size(), 325u);
    tree.add_game(data);
    const RawRun run = run_launcher(tree, L"--play --data " + quote_argument(data.wstring()));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "Could not start " + utf8(data / L"velko3_game.exe") +
                           ": its path is 341 characters long, and Windows starts programs only from paths of up to "
                           "260 characters.\n");
    EXPECT_TRUE(tree.runs().empty());
}

// The game runs in the root: it gets the disc image and the data folder as absolute paths of
// the start folder, and the data folder's game is the one started.
TEST(Play, RelativePathsMeanTheStartFolder) {
    ProjectTree tree("play_relative");
    const fs::path data = start_folder(tree) / L"rel data";
    tree.add_game(data);
    tree.add_game(tree.root);
    const RawRun run =
        run_launcher(tree, L"--play " + quote_argument(std::wstring(L"--game=") + kRelativeDisc) + L" --data \"rel data\"");
    EXPECT_EQ(run.code, 0);
    const std::vector<StandInRun> runs = tree.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].exe, utf8(data / L"velko3_game.exe"));
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{utf8(start_folder(tree) / kRelativeDisc), "--window", "--data",
                                                      utf8(data)}));
}

// A RECOMPLAUNCHER_DATA too long to use names no folder: --prepare installs into the root and
// --play starts the root's game, and each says first why the variable is not used. With --data
// the variable is not looked at, and nothing is said of it. (That run has a tree of its own:
// under Wine the output file of a run that started a game may stay held a moment after it.)
TEST(DataVariable, TooLongIsSaidAndNotUsed) {
    EnvSwitch too_long(L"RECOMPLAUNCHER_DATA", L"C:\\" + std::wstring(517, L'\u00e9'));  // 520 units, 1037 bytes
    const std::string refusal =
        "RECOMPLAUNCHER_DATA is not used: its value is 520 UTF-16 units long, and at most 519 fit.\n";
    ProjectTree tree("data_variable");
    tree.add_game(tree.root);
    write_text(tree.root / L"build_version.txt", "v0.1.0-alpha\n");
    RawRun run = run_launcher(tree, L"--prepare");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, refusal + "progress 1 Already built\n");
    run = run_launcher(tree, L"--play");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, refusal);
    std::vector<StandInRun> runs = tree.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].exe, utf8(tree.root / L"velko3_game.exe"));
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"--window"});

    ProjectTree beside("data_variable_beside");
    const fs::path data = beside.scratch.path / L"data";
    beside.add_game(data);
    run = run_launcher(beside, L"--play --data " + quote_argument(data.wstring()));
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    runs = beside.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].exe, utf8(data / L"velko3_game.exe"));
}

}  // namespace
}  // namespace velko3::test
