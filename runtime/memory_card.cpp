#include "runtime/memory_card.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/input_file.hpp"
#include "common/log.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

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
constexpr unsigned kMaxBadCopies = 1000;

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

// ---- writing a file so that a crash leaves the old or the new one ----

std::FILE* open_for_writing(const fs::path& file) {
#if defined(_WIN32)
    return _wfopen(file.c_str(), L"wb");
#else
    return std::fopen(file.c_str(), "wb");
#endif
}

bool flush_to_disk(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
#if defined(_WIN32)
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

// Moves from over to in one step; an existing to is replaced.
bool replace_file(const fs::path& from, const fs::path& to) {
#if defined(_WIN32)
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Writes, flushes and closes an open file.
bool write_and_close(std::FILE* f, const std::vector<u8>& bytes) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool flushed = written && flush_to_disk(f);
    const bool closed = std::fclose(f) == 0;
    return written && flushed && closed;
}

fs::path sibling_with_suffix(const fs::path& file, const std::string& suffix) {
    fs::path result = file;
    result += suffix;
    return result;
}

// Where the card's file really is: a symbolic link at the end of the path (a link to a link
// too) is followed to the file it names, which need not exist yet, so a save replaces that
// file and the link stays. False for a loop of links.
#if defined(_WIN32)
// The path the system gives an open file or folder, "\\?\" taken off; empty when it cannot be
// opened.
fs::path final_path(const fs::path& entry) {
    const HANDLE handle = CreateFileW(entry.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length >= name.size()) {
        name.resize(length);
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    CloseHandle(handle);
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);  // a share
    if (name.rfind(L"\\\\?\\", 0) == 0) return name.substr(4);
    return name;
}

bool same_name(const fs::path& a, const fs::path& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The system resolves the links of a file that exists. Its final path is taken only when the
// file is not where the path names it (a link), so other paths are shown as the user gave them;
// a missing file is taken as named.
bool resolve_links(const fs::path& file, fs::path& target) {
    target = file;
    const fs::path resolved = final_path(file);
    if (resolved.empty()) return true;
    const fs::path folder = final_path(file.has_parent_path() ? file.parent_path() : fs::path(L"."));
    if (!folder.empty() && same_name(resolved.parent_path(), folder) && same_name(resolved.filename(), file.filename()))
        return true;
    target = resolved;
    return true;
}
#else
constexpr int kMaxLinkHops = 40;  // the system's own bound on links in one path

bool resolve_links(const fs::path& file, fs::path& target) {
    target = file;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::symlink) return true;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) return false;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return false;
}
#endif

// Keeps what the user had at the card's path under the first free name "<path>.bad<N>".
bool move_aside(const fs::path& file, fs::path& kept_as) {
    for (unsigned n = 1; n <= kMaxBadCopies; ++n) {
        const fs::path candidate = sibling_with_suffix(file, ".bad" + std::to_string(n));
        std::error_code ec;
        if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found) continue;
        fs::rename(file, candidate, ec);
        if (ec) return false;
        kept_as = candidate;
        return true;
    }
    return false;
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

bool MemoryCard::load(const fs::path& file, std::string* refusal) {
    path = file;
    fs::path target;
    if (!resolve_links(file, target)) return false;
    if (is_special_file(target)) {
        if (refusal) *refusal = not_regular_message("Memory card", file);
        return false;
    }
    std::error_code ec;
    const fs::file_status entry = fs::status(target, ec);
    if (entry.type() == fs::file_type::not_found) {
        format();
        return save();
    }
    if (ec) return false;
    const bool regular = fs::is_regular_file(entry);
    if (regular && read_image(target, image)) return true;
    format();
    // Only a regular file is kept aside; a folder in the way makes the save fail.
    if (regular) {
        fs::path kept_as;
        if (!move_aside(target, kept_as)) {
            log::out("Memory Card: %s is no card image and could not be moved aside; it is left alone\n",
                        file.string().c_str());
            return false;
        }
        log::out("Memory Card: %s is no card image; kept it as %s and started a fresh card\n",
                    file.string().c_str(), kept_as.string().c_str());
    }
    return save();
}

bool MemoryCard::save() {
    if (path.empty()) return false;
    fs::path target;
    if (!resolve_links(path, target)) return false;
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // a failure shows below
    const fs::path temporary = sibling_with_suffix(target, ".tmp");
    std::FILE* f = open_for_writing(temporary);
    if (!f) return false;
    if (write_and_close(f, image) && replace_file(temporary, target)) return true;
    fs::remove(temporary, ec);  // ours: it was opened above
    return false;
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
