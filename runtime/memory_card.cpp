/*
 * Keeps a PlayStation memory card as one flat byte image and runs its file system on it. Directory
 * frame k in the image's first block describes data block k, and a file is a chain of blocks
 * joined by the links in those frames. Creating or finding a file yields a zero-based index, one
 * less than its frame and block number, which the read, write and size calls take. Every transfer
 * walks the links in the image afresh. File creation, deletion and writes finish by calling
 * save(), once the image is consistent.
 */
#include "runtime/memory_card.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/byte_order.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kHeaderFrame = 0;
constexpr u32 kHeaderCopyFrame = 63;
constexpr u32 kFirstBrokenSectorFrame = 16;
constexpr u32 kLastBrokenSectorFrame = 35;
constexpr u32 kNoBrokenSector = 0xFFFFFFFF;
constexpr u32 kChecksumOffset = 127;
constexpr u32 kStateOffset = 0;
constexpr u32 kSizeOffset = 4;
constexpr u32 kLinkOffset = 8;
constexpr u32 kNameOffset = 10;
constexpr u32 kFreeNibble = 0xA0;

// Rounds up, so 129 bytes count as two 128-byte frames and 0 bytes as none; the 64-bit sum cannot
// wrap for a length near the u32 limit.
u64 frames_for(u32 bytes) { return (static_cast<u64>(bytes) + kCardFrameSize - 1) / kCardFrameSize; }

// The state is little-endian, so its low byte comes first; any value from 0xA0 to 0xAF there makes
// the block available to create_file.
bool counts_as_free(const u8* frame) { return (frame[0] & 0xF0) == kFreeNibble; }

// Visits the image bytes of a file from position on, in pieces that never cross a block end:
// file offset o lies in block chain[o / 8192] + 1 at o mod 8192. Returns the bytes visited.
template <typename Visit>
u32 for_each_piece(MemoryCard& card, u32 index, u32 position, u32 length, Visit visit) {
    // With chain {2, 5}, position 8000 and length 500, the first piece is 192 bytes at offset 8000
    // of block 3 and the second is 308 bytes at the start of block 6.
    const std::vector<u32> chain = card.block_chain(index);
    const u32 capacity = static_cast<u32>(chain.size()) * kCardBlockSize;
    if (position >= capacity) return 0;
    const u32 n = std::min(capacity - position, length);
    for (u32 done = 0; done < n;) {
        const u32 offset = position + done;
        const u32 in_block = offset % kCardBlockSize;
        const u32 piece = std::min(n - done, kCardBlockSize - in_block);
        const std::size_t block = chain[offset / kCardBlockSize] + 1;
        visit(card.image.data() + block * kCardBlockSize + in_block, done, piece);
        done += piece;
    }
    return n;
}

}  // namespace

// XOR of bytes 0 to 126; the checksum's own byte is left out, so the result is the same before and
// after it is stored.
u8 frame_checksum(const u8* frame) {
    u8 sum = 0;
    for (u32 i = 0; i < kChecksumOffset; ++i) sum ^= frame[i];
    return sum;
}

// Greedy match with a single fallback point: on a mismatch the latest star takes in one more
// character and matching resumes behind it. For "A*C" against "ABCC" the star first covers "B",
// then "BC", and the match succeeds. Earlier stars never need revisiting.
bool wildcard_match(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0, m = 0;
    std::size_t star = std::string::npos;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            m = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++m;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

MemoryCard::MemoryCard() : image(kCardImageSize, 0) { format(); }

void MemoryCard::format() {
    image.assign(kCardImageSize, 0);
    u8* header = frame_data(kHeaderFrame);
    header[0] = 'M';
    header[1] = 'C';
    update_checksum(kHeaderFrame);
    for (u32 k = 1; k <= kCardDataBlocks; ++k) {
        put_u32_le(frame_data(k) + kStateOffset, kCardStateFree);
        put_u16_le(frame_data(k) + kLinkOffset, kCardNoLink);
        update_checksum(k);
    }
    for (u32 f = kFirstBrokenSectorFrame; f <= kLastBrokenSectorFrame; ++f) {
        put_u32_le(frame_data(f), kNoBrokenSector);
        update_checksum(f);
    }
    // Copied last, so that the duplicate carries the finished header with its checksum.
    std::memcpy(frame_data(kHeaderCopyFrame), frame_data(kHeaderFrame), kCardFrameSize);
}

bool is_card_image(const std::vector<u8>& bytes) {
    // The size test comes first and guards the two byte reads against a short or empty vector.
    return bytes.size() == kCardImageSize && bytes[0] == 'M' && bytes[1] == 'C';
}

bool MemoryCard::is_formatted() const { return is_card_image(image); }

void MemoryCard::update_checksum(u32 frame) {
    u8* data = frame_data(frame);
    data[kChecksumOffset] = frame_checksum(data);
}

std::string MemoryCard::stored_name(u32 frame) const {
    const u8* name = frame_data(frame) + kNameOffset;
    // A name that fills the whole field has no terminating zero, so the search is bounded by the
    // field length.
    return std::string(name, std::find(name, name + kCardNameLength, 0));
}

// Only frames marked as a file's first block are compared, so later blocks of a chain and deleted
// files are never found. Returns -1 when nothing matches.
s32 MemoryCard::find_file(const std::string& name) const {
    if (!is_formatted() || name.empty()) return -1;
    for (u32 i = 0; i < kCardDataBlocks; ++i) {
        const u32 frame = i + 1;
        if (read_u32_le(frame_data(frame) + kStateOffset) == kCardStateFirst && stored_name(frame) == name) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

s32 MemoryCard::create_file(const std::string& name, u32 blocks) {
    if (!is_formatted() || name.empty()) return -1;
    const u32 count = blocks == 0 ? 1 : blocks;
    if (count > kCardDataBlocks || find_file(name) >= 0) return -1;
    // All blocks are picked before anything is written, so a card with too little room is left
    // unchanged. They need not be adjacent.
    std::vector<u32> chosen;
    for (u32 i = 0; i < kCardDataBlocks && chosen.size() < count; ++i) {
        if (counts_as_free(frame_data(i + 1))) chosen.push_back(i);
    }
    if (chosen.size() < count) return -1;
    for (std::size_t j = 0; j < chosen.size(); ++j) {
        const u32 frame = chosen[j] + 1;
        u8* data = frame_data(frame);
        std::memset(data, 0, kCardFrameSize);
        const bool first = j == 0;
        const bool last = j + 1 == chosen.size();
        // The first state wins over the last, so a one-block file is marked as first and ends its
        // chain through the link alone.
        put_u32_le(data + kStateOffset, first ? kCardStateFirst : last ? kCardStateLast : kCardStateMiddle);
        if (first) {
            put_u32_le(data + kSizeOffset, count * kCardBlockSize);
            std::memcpy(data + kNameOffset, name.data(), std::min<std::size_t>(name.size(), kCardNameLength));
        }
        // Links hold zero-based indices, not frame numbers: a file in blocks 2 and 4 stores 3 in
        // frame 2.
        put_u16_le(data + kLinkOffset, last ? kCardNoLink : static_cast<u16>(chosen[j + 1]));
        update_checksum(frame);
        std::memset(image.data() + static_cast<std::size_t>(frame) * kCardBlockSize, 0, kCardBlockSize);
    }
    save();
    return static_cast<s32>(chosen.front());
}

bool MemoryCard::delete_file(const std::string& name) {
    const s32 head = find_file(name);
    if (head < 0) return false;
    const std::vector<u32> chain = block_chain(static_cast<u32>(head));
    for (std::size_t j = 0; j < chain.size(); ++j) {
        const u32 frame = chain[j] + 1;
        const u32 state = j == 0 ? kCardStateDeletedFirst : j + 1 == chain.size() ? kCardStateDeletedLast
                                                                                  : kCardStateDeletedMiddle;
        // Only the state and checksum change; the name, size, links and data bytes stay in the
        // image.
        put_u32_le(frame_data(frame) + kStateOffset, state);
        update_checksum(frame);
    }
    save();
    return true;
}

std::vector<CardFileEntry> MemoryCard::list_files(const std::string& pattern) const {
    std::vector<CardFileEntry> entries;
    if (!is_formatted()) return entries;
    for (u32 k = 1; k <= kCardDataBlocks; ++k) {
        if (read_u32_le(frame_data(k) + kStateOffset) != kCardStateFirst) continue;
        std::string name = stored_name(k);
        if (name.empty() || (!pattern.empty() && !wildcard_match(pattern, name))) continue;
        // The entry carries the directory frame number, one more than the index find_file returns
        // for the same file.
        entries.push_back(CardFileEntry{std::move(name), kCardStateFirst, read_u32_le(frame_data(k) + kSizeOffset), k});
    }
    return entries;
}

std::vector<u32> MemoryCard::block_chain(u32 index) const {
    std::vector<u32> chain;
    u32 i = index;
    // A link outside the data blocks ends the chain, and so does one to a block already visited,
    // which keeps a looping directory from hanging the walk: links 0 to 2 and back to 0 give {0,
    // 2}.
    while (i < kCardDataBlocks && std::find(chain.begin(), chain.end(), i) == chain.end()) {
        chain.push_back(i);
        i = read_u16_le(frame_data(i + 1) + kLinkOffset);
    }
    return chain;
}

u32 MemoryCard::file_size(u32 index) const {
    return index < kCardDataBlocks ? read_u32_le(frame_data(index + 1) + kSizeOffset) : 0;
}

u32 MemoryCard::file_room(u32 index, u32 position) const {
    const u64 capacity = static_cast<u64>(block_chain(index).size()) * kCardBlockSize;
    return position >= capacity ? 0 : static_cast<u32>(capacity - position);
}

// Returns fewer bytes than asked when the chain ends first. The limit is the chain's capacity, not
// the size recorded in the directory.
u32 MemoryCard::read_file(u32 index, u32 position, u8* dst, u32 length) {
    if (!dst || length == 0) return 0;
    const u32 n = for_each_piece(*this, index, position, length,
                                 [&](u8* card, u32 done, u32 piece) { std::memcpy(dst + done, card, piece); });
    frames_read += frames_for(n);
    return n;
}

u32 MemoryCard::write_file(u32 index, u32 position, const u8* src, u32 length) {
    if (!src || length == 0) return 0;
    const u32 n = for_each_piece(*this, index, position, length,
                                 [&](u8* card, u32 done, u32 piece) { std::memcpy(card, src + done, piece); });
    // A position at or beyond the chain's end writes nothing, so neither the counter nor save() is
    // touched. Writing never adds blocks to a file.
    if (n == 0) return 0;
    frames_written += frames_for(n);
    save();
    return n;
}

bool MemoryCard::read_frame(u32 frame, u8* dst) {
    if (frame >= kCardFrameCount || !dst) return false;
    std::memcpy(dst, frame_data(frame), kCardFrameSize);
    ++frames_read;
    return true;
}

// Stores the caller's bytes as they are, checksum byte included. Frame numbers span the whole
// card, so this can also replace directory frames.
bool MemoryCard::write_frame(u32 frame, const u8* src) {
    if (frame >= kCardFrameCount || !src) return false;
    std::memcpy(frame_data(frame), src, kCardFrameSize);
    ++frames_written;
    save();
    return true;
}

}  // namespace velko3::runtime
