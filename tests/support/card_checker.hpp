#pragma once
// A reader of memory-card images written for the tests from the card format alone, sharing
// nothing with the card code it checks: 131,072 bytes in 1,024 frames of 128; frame 0 the
// header ("MC"), frames 1 to 15 the directory (state word, size word, 16-bit next link, 20-byte
// name), frames 16 to 35 the broken-sector list, frame 63 a copy of frame 0, blocks 1 to 15 of
// 8,192 bytes the file data; byte 127 of every header, directory and list frame is the XOR of
// bytes 0 to 126. Every problem found is listed; a valid image has none.
#include <cstdio>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3::test {

struct CheckedCardFile {
    std::string name;
    u32 size = 0;
    std::vector<u32> blocks;  // block numbers 1 to 15, in chain order
    std::vector<u8> data;     // all bytes of the blocks, in chain order
};

struct CardCheck {
    std::vector<std::string> problems;
    std::vector<CheckedCardFile> files;  // in directory order
    u32 free_blocks = 0;                 // never used or deleted
    bool valid() const { return problems.empty(); }
    const CheckedCardFile* find(const std::string& name) const {
        for (const CheckedCardFile& f : files)
            if (f.name == name) return &f;
        return nullptr;
    }
};

namespace card_format {
inline constexpr std::size_t kImage = 131072, kFrame = 128, kBlock = 8192;
inline u32 le32(const std::vector<u8>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<u32>(b[at + 3]) << 24);
}
inline u32 le16(const std::vector<u8>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
inline std::string frame_text(std::size_t frame) { return "frame " + std::to_string(frame); }
}  // namespace card_format

inline CardCheck check_card_image(const std::vector<u8>& b) {
    using namespace card_format;
    CardCheck out;
    auto problem = [&](const std::string& text) { out.problems.push_back(text); };
    if (b.size() != kImage) {
        problem("image is " + std::to_string(b.size()) + " bytes, not 131072");
        return out;
    }
    if (b[0] != 'M' || b[1] != 'C') problem("header does not begin MC");
    for (std::size_t f = 0; f < 36; ++f) {
        u8 x = 0;
        for (std::size_t i = 0; i < 127; ++i) x ^= b[f * kFrame + i];
        if (x != b[f * kFrame + 127]) problem(frame_text(f) + ": checksum");
    }
    for (std::size_t i = 0; i < kFrame; ++i)
        if (b[63 * kFrame + i] != b[i]) problem("frame 63 is no copy of frame 0");
    for (std::size_t f = 16; f < 36; ++f)
        if (le32(b, f * kFrame) != 0xFFFFFFFF) problem(frame_text(f) + ": a broken sector is listed");
    for (std::size_t i = 36 * kFrame; i < 63 * kFrame; ++i)
        if (b[i] != 0) {
            problem(frame_text(i / kFrame) + ": not zero");
            break;
        }

    // Directory: every block in use belongs to exactly one chain that begins at a 0x51 frame.
    std::vector<int> owner(16, -1);
    for (std::size_t k = 1; k <= 15; ++k) {
        const u32 state = le32(b, k * kFrame);
        const bool known = state == 0xA0 || state == 0x51 || state == 0x52 || state == 0x53 ||
                           (state >= 0xA1 && state <= 0xA3);
        if (!known) problem(frame_text(k) + ": unknown state");
        if ((state & 0xF0) == 0xA0) ++out.free_blocks;
        if (state != 0x51) continue;
        CheckedCardFile file;
        const char* name = reinterpret_cast<const char*>(&b[k * kFrame + 10]);
        std::size_t length = 0;
        while (length < 20 && name[length] != 0) ++length;
        file.name.assign(name, length);
        file.size = le32(b, k * kFrame + 4);
        std::size_t block = k;
        for (;;) {
            if (owner[block] != -1) {
                problem(file.name + ": block " + std::to_string(block) + " is in two chains or a loop");
                break;
            }
            owner[block] = static_cast<int>(k);
            file.blocks.push_back(static_cast<u32>(block));
            const u32 link = le16(b, block * kFrame + 8);
            if (link == 0xFFFF) break;
            if (link > 14) {
                problem(file.name + ": link out of the card");
                break;
            }
            block = link + 1;
            const u32 next_state = le32(b, block * kFrame);
            if (next_state != 0x52 && next_state != 0x53) problem(file.name + ": a chain runs into a block not its own");
        }
        for (std::size_t j = 1; j < file.blocks.size(); ++j) {
            const u32 expected = j + 1 == file.blocks.size() ? 0x53 : 0x52;
            if (le32(b, file.blocks[j] * kFrame) != expected) problem(file.name + ": wrong state inside its chain");
        }
        if (file.size != file.blocks.size() * kBlock) problem(file.name + ": size is not its blocks");
        for (u32 blk : file.blocks) file.data.insert(file.data.end(), b.begin() + blk * kBlock, b.begin() + (blk + 1) * kBlock);
        out.files.push_back(std::move(file));
    }
    for (std::size_t k = 1; k <= 15; ++k) {
        const u32 state = le32(b, k * kFrame);
        if ((state == 0x52 || state == 0x53) && owner[k] == -1) problem(frame_text(k) + ": a block no file owns");
    }
    return out;
}

// FNV-1a, 32 bits: the digest the card guests print for what they wrote and read.
inline u32 fnv1a32(const u8* data, std::size_t size) {
    u32 h = 0x811C9DC5u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x01000193u;
    return h;
}

}  // namespace velko3::test
