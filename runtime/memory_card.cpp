#include "runtime/memory_card.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "common/log.hpp"
#include "common/new_file.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
constexpr const char* kLockSuffix = ".lock";
// Temporaries are "<card>.tmp-<process>-<n>"; earlier versions used "<card>.tmp" alone.
constexpr const char* kTemporarySuffix = ".tmp";
constexpr unsigned kTemporaryAttempts = 100;
constexpr const char* kLinkLoop = "a loop of symbolic links";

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

// ---- the system's words for a failure ----

std::string errno_text(int code) { return std::generic_category().message(code); }

#if defined(_WIN32)
std::string win32_error_text(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length != 0 && text ? std::string(text, length) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == '.' ||
                               result.back() == ' '))
        result.pop_back();
    return result;
}
#endif

// ---- writing a file so that a crash leaves the old or the new one ----

unsigned long process_id() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

fs::path sibling_with_suffix(const fs::path& file, const std::string& suffix) {
    fs::path result = file;
    result += suffix;
    return result;
}

// "<card>.tmp-<process>-<n>": no two saves of one process, nor two processes, share a name.
fs::path temporary_name(const fs::path& card) {
    static u64 count = 0;
    return sibling_with_suffix(card, std::string(kTemporarySuffix) + "-" + std::to_string(process_id()) + "-" +
                                         std::to_string(++count));
}

// A new temporary file beside the card, which this save alone writes.
std::FILE* create_temporary(const fs::path& card, fs::path& temporary, std::string& why) {
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary = temporary_name(card);
        int code = 0;
        if (std::FILE* f = create_new_file(temporary, code)) return f;
        why = errno_text(code);
        if (code != EEXIST) return nullptr;
    }
    return nullptr;
}

// The new card file keeps the permissions the player gave the old one.
void keep_permissions(std::FILE* f, const fs::path& card) {
#if defined(_WIN32)
    (void)f;
    (void)card;
#else
    struct stat st {};
    if (::stat(card.c_str(), &st) == 0) (void)fchmod(fileno(f), st.st_mode & 07777);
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
bool replace_file(const fs::path& from, const fs::path& to, std::string& why) {
#if defined(_WIN32)
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    why = win32_error_text(GetLastError());
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    why = errno_text(errno);
#endif
    return false;
}

// Writes, flushes and closes an open file.
bool write_and_close(std::FILE* f, const std::vector<u8>& bytes, std::string& why) {
    errno = 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && flush_to_disk(f);
    if (!ok) why = errno != 0 ? errno_text(errno) : "the file could not be written";
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        why = errno_text(errno);
    }
    return ok;
}

// A card file the player marked read-only: no write permission bit (root could write it all
// the same, so the bits are looked at), no write access for this user, or the read-only
// attribute on Windows.
bool is_read_only(const fs::path& file) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0;
#endif
}

// A temporary file of this card's saves, by its name.
bool is_card_temporary(const fs::path& name, const fs::path& card_name) {
    const fs::path::string_type stem = sibling_with_suffix(card_name, kTemporarySuffix).native();
    const fs::path::string_type& text = name.native();
    if (text.compare(0, stem.size(), stem) != 0) return false;
    if (text.size() == stem.size()) return true;
    if (text[stem.size()] != '-' || text.size() == stem.size() + 1) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 1, text.end(),
                       [](auto c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// Removes the temporary files that games killed while saving left beside the card. Called with
// the card held, so that no live game is writing one of them.
void remove_left_temporaries(const fs::path& card) {
    const fs::path folder = card.has_parent_path() ? card.parent_path() : fs::path(".");
    const fs::path card_name = card.filename();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_card_temporary(it->path().filename(), card_name)) continue;
        std::error_code entry_ec;
        if (it->symlink_status(entry_ec).type() == fs::file_type::regular) fs::remove(it->path(), entry_ec);
    }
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

CardFileLock::CardFileLock(CardFileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

CardFileLock& CardFileLock::operator=(CardFileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

CardFileLock::Take CardFileLock::take(const fs::path& lock_file, std::string* error) {
    release();
#if defined(_WIN32)
    const HANDLE file = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = win32_error_text(GetLastError());
        return Take::failed;
    }
    OVERLAPPED first_byte{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION) return Take::in_use;
        if (error) *error = win32_error_text(code);
        return Take::failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
#else
    // O_NONBLOCK: whatever has the lock file's name, the open does not wait.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        if (error) *error = errno_text(errno);
        return Take::failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return Take::in_use;
        if (error) *error = errno_text(code);
        return Take::failed;
    }
    handle_ = fd;
#endif
    return Take::held;
}

void CardFileLock::release() {
    if (!held()) return;
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    ::close(static_cast<int>(handle_));
#endif
    handle_ = kNone;
}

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
    if (!resolve_links(file, target)) return refuse(kLinkLoop);
    // What is at the path decides before anything is opened: a FIFO would block the open.
    std::error_code ec;
    const fs::file_status entry = fs::status(target, ec);
    const bool missing = entry.type() == fs::file_type::not_found;
    if (!missing && ec) return refuse(ec.message());
    if (fs::is_directory(entry)) return refuse("a folder is in the way");
    if (!missing && !fs::is_regular_file(entry)) return refuse("not a regular file");

    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // a failure shows below
    std::string lock_error;
    switch (lock.take(sibling_with_suffix(target, kLockSuffix), &lock_error)) {
    case CardFileLock::Take::held: break;
    case CardFileLock::Take::in_use: return refuse("in use by another game");
    case CardFileLock::Take::failed:
        // Without the lock no save may go to the file; a card that is there is still played.
        if (missing || !read_image(target, image)) return refuse("cannot lock it: " + lock_error);
        log::err("[WARN] Memory Card cannot be locked, saves stay in memory: %s (%s)\n", file.string().c_str(),
                 lock_error.c_str());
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
        log::err("[WARN] Memory Card is read-only, saves stay in memory: %s\n", file.string().c_str());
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
        log::err("[WARN] Failed to save Memory Card: %s (%s)\n", path.string().c_str(), why.c_str());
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
    if (!resolve_links(path, target)) {
        why = kLinkLoop;
        return false;
    }
    if (is_read_only(target)) {
        why = "the card file is read-only";
        return false;
    }
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);  // a failure shows below
    fs::path temporary;
    std::FILE* f = create_temporary(target, temporary, why);
    if (!f) return false;
    keep_permissions(f, target);
    if (write_and_close(f, image, why) && replace_file(temporary, target, why)) return true;
    fs::remove(temporary, ec);  // ours: made above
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
