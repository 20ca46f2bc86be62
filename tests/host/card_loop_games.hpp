#pragma once
// What the tests that run the card_loop guest in the game share (POSIX): starting the game on a
// data folder, and reading the generation its save holds.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/types.hpp"

extern char** environ;

namespace velko3::test {

inline constexpr const char* kLoopFile = "BASLUS-01234LOOP";

// Starts the game with no call limit on the data folder, its standard output and error into
// the files named (created or truncated); -1 when it cannot start.
inline pid_t start_card_loop_game(const std::string& game, const std::string& guest, const std::filesystem::path& data,
                                  const std::string& out, const std::string& err) {
    std::vector<std::string> args = {game, "--boot", "--max-calls", "0", "--data", data.string(), guest};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, game.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The looping guest's block for generation g: g in its first word, then bytes that follow from
// g; a freshly made file (all zero) is generation 0.
inline bool whole_generation(const std::vector<u8>& data, u32& generation) {
    if (data.size() < 8192) return false;
    generation = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<u32>(data[3]) << 24);
    for (u32 i = 4; i < 8192; ++i) {
        const u8 expected = generation == 0 ? 0 : static_cast<u8>(generation * 151u + i * 29u + (i >> 7));
        if (data[i] != expected) return false;
    }
    return true;
}

}  // namespace velko3::test
