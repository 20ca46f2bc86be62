#pragma once
// The content of the test discs: a guest as KVRT_512.08 beside SYSTEM.CNF, a WAD.WAD built to
// exercise every branch of the overlay scan, and a short XA stream as SPEECH.STR.
#include <vector>

#include "common/types.hpp"
#include "disc_writer.hpp"

namespace velko3::tools {

// What the overlay scan finds in sample_wad().
inline constexpr u32 kSampleWadEntries = 7;
inline constexpr u32 kSampleWadContainers = 2;
inline constexpr u32 kSampleWadCodeEntries = 4;
inline constexpr std::size_t kSampleSpeechSectors = 8;

std::vector<u8> sample_system_cnf();
// A PS-X EXE of a few instructions at 0x80010000.
std::vector<u8> sample_guest_exe();
std::vector<u8> sample_wad();
std::vector<u8> sample_speech();
// SYSTEM.CNF, KVRT_512.08 (the given executable), WAD.WAD, SPEECH.STR (Form 2), in that order.
DiscSpec sample_game_disc(std::vector<u8> guest_exe);

// Pieces of the sample WAD.WAD, also for tests of the table and code tests.
std::vector<u8> wad_archive(const std::vector<std::vector<u8>>& entries);
// A nested table of (offset, size) pairs followed by the pieces; `table_size` is the first
// offset and must hold a pair for each piece.
std::vector<u8> nested_table(u32 table_size, const std::vector<std::vector<u8>>& pieces);
std::vector<u8> words_to_bytes(const std::vector<u32>& words);
// A function with a stack frame: two returns and one addiu $sp, $sp, -24.
std::vector<u8> framed_code(std::size_t bytes);
// Three returns and three calls, no frame set-up.
std::vector<u8> call_heavy_code(std::size_t bytes);

}  // namespace velko3::tools
