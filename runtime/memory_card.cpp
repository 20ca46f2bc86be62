#include "runtime/memory_card.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/file_keeping.hpp"
#include "common/log.hpp"

namespace velko3::runtime {
namespace {

namespace fs = std::filesystem;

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
constexpr const char* kLockSuffix = ".lock";

void put_u16_le(u8* bytes, u16 value) {
    bytes[0] = static_cast<u8>(value);
    bytes[1] = static_cast<u8>(value >> 8);
}

void put_u32_le(u8* bytes, u32 value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<u8>(value >> (8 * i));
}

u64 frames_for(u32 bytes) { return (static_cast<u64>(bytes) + kCardFrameSize - 1) / kCardFrameSize; }

bool counts_as_free(const u8* frame) { return (frame[0] & 0xF0) == kFreeNibble; }

// Reads the card from a file: all 131,072 bytes must be there and begin "MC".
bool read_image(const fs::path& file, std::vector<u8>& image) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::vector<u8> bytes(kCardImageSize);
    in.read(reinterpret_cast<char*>(bytes.data()), kCardImageSize);
    if (in.gcount() != static_cast<std::streamsize>(kCardImageSize) || bytes[0] != 'M' || bytes[1] != 'C') return false;
    image = std::move(bytes);
    return true;
}

// Visits the image bytes of a file from position on, in pieces that never cross a block end:
// file offset o lies in block chain[o / 8192] + 1 at o mod 8192. Returns the bytes visited.
template <typename Visit>
u32 for_each_piece(MemoryCard& card, u32 index, u32 position, u32 length, Visit visit) {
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

u8 frame_checksum(const u8* frame) {
    u8 sum = 0;
    for (u32 i = 0; i < kChecksumOffset; ++i) sum ^= frame[i];
    return sum;
}

u16 read_u16_le(const u8* bytes) { return static_cast<u16>(bytes[0] | (bytes[1] << 8)); }

u32 read_u32_le(const u8* bytes) {
    return static_cast<u32>(bytes[0]) | (static_cast<u32>(bytes[1]) << 8) | (static_cast<u32>(bytes[2]) << 16) |
           (static_cast<u32>(bytes[3]) << 24);
}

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
    std::memcpy(frame_data(kHeaderCopyFrame), frame_data(kHeaderFrame), kCardFrameSize);
}

bool MemoryCard::is_formatted() const { return image.size() == kCardImageSize && image[0] == 'M' && image[1] == 'C'; }

bool MemoryCard::load(const fs::path& file, std::string* error) {
    path = file;
    lock.release();
    unsaved_reason.clear();
    save_failure_said = false;
    const auto refuse = [&](const std::string& why) {
        lock.release();
        if (error) *error = why;
        return false;
    };
    fs::path target;
    std::string link_error;
    if (!follow_links(file, target, link_error)) return refuse(link_error);
    // What is at the path decides before anything is opened: a FIFO would block the open.
    std::error_code ec;
    const fs::file_status entry = fs::status(target, ec);
    const bool missing = entry.type() == fs::file_type::not_found;
    if (!missing && ec) return refuse(ec.message());
    if (fs::is_directory(entry)) return refuse("a folder is in the way");
    if (!missing && !fs::is_regular_file(entry)) return refuse("not a regular file");

    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // a failure shows below
    std::string lock_error;
    switch (lock.take(with_suffix(target, kLockSuffix), &lock_error)) {
    case FileLock::Take::held: break;
    case FileLock::Take::in_use: return refuse("in use by another game");
    case FileLock::Take::failed:
        // Without the lock no save may go to the file; a card that is there is still played.
        if (missing || !read_image(target, image)) return refuse("cannot lock it: " + lock_error);
        warn("Memory Card cannot be locked, saves stay in memory: " + file.string() + " (" + lock_error + ")");
        save_failure_said = true;
        return true;
    }
    remove_left_temporaries(target);

    std::string why;
    if (missing) {
        format();
        return write_to_file(why) || refuse(why);
    }
    const bool valid = read_image(target, image);
    if (is_read_only(target)) {
        if (!valid) format();  // the file stays as the player left it
        warn("Memory Card is read-only, saves stay in memory: " + file.string());
        save_failure_said = true;
        return true;
    }
    if (valid) return true;
    format();
    fs::path kept_as;
    if (!move_aside(target, kept_as)) return refuse("no card image, and it cannot be moved aside");
    log::out("Memory Card: %s is no card image; kept it as %s and started a fresh card\n", file.string().c_str(),
             kept_as.string().c_str());
    return write_to_file(why) || refuse(why);
}

bool MemoryCard::save() {
    if (path.empty()) return false;
    std::string why;
    if (write_to_file(why)) {
        unsaved_reason.clear();
        save_failure_said = false;
        return true;
    }
    unsaved_reason = why;
    if (!save_failure_said) {
        warn("Failed to save Memory Card: " + path.string() + " (" + why + ")");
        save_failure_said = true;
    }
    return false;
}

bool MemoryCard::write_to_file(std::string& why) {
    if (!lock.held()) {
        why = "the card is not locked";
        return false;
    }
    fs::path target;
    if (!follow_links(path, target, why)) return false;
    if (is_read_only(target)) {
        why = "the card file is read-only";
        return false;
    }
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // a failure shows below
    return replace_file_contents(target, image.data(), image.size(), why);
}

void MemoryCard::warn(const std::string& text) {
    log::err("[WARN] %s\n", text.c_str());
    last_warning = text;
    ++warning_count;
}

void MemoryCard::update_checksum(u32 frame) {
    u8* data = frame_data(frame);
    data[kChecksumOffset] = frame_checksum(data);
}

std::string MemoryCard::stored_name(u32 frame) const {
    const u8* name = frame_data(frame) + kNameOffset;
    return std::string(name, std::find(name, name + kCardNameLength, 0));
}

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
        put_u32_le(data + kStateOffset, first ? kCardStateFirst : last ? kCardStateLast : kCardStateMiddle);
        if (first) {
            put_u32_le(data + kSizeOffset, count * kCardBlockSize);
            std::memcpy(data + kNameOffset, name.data(), std::min<std::size_t>(name.size(), kCardNameLength));
        }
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
        entries.push_back(CardFileEntry{std::move(name), kCardStateFirst, read_u32_le(frame_data(k) + kSizeOffset), k});
    }
    return entries;
}

std::vector<u32> MemoryCard::block_chain(u32 index) const {
    std::vector<u32> chain;
    u32 i = index;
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

bool MemoryCard::write_frame(u32 frame, const u8* src) {
    if (frame >= kCardFrameCount || !src) return false;
    std::memcpy(frame_data(frame), src, kCardFrameSize);
    ++frames_written;
    save();
    return true;
}

}  // namespace velko3::runtime
