// card_crash <game program> <card_loop guest exe> <kills>
// Kills the game with SIGKILL at random moments while its guest writes its save in a loop, as
// often as asked, on one data folder. Each kill comes a random 0 to 40 ms after the run's first
// save, inside its loop of saves (a generation is two saves of a few ms each). After every kill
// the card file must be valid by the tests' own card reader and hold one whole generation of
// the save, never older than the one before. The seed is printed; VELKO3_CRASH_SEED repeats it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "tests/host/card_loop_games.hpp"
#include "tests/support/card_checker.hpp"
#include "tests/support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velko3::test::kLoopFile;

constexpr int kMaxKillDelayMs = 40;
constexpr auto kStartTimeout = 30s;

// Every save puts a new file in place: its inode and time tell one save from the next.
struct Stamp {
    bool exists = false;
    ino_t inode = 0;
    long long mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {true, st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

int fail(int run, const std::string& why) {
    std::printf("FAIL: run %d: %s\n", run, why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: card_crash <game> <card_loop.exe> <kills>\n");
        return 2;
    }
    const std::string game = argv[1], guest = argv[2];
    const int kills = std::atoi(argv[3]);
    const char* seed_text = std::getenv("VELKO3_CRASH_SEED");
    const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_ms(0, kMaxKillDelayMs);

    velko3::test::ScratchDir dir("card_crash");
    const fs::path data = dir / "data";
    const fs::path card = data / "saves" / "velko3_slot1.mcr";
    u32 previous = 0;
    bool seen = false;  // the guest has made its file
    for (int run = 1; run <= kills; ++run) {
        const Stamp before = stamp_of(card);
        const pid_t pid = velko3::test::start_card_loop_game(game, guest, data, "/dev/null", "/dev/null");
        if (pid < 0) return fail(run, "the game does not start");
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (stamp_of(card) == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (stamp_of(card) == before) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return fail(run, "no save within the start time-out");
        }
        const int delay = delay_ms(rng);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status)) return fail(run, "the game ended by itself");

        const auto check = velko3::test::check_card_image(velko3::test::read_file(card));
        const auto* file = check.find(kLoopFile);
        const std::string when = " (killed " + std::to_string(delay) + " ms after its first save)";
        if (!check.valid()) return fail(run, "the card is not valid" + when + ": " + check.problems.front());
        if (!file && !seen) continue;  // the fresh card was saved before the guest made its file
        u32 generation = 0;
        if (!file || !velko3::test::whole_generation(file->data, generation)) return fail(run, "the save is torn or gone" + when);
        if (generation < previous) {
            return fail(run, "generation " + std::to_string(generation) + " is older than " + std::to_string(previous));
        }
        seen = true;
        previous = generation;
    }
    // A kill during a save leaves its temporary file; the next start removes it, so only the
    // last kill's can be left.
    int temporaries = 0;
    for (const auto& entry : fs::directory_iterator(card.parent_path())) {
        if (entry.path().string().find(".bad") != std::string::npos) {
            return fail(kills, "a run found no card at the card path and moved it aside");
        }
        if (entry.path().filename().string().rfind("velko3_slot1.mcr.tmp", 0) == 0) ++temporaries;
    }
    if (temporaries > 1) return fail(kills, std::to_string(temporaries) + " temporary files are left");
    std::printf("kills: %d; generations saved in all: %u\n", kills, previous);
    return seen && previous > 0 ? 0 : fail(kills, "nothing was saved");
}
