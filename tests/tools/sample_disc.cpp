/*
 * Builds the contents of the test disc in memory from constants, so each run gives the same bytes.
 * Small builders make code-like words and filler text, the table builders wrap these in (offset,
 * size) pairs, and sample_wad combines both into one archive. sample_game_disc then gathers the
 * archive, the boot text, the executable and the speech stream into a DiscSpec for the disc
 * writer. The counts in the header describe what sample_wad holds, so the two must change
 * together.
 */
#include "sample_disc.hpp"

#include <cstring>
#include <string>

#include "tests/support/test_files.hpp"

namespace velko3::tools {
namespace {

// Room for 256 pairs of 8 bytes. wad_archive does not check this, and pair 257 would overwrite the
// first entry's data.
constexpr std::size_t kWadHeaderBytes = 2048;
constexpr std::size_t kWadAlign = 2048;
constexpr u32 kUnreachableOffset = 0x7FFFFFF0;

// MIPS instruction words. The low half 0xFFE8 is -24 as a signed 16-bit number, and the jump field
// 0x4000 times 4 gives 0x10000, which is 0x80010000 for code running in that region.
constexpr u32 kAddiuSpMinus24 = 0x27BDFFE8;
constexpr u32 kSwRa = 0xAFBF0014;
constexpr u32 kJal = 0x0C004000;
constexpr u32 kNop = 0x00000000;
constexpr u32 kLwRa = 0x8FBF0014;
constexpr u32 kJrRa = 0x03E00008;
constexpr u32 kAddiuSpPlus24 = 0x27BD0018;

// Overwrites four bytes in place, lowest first; the buffer must already reach offset + 4.
void put_le32(std::vector<u8>& b, std::size_t offset, u32 v) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<u8>(v >> (8 * i));
}

std::vector<u8> text_bytes(std::size_t size) {
    static const char kText[] = "Lanternfall sample data. ";
    std::vector<u8> out(size);
    // The minus one leaves out the terminating zero, so the 25 characters repeat with no zero byte
    // between them.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<u8>(kText[i % (sizeof kText - 1)]);
    return out;
}

// Pads with zero bytes, which read as nops, or cuts the words short. The size need not be a
// multiple of four: 255 ends inside a word.
std::vector<u8> sized_words(const std::vector<u32>& words, std::size_t bytes) {
    std::vector<u8> out = words_to_bytes(words);
    out.resize(bytes, 0);
    return out;
}

}  // namespace

std::vector<u8> nested_table(u32 table_size, const std::vector<std::vector<u8>>& pieces) {
    std::vector<u8> out(table_size, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The offset is the size of out before the piece is appended, so it counts from the
        // table's start. With table_size 24 and pieces of 512 and 300 bytes, the pairs are (24,
        // 512) and (536, 300), and the third stays zero.
        put_le32(out, 8 * i, static_cast<u32>(out.size()));
        put_le32(out, 8 * i + 4, static_cast<u32>(pieces[i].size()));
        out.insert(out.end(), pieces[i].begin(), pieces[i].end());
    }
    return out;
}

std::vector<u8> words_to_bytes(const std::vector<u32>& words) {
    std::vector<u8> out(4 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) put_le32(out, 4 * i, words[i]);
    return out;
}

std::vector<u8> framed_code(std::size_t bytes) {
    return sized_words({kAddiuSpMinus24, kSwRa, kJal, kNop, kLwRa, kJrRa, kAddiuSpPlus24, kJrRa, kNop}, bytes);
}

std::vector<u8> call_heavy_code(std::size_t bytes) {
    return sized_words({kJal, kNop, kJal, kNop, kJal, kNop, kJrRa, kNop, kJrRa, kNop, kJrRa, kNop}, bytes);
}

std::vector<u8> wad_archive(const std::vector<std::vector<u8>>& entries) {
    std::vector<u8> out(kWadHeaderBytes, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put_le32(out, 8 * i, static_cast<u32>(out.size()));
        put_le32(out, 8 * i + 4, static_cast<u32>(entries[i].size()));
        out.insert(out.end(), entries[i].begin(), entries[i].end());
        // Pads to the next 2048-byte boundary after the true size was recorded: 836 bytes at 2048
        // end at 2884, so the next entry starts at 4096. An empty entry takes no space.
        out.resize((out.size() + kWadAlign - 1) / kWadAlign * kWadAlign, 0);
    }
    return out;
}

std::vector<u8> sample_system_cnf() {
    const std::string text = "BOOT = cdrom:\\KVRT_512.08;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    return {text.begin(), text.end()};
}

std::vector<u8> sample_guest_exe() {
    // The call goes to 0x80010020, the ninth word: a return whose delay slot loads 1 into $v0.
    return test::make_psx_exe({0x27BDFFE8, 0xAFBF0014, 0x0C004008, 0x00000000, 0x8FBF0014, 0x27BD0018,
                               0x03E00008, 0x00000000, 0x03E00008, 0x24020001});
}

std::vector<u8> sample_wad() {
    std::vector<u8> wad = wad_archive({
        nested_table(24, {framed_code(512), text_bytes(300)}),    // container, one nested overlay
        framed_code(1024),                                        // an overlay by itself
        text_bytes(3000),                                         // plain data
        {},                                                       // size 0: skipped
        nested_table(16, {framed_code(255), call_heavy_code(400)}), // container; 255 bytes is too small
        nested_table(16, {framed_code(100), {}}),                 // one sized pair only: judged as code
        {},                                                       // offset past the end, below
    });
    // The entry was built empty. Giving it a size of 100 makes the offset, not a zero size, the
    // reason it cannot be read.
    put_le32(wad, 8 * 6, kUnreachableOffset);
    put_le32(wad, 8 * 6 + 4, 100);
    return wad;
}

std::vector<u8> sample_speech() {
    std::vector<u8> out(kSampleSpeechSectors * kForm2DataSize);
    // A counting pattern rather than encoded sound, cut to the low eight bits. The sector index
    // shifts it by one more from each sector to the next.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u8>(i * 7 + i / kForm2DataSize);
    return out;
}

DiscSpec sample_game_disc(std::vector<u8> guest_exe) {
    DiscSpec spec;
    spec.files.push_back({"SYSTEM.CNF", sample_system_cnf()});
    spec.files.push_back({"KVRT_512.08", std::move(guest_exe)});
    spec.files.push_back({"WAD.WAD", sample_wad()});
    DiscFile speech{"SPEECH.STR", sample_speech()};
    speech.xa = true;
    spec.files.push_back(std::move(speech));
    return spec;
}

}  // namespace velko3::tools
