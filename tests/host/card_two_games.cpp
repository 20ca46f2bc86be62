// card_two_games <game program> <card_loop guest exe> <rounds> <round ms>
// Two games on one data folder, and so on one card, round after round: both start at a round's
// start; at random moments one of them is killed with SIGKILL and started again at once; a game
// that ends by itself (the one that found the card held) is started again soon after; at the
// round's end both are killed. All the while a sampler reads the card file as often as it can.
// Every sample must be a whole card by the tests' own card reader (131,072 bytes beginning "MC")
// whose looping save is one whole generation, never older than the sample before. Every game
// either holds the card (its "(ready)" line) or says in one warning line that another game
// holds it and plays on without it. The games that held the card follow one another with no
// save lost: each starts from the generation that the one before last said it saved (or the
// next, when it was killed between saving and saying so). The seed is printed;
// VELKO3_CRASH_SEED repeats it.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/card_loop_games.hpp"
#include "tests/support/card_checker.hpp"
#include "tests/support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velko3::test::kLoopFile;

constexpr std::size_t kCardBytes = 131072;
constexpr int kMinKillGapMs = 50, kMaxKillGapMs = 400;
constexpr int kMinRestartMs = 10, kMaxRestartMs = 50;
constexpr int kMaxStaggerMs = 30;
constexpr std::size_t kFailuresShown = 8;

// ---- the sampler ----

struct Samples {
    u64 taken = 0;
    u64 failed = 0;
    u32 newest = 0;  // the newest generation a sample held
    std::vector<std::string> failures;
};

void note(Samples& s, const std::string& what) {
    ++s.failed;
    if (s.failures.size() < kFailuresShown) s.failures.push_back("sample " + std::to_string(s.taken) + ": " + what);
}

// What one read of the card file finds wrong; empty when it is a whole card.
std::string check_sample(const std::vector<u8>& bytes, bool& loop_seen, u32& newest) {
    if (bytes.size() != kCardBytes) return "a card file of " + std::to_string(bytes.size()) + " bytes";
    if (bytes[0] != 'M' || bytes[1] != 'C') return "the card file does not begin \"MC\"";
    const auto check = velko3::test::check_card_image(bytes);
    if (!check.valid()) return "not a valid card: " + check.problems.front();
    const auto* file = check.find(kLoopFile);
    if (!file) return loop_seen ? "the looping save is gone" : "";
    u32 generation = 0;
    if (!velko3::test::whole_generation(file->data, generation)) return "the looping save is torn";
    if (generation < newest) {
        return "generation " + std::to_string(generation) + " after " + std::to_string(newest) + " was seen";
    }
    loop_seen = true;
    newest = generation;
    return "";
}

void sample_card(const fs::path& card, const std::atomic<bool>& stop, Samples& s) {
    bool card_seen = false, loop_seen = false;
    while (!stop.load()) {
        std::ifstream in(card, std::ios::binary);
        if (in) {
            const std::vector<u8> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            card_seen = true;
            ++s.taken;
            const std::string problem = check_sample(bytes, loop_seen, s.newest);
            if (!problem.empty()) note(s, problem);
        } else if (card_seen) {
            ++s.taken;
            note(s, "the card file is missing");
        }
        std::this_thread::sleep_for(100us);
    }
}

// ---- the games ----

struct Run {
    int number = 0;
    pid_t pid = -1;
    std::string out, err;
    bool killed = false;
    int status = 0;
};

struct Slot {
    std::optional<Run> running;
    Clock::time_point restart_at{};
};

std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::optional<u32> hex_after(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0 || line.size() != prefix.size() + 8) return std::nullopt;
    return static_cast<u32>(std::stoul(line.substr(prefix.size()), nullptr, 16));
}

// A game that held the card: the generation it started from and the last it said it saved.
struct Holder {
    int run = 0;
    u32 from = 0;
    u32 last = 0;
};

struct Verdict {
    std::vector<Holder> holders;
    int told_in_use = 0;
    int killed = 0;
    std::vector<std::string> failures;
    void fail(const Run& run, const std::string& why) {
        failures.push_back("run " + std::to_string(run.number) + ": " + why);
    }
};

void judge(const Run& run, const fs::path& card, Verdict& v) {
    const std::string ready = "Memory Card Slot 1: " + card.string() + " (ready)";
    const std::string in_use = "[WARN] Failed to open/create Memory Card: " + card.string() + " (in use by another game)";
    const std::string from_prefix = "[PSX tty] card: looping from ", saved_prefix = "[PSX tty] card: saved ";
    bool held = false;
    std::optional<u32> from, last;
    for (const std::string& line : lines_of(run.out)) {
        held = held || line == ready;
        if (const auto g = hex_after(line, from_prefix)) from = g;
        if (const auto g = hex_after(line, saved_prefix)) {
            if (*g != (last ? *last : from.value_or(0)) + 1) v.fail(run, "saved " + std::to_string(*g) + " out of turn");
            last = g;
        }
    }
    int warnings = 0;
    for (const std::string& line : lines_of(run.err)) {
        if (line == in_use) {
            ++warnings;
        } else {
            v.fail(run, "standard error: " + line);
        }
    }
    if (run.killed) ++v.killed;
    if (warnings > 1) v.fail(run, "the card-in-use warning more than once");
    if (warnings == 1) ++v.told_in_use;
    if (held && warnings != 0) v.fail(run, "held the card and was told it is in use");
    if (!held && from) v.fail(run, "played the card without holding it");
    if (!run.killed && (held || warnings == 0 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)) {
        v.fail(run, "ended by itself (status " + std::to_string(run.status) + ") other than as a game without a card");
    }
    if (held && from) v.holders.push_back({run.number, *from, last.value_or(*from)});
}

// The holders one after another, by the generations they played: none may start behind the
// last save of the one before, nor more than one save past it.
void judge_succession(Verdict& v, u32 final_generation) {
    std::sort(v.holders.begin(), v.holders.end(),
              [](const Holder& a, const Holder& b) { return a.from != b.from ? a.from < b.from : a.last < b.last; });
    u32 said = 0;
    for (const Holder& h : v.holders) {
        if (h.from < said || h.from > said + 1) {
            v.failures.push_back("run " + std::to_string(h.run) + " started from generation " + std::to_string(h.from) +
                                 " after generation " + std::to_string(said) + " was said saved");
        }
        said = h.last;
    }
    if (final_generation < said || final_generation > said + 1) {
        v.failures.push_back("the card ends with generation " + std::to_string(final_generation) + " after " +
                             std::to_string(said) + " was said saved");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: card_two_games <game> <card_loop.exe> <rounds> <round ms>\n");
        return 2;
    }
    const std::string game = argv[1], guest = argv[2];
    const int rounds = std::atoi(argv[3]);
    const auto round_length = std::chrono::milliseconds(std::atoi(argv[4]));
    const char* seed_text = std::getenv("VELKO3_CRASH_SEED");
    const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const auto between = [&](int low_ms, int high_ms) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low_ms, high_ms)(rng));
    };

    velko3::test::ScratchDir dir("card_two_games");
    const fs::path data = dir / "data";
    const fs::path card = data / "saves" / "velko3_slot1.mcr";
    fs::create_directories(dir / "runs");

    std::atomic<bool> stop{false};
    Samples samples;
    std::thread sampler(sample_card, card, std::cref(stop), std::ref(samples));

    std::vector<Run> runs;
    int started = 0;
    bool start_failed = false;
    const auto start = [&](Slot& slot) {
        Run run;
        run.number = ++started;
        const std::string stem = (dir / "runs" / ("run" + std::to_string(run.number))).string();
        run.out = stem + ".out";
        run.err = stem + ".err";
        run.pid = velko3::test::start_card_loop_game(game, guest, data, run.out, run.err);
        if (run.pid < 0) start_failed = true;
        else slot.running = run;
    };
    const auto finish = [&](Slot& slot, bool kill_it) {
        Run& run = *slot.running;
        if (kill_it) {
            kill(run.pid, SIGKILL);
            run.killed = true;
        }
        waitpid(run.pid, &run.status, 0);
        // A game killed just as it ended by itself did not die of the kill.
        run.killed = run.killed && WIFSIGNALED(run.status);
        runs.push_back(run);
        slot.running.reset();
    };

    for (int round = 1; round <= rounds && !start_failed; ++round) {
        Slot slots[2];
        start(slots[0]);
        std::this_thread::sleep_for(between(0, kMaxStaggerMs));
        start(slots[1]);
        const auto end = Clock::now() + round_length;
        auto next_kill = Clock::now() + between(kMinKillGapMs, kMaxKillGapMs);
        while (Clock::now() < end && !start_failed) {
            for (Slot& slot : slots) {
                if (slot.running && waitpid(slot.running->pid, &slot.running->status, WNOHANG) == slot.running->pid) {
                    runs.push_back(*slot.running);
                    slot.running.reset();
                    slot.restart_at = Clock::now() + between(kMinRestartMs, kMaxRestartMs);
                }
                if (!slot.running && Clock::now() >= slot.restart_at) start(slot);
            }
            if (Clock::now() >= next_kill) {
                Slot& victim = slots[std::uniform_int_distribution<int>(0, 1)(rng)];
                if (victim.running) {
                    finish(victim, true);
                    start(victim);
                }
                next_kill = Clock::now() + between(kMinKillGapMs, kMaxKillGapMs);
            }
            std::this_thread::sleep_for(1ms);
        }
        for (Slot& slot : slots) {
            if (slot.running) finish(slot, true);
        }
    }
    stop = true;
    sampler.join();
    if (start_failed) {
        std::printf("FAIL: a game did not start\n");
        return 1;
    }

    Verdict verdict;
    for (const Run& run : runs) judge(run, card, verdict);
    const auto end_check = velko3::test::check_card_image(velko3::test::read_file(card));
    u32 final_generation = 0;
    const auto* loop = end_check.find(kLoopFile);
    if (!end_check.valid() || !loop || !velko3::test::whole_generation(loop->data, final_generation)) {
        verdict.failures.push_back("the card left at the end holds no whole save");
    }
    judge_succession(verdict, final_generation);
    if (verdict.holders.size() < 2 || verdict.told_in_use == 0) {
        verdict.failures.push_back("the card never passed from one game to another, or no game found it held");
    }
    // Only the card, its lock file, the temporary of the last kill during a save and the copies
    // kept of saves that a kill left whole in their temporary, each a whole card, may be left.
    int temporaries = 0;
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(card.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("velko3_slot1.mcr.tmp-", 0) == 0) {
            ++temporaries;
        } else if (name.rfind("velko3_slot1.unsaved", 0) == 0) {
            ++copies;
            const auto copy = velko3::test::check_card_image(velko3::test::read_file(entry.path()));
            const auto* saved = copy.find(kLoopFile);
            u32 generation = 0;
            if (!copy.valid() || !saved || !velko3::test::whole_generation(saved->data, generation))
                verdict.failures.push_back("a kept copy holds no whole save: " + name);
        } else if (name != "velko3_slot1.mcr" && name != "velko3_slot1.mcr.lock") {
            verdict.failures.push_back("left in the saves folder: " + name);
        }
    }
    if (temporaries > 1) verdict.failures.push_back(std::to_string(temporaries) + " temporary files are left");

    std::printf("rounds: %d of %lld ms; games started: %d (held the card: %zu, told it is in use: %d, killed: %d)\n",
                rounds, static_cast<long long>(round_length.count()), started, verdict.holders.size(),
                verdict.told_in_use, verdict.killed);
    std::printf("card samples: %llu, failed: %llu; generations saved: %u; kept copies of saves a kill left: %d\n",
                static_cast<unsigned long long>(samples.taken), static_cast<unsigned long long>(samples.failed),
                final_generation, copies);
    for (const std::string& f : samples.failures) std::printf("FAIL: %s\n", f.c_str());
    for (std::size_t i = 0; i < verdict.failures.size() && i < kFailuresShown; ++i) {
        std::printf("FAIL: %s\n", verdict.failures[i].c_str());
    }
    if (verdict.failures.size() > kFailuresShown) std::printf("... %zu failures in all\n", verdict.failures.size());
    return samples.failed == 0 && verdict.failures.empty() ? 0 : 1;
}
