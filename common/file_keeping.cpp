// The portable rules of the file keeping; the system's primitives are in file_system_*.cpp.
#include "common/file_keeping.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "common/line_reader.hpp"
#include "common/new_file.hpp"
#include "common/path_text.hpp"

namespace velko3 {
namespace {

namespace fs = std::filesystem;

// Temporaries are "<file>.tmp-<process>-<n>"; earlier versions used "<file>.tmp" alone.
constexpr const char* kTemporarySuffix = ".tmp";
constexpr unsigned kTemporaryAttempts = 100;
constexpr unsigned kMaxCopies = 1000;
constexpr const char* kLinkLoop = "a loop of symbolic links";
constexpr const char* kLockSuffix = ".lock";
constexpr int kMaxLinkHops = 40;  // the system's own bound on links in one path

// `file` with `suffix` added to its name: "<file><suffix>".
fs::path with_suffix(const fs::path& file, const std::string& suffix) {
    fs::path result = file;
    result += suffix;
    return result;
}

// "<file>.tmp-<process>-<n>": no two rewrites of one process, nor two processes, share a name.
fs::path temporary_name(const fs::path& file) {
    static unsigned long long count = 0;
    return with_suffix(file, std::string(kTemporarySuffix) + "-" + std::to_string(process_id()) + "-" +
                                 std::to_string(++count));
}

}  // namespace

std::string errno_text(int code) { return std::generic_category().message(code); }

// Expects errno to have been set to 0 before the write, or a value left by an earlier call would
// be given as the reason. A failure that sets none gets the general text.
std::string write_failure_text() { return errno != 0 ? errno_text(errno) : "the file could not be written"; }

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

void make_parent_folder(const fs::path& file) {
    if (!file.has_parent_path()) return;
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
}

// ---- the lock ----

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoLock)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, kNoLock);
    }
    return *this;
}

// Gives up a lock already held before trying for the new one, even if that try then fails. The
// reason is passed on only for held_open and failed; other results leave *error as it was.
LockTry FileLock::take(const fs::path& lock_file, std::string* error) {
    release();
    std::string why;
    const LockTry taken = lock_file_now(lock_file, handle_, why);
    if (error && (taken == LockTry::held_open || taken == LockTry::failed)) *error = why;
    return taken;
}

void FileLock::release() {
    if (!held()) return;
    unlock_file(handle_);
    handle_ = kNoLock;
}

// ---- where the file is ----

bool follow_shown_links(const fs::path& file, fs::path& target, std::string& why) {
    target = file;
    // Two links that name each other would never end, so the hops are counted, and running out of
    // them is reported as a loop.
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        fs::path next;
        if (!read_shown_link(target, next, why)) return false;
        if (next.empty()) return true;
        // A relative link counts from the folder of the link itself: /a/b pointing to c gives
        // /a/c.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    why = kLinkLoop;
    return false;
}

bool follow_links(const fs::path& file, fs::path& target, std::string& why) {
    fs::path shown;
    return follow_shown_links(file, shown, why) && find_real_place(shown, target, why);
}

// Takes the lock beside the name given, then finds the file's real place. When that differs, the
// lock that lasts is the one beside the real file, so programs that reach one file through
// different names meet at the same lock. held names the file the result is about, also when the
// lock was not had.
LockTry hold_file(const fs::path& file, FileLock& lock, fs::path& held, std::string* error) {
    lock.release();
    held = file;
    FileLock by_name;
    const LockTry by_name_taken = by_name.take(with_suffix(file, kLockSuffix), error);
    if (by_name_taken != LockTry::held) return by_name_taken;
    fs::path real;
    std::string why;
    if (!find_real_place(file, real, why)) {
        if (error) *error = why;
        return LockTry::failed;
    }
    if (real == file) {
        lock = std::move(by_name);
        return LockTry::held;
    }
    held = real;
    const LockTry taken = lock.take(with_suffix(real, kLockSuffix), error);
    // The lock by name has done its work whether or not the real one was taken. Its file would
    // otherwise stay beside the link, so it is let go and then removed.
    by_name.release();
    std::error_code ignored;
    fs::remove(with_suffix(file, kLockSuffix), ignored);
    return taken;
}

// ---- another program that has the file open ----

Tried retry_while_held_open(const Patience& patience, const std::function<Tried()>& try_once) {
    // The first try comes before the clock is started, so a limit of 0 means exactly one try. The
    // limit is checked before each pause, so the last try can come after it.
    Tried tried = try_once();
    const u64 start = patience.clock();
    while (tried == Tried::held_open && patience.clock() - start < patience.limit_ns) {
        if (patience.pause) {
            patience.pause(patience.pause_ns);
        } else {
            std::this_thread::sleep_for(std::chrono::nanoseconds(patience.pause_ns));
        }
        tried = try_once();
    }
    return tried;
}

// ---- the rewrite in one step ----

bool flush_and_close(std::FILE* file, std::string& why) {
    errno = 0;
    // fflush hands the buffered bytes to the system before commit_to_disk is called; the other way
    // round the last ones would be missed. The file is closed on every path, and why keeps the
    // first failure, as a failed close counts only when all went well before.
    bool ok = std::fflush(file) == 0;
    if (!ok) why = write_failure_text();
    ok = ok && commit_to_disk(file, why);
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = errno_text(errno);
    }
    return ok;
}

namespace {

// A temporary file beside `file` for one rewrite of it, "<file>.tmp-<process>-<n>", created
// exclusively; null with the reason when it cannot be made.
std::FILE* create_temporary_beside(const fs::path& file, fs::path& temporary, std::string& why) {
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary = temporary_name(file);
        int code = 0;
        if (std::FILE* f = create_new_file(temporary, code)) return f;
        why = errno_text(code);
        if (code != EEXIST) return nullptr;
    }
    return nullptr;
}

bool write_bytes(std::FILE* f, const void* bytes, std::size_t size, std::string& why) {
    errno = 0;
    if (std::fwrite(bytes, 1, size, f) == size) return true;
    why = write_failure_text();
    return false;
}

// A whole temporary beside `file`, with the permission bits of `like`, flushed to the disk; false
// (and nothing left) when it could not be written.
bool write_whole_temporary(const fs::path& file, const fs::path& like, bool owner_may_use, const ContentWriter& write,
                           fs::path& temporary, std::string& why) {
    std::FILE* f = create_temporary_beside(file, temporary, why);
    if (!f) return false;
    // Done before the first byte is written, so that the content does not first lie in the file
    // under other permissions.
    copy_permissions(like, f, owner_may_use);
    const bool written = write(f, why);
    // A writer must leave the file open, also when it fails: it is closed here then, and otherwise
    // by flush_and_close, whatever that returns. Closing comes before the removal, which Windows
    // may refuse for an open file.
    if (!written) std::fclose(f);
    if (written && flush_and_close(f, why)) return true;
    std::error_code ignored;
    fs::remove(temporary, ignored);  // ours: made above
    return false;
}

// The writer keeps the pointer, not the bytes: the buffer must live until the writer has run.
ContentWriter bytes_writer(const void* bytes, std::size_t size) {
    return [bytes, size](std::FILE* f, std::string& why) { return write_bytes(f, bytes, size, why); };
}

}  // namespace

// Writes the new content whole into a temporary beside the file and only then puts it in the
// file's place, so a failed write leaves the old content as it was. Only the replacing is tried
// again while another program has the file open; the content is written once.
Replaced replace_file_with(const fs::path& file, const ContentWriter& write, const Patience& patience) {
    Replaced result;
    fs::path temporary;
    if (!write_whole_temporary(file, file, false, write, temporary, result.why)) return result;
    result.how = retry_while_held_open(patience, [&] { return replace_in_one_step(temporary, file, result.why); });
    if (!result.done()) {
        std::error_code ignored;
        fs::remove(temporary, ignored);  // ours: made above
    }
    return result;
}

Replaced replace_file_contents(const fs::path& file, const void* bytes, std::size_t size, const Patience& patience) {
    return replace_file_with(file, bytes_writer(bytes, size), patience);
}

bool stage_replacement(StagedReplacement& staged, const fs::path& file, const void* bytes, std::size_t size,
                       std::string& why) {
    // A replacement staged earlier is dropped first, or its temporary would be left on the disk
    // with nothing naming it.
    drop_staged(staged);
    staged.file = file;
    fs::path temporary;
    if (!write_whole_temporary(file, file, false, bytes_writer(bytes, size), temporary, why)) return false;
    // Set only once the temporary is whole, so a failed staging leaves nothing for move_staged to
    // move.
    staged.temporary = temporary;
    return true;
}

// Makes a single try, without waiting. After held_open the temporary stays staged, so the caller
// can try again later; after done or failed nothing is staged any more.
Replaced move_staged(StagedReplacement& staged) {
    Replaced result;
    if (!staged.staged()) {
        result.why = "nothing staged";
        return result;
    }
    result.how = replace_in_one_step(staged.temporary, staged.file, result.why);
    if (result.how == Tried::done) staged.temporary.clear();  // moved: it is the file now
    if (result.how == Tried::failed) drop_staged(staged);
    return result;
}

void drop_staged(StagedReplacement& staged) {
    if (!staged.staged()) return;
    std::error_code ignored;
    fs::remove(staged.temporary, ignored);  // ours: made by stage_replacement
    staged.temporary.clear();
}

// ---- what killed writers left ----

namespace {

// Whether `name` is one of the temporaries of the file named `file_name`.
bool is_temporary_of(const fs::path& name, const fs::path& file_name) {
    // Both forms are taken: for a.sav, "a.sav.tmp" and "a.sav.tmp-12-3" match, while "a.sav.tmp-"
    // and "a.sav.tmpx" do not.
    const fs::path::string_type stem = with_suffix(file_name, kTemporarySuffix).native();
    const fs::path::string_type& text = name.native();
    if (text.compare(0, stem.size(), stem) != 0) return false;
    if (text.size() == stem.size()) return true;
    if (text[stem.size()] != '-' || text.size() == stem.size() + 1) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 1, text.end(),
                       [](auto c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// A number a name's digits stop at: past any process id, so it names no process.
constexpr unsigned long long kPastAnyProcessId = 1ull << 40;

// Takes "-<digits>" off the end of `text`, into `number` (at most kPastAnyProcessId); false when
// it is not there.
bool take_trailing_number(fs::path::string_type& text, unsigned long long& number) {
    std::size_t start = text.size();
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    // Needs at least one digit with a dash before it: "x.tmp-12-3" gives 3 and leaves "x.tmp-12",
    // ready for a second call.
    if (start == text.size() || start == 0 || text[start - 1] != '-') return false;
    number = 0;
    // Held to the limit at each digit, so a name with very many digits cannot overflow the number.
    for (std::size_t i = start; i < text.size(); ++i)
        number = std::min(number * 10 + static_cast<unsigned>(text[i] - '0'), kPastAnyProcessId);
    text.resize(start - 1);
    return true;
}

// The file and the writer of a temporary named "<file>.tmp-<process>-<n>"; false for any other name.
bool temporary_of_process(const fs::path& name, fs::path& file_name, unsigned long long& process) {
    fs::path::string_type text = name.native();
    unsigned long long count = 0;
    const fs::path::string_type suffix = fs::path(kTemporarySuffix).native();
    // The count stands last, so it comes off first and the process second. For "save.bin.tmp-12-3"
    // that leaves "save.bin.tmp", and in the end the file save.bin and process 12.
    if (!take_trailing_number(text, count) || !take_trailing_number(text, process)) return false;
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    text.resize(text.size() - suffix.size());
    file_name = text;
    return true;
}

void remove_if_regular_file(const fs::directory_entry& entry) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link with such a name is left alone, as is a
    // folder.
    if (entry.symlink_status(ec).type() == fs::file_type::regular) fs::remove(entry.path(), ec);
}

}  // namespace

std::vector<fs::path> left_temporaries(const fs::path& file) {
    const fs::path file_name = file.filename();
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(file), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (is_temporary_of(it->path().filename(), file_name) &&
            it->symlink_status(entry_ec).type() == fs::file_type::regular)
            found.push_back(it->path());
    }
    return found;
}

void remove_abandoned_temporaries(const fs::path& folder, const std::function<bool(const fs::path&)>& ours) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path file_name;
        unsigned long long process = 0;
        if (!temporary_of_process(it->path().filename(), file_name, process) || !ours(file_name)) continue;
        // Another process that still runs may be in the middle of its rewrite, so its temporary
        // stays. One with this process's own number goes, so no rewrite of this process may be
        // under way in the folder during the call.
        if (process != process_id() && process_is_running(process)) continue;
        remove_if_regular_file(*it);
    }
}

// ---- kept copies ----

fs::path copy_name(const fs::path& file, const std::string& label, unsigned n) {
    // For save.mcd, the label "bak" and 2 this gives save.bak2.mcd: the extension stays last.
    fs::path name = file.stem();
    name += "." + label + std::to_string(n);
    name += file.extension();
    return file.has_parent_path() ? file.parent_path() / name : name;
}

namespace {

// N when `text` is "<label><N>" with N from 1 to the last copy, no leading zero; else 0.
unsigned numbered_label(const fs::path::string_type& text, const std::string& label) {
    const fs::path::string_type start = fs::path(label).native();
    // A leading zero is refused, so "bak07" is not a second spelling of copy 7, and "bak0" is no
    // copy.
    if (text.size() <= start.size() || text.compare(0, start.size(), start) != 0 || text[start.size()] == '0') return 0;
    unsigned n = 0;
    for (std::size_t i = start.size(); i < text.size(); ++i) {
        // Checking n before it grows keeps it at 10,009 at most, so a long run of digits cannot
        // overflow. "bak1001" passes the loop and is refused by the return.
        if (text[i] < '0' || text[i] > '9' || n > kMaxCopies) return 0;
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return n <= kMaxCopies ? n : 0;
}

// N when `name` is "<stem>.<label><N><extension>" of `file`, with N from 1 to the last copy; else 0.
unsigned copy_number(const fs::path& name, const fs::path& file, const std::string& label) {
    const fs::path::string_type text = name.native();
    const fs::path::string_type start = file.stem().native() + fs::path(".").native();
    const fs::path::string_type end = file.extension().native();
    // The size test keeps the start and the end from sharing characters: save.mcd itself, 8 long,
    // begins with "save." and ends in ".mcd", together 9, and is no copy.
    if (text.size() <= start.size() + end.size() || text.compare(0, start.size(), start) != 0 ||
        text.compare(text.size() - end.size(), end.size(), end) != 0)
        return 0;
    return numbered_label(text.substr(start.size(), text.size() - start.size() - end.size()), label);
}

// The temporary of a new copy of `file`, named after its first copy: never one of the file's own,
// which a start takes for what a killed save of the file left.
fs::path copy_temporary_like(const fs::path& file, const std::string& label) { return copy_name(file, label, 1); }

}  // namespace

bool is_copy_name(const fs::path& name, const fs::path& file, const std::string& label) {
    return copy_number(name, file, label) != 0;
}

// For when the file copied is not known. save.bak2.mcd is found through its stem save.bak2, whose
// extension is "bak2" behind the dot. has_extension comes first because substr(1) throws on an
// empty text.
bool is_copy_name_with(const fs::path& name, const std::string& label) {
    const auto labelled = [&](const fs::path& part) {
        return part.has_extension() && numbered_label(part.extension().native().substr(1), label) != 0;
    };
    return labelled(name.stem()) || labelled(name);  // the second: a copy of a file without extension
}

std::vector<fs::path> copies_beside(const fs::path& file, const std::string& label) {
    std::vector<std::pair<unsigned, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(file), ec), end; !ec && it != end; it.increment(ec)) {
        const unsigned n = copy_number(it->path().filename(), file, label);
        std::error_code entry_ec;
        if (n != 0 && it->symlink_status(entry_ec).type() == fs::file_type::regular)
            found.emplace_back(n, copy_name(file, label, n));
    }
    // Sorted by number, not by name, so copy 10 comes after copy 2.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> copies;
    for (auto& [n, path] : found) copies.push_back(std::move(path));
    return copies;
}

// Takes the lowest free number, so with copies 1 and 3 present the new one becomes 2: a higher
// number does not mean a newer copy. Whether a name is free is learned from the naming itself, as
// another program could take it after a look beforehand.
bool name_as_free_copy(const fs::path& from, const fs::path& file, const std::string& label, fs::path& kept_as,
                       std::string& why) {
    why = "no free name for it";
    for (unsigned n = 1; n <= kMaxCopies; ++n) {
        const fs::path candidate = copy_name(file, label, n);
        const Named named = give_free_name(from, candidate, why);
        if (named == Named::name_taken) continue;
        if (named == Named::failed) return false;
        kept_as = candidate;
        return true;
    }
    return false;
}

// The bytes are written whole under a temporary name before the copy gets its own, so a write cut
// short does not leave a half-filled file that counts as a copy.
bool write_copy_beside(const fs::path& file, const std::string& label, const void* bytes, std::size_t size,
                       const fs::path& like, fs::path& kept_as, std::string& why) {
    fs::path temporary;
    if (!write_whole_temporary(copy_temporary_like(file, label), like, true, bytes_writer(bytes, size), temporary,
                               why))
        return false;
    if (name_as_free_copy(temporary, file, label, kept_as, why)) return true;
    std::error_code ignored;
    fs::remove(temporary, ignored);  // ours: made above
    return false;
}

// A rehearsal of write_copy_beside: the same bytes are really written and flushed beside the file,
// then removed, so a full disk or a closed folder shows beforehand. The naming is not tried, and
// the room may be gone again later.
bool can_write_copy_beside(const fs::path& file, const std::string& label, const void* bytes, std::size_t size,
                           std::string& why) {
    fs::path temporary;
    if (!write_whole_temporary(copy_temporary_like(file, label), file, true, bytes_writer(bytes, size), temporary,
                               why))
        return false;
    std::error_code ignored;
    fs::remove(temporary, ignored);  // ours: made above
    return true;
}

bool names_real_path(const fs::path& file, const fs::path& real) {
    const fs::path::string_type compared = name_as_compared(real);
    // The names are compared as they stand first; the real path of file is looked up only when
    // they differ. real itself is not resolved, so the caller must pass a real path.
    return name_as_compared(file) == compared || name_as_compared(real_path_of(file)) == compared;
}

namespace {

constexpr unsigned kMostClashes = 16;
constexpr std::size_t kMostRecordBytes = 64 * 1024;

// FNV-1a over the bytes of a name: the same name gives the same folder at every start.
std::string hex_digest_of(const fs::path::string_type& name) {
    u64 hash = 14695981039346656037ull;
    for (const auto c : name) {
        for (std::size_t i = 0; i < sizeof c; ++i) {
            hash ^= (static_cast<u64>(c) >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    return text;
}

// One try: a game in play never waits for another program that has the record open.
bool write_record(const fs::path& folder, const fs::path& file, std::string& why) {
    const std::string text = utf8_from_path(file) + "\n";
    const Replaced written = replace_file_contents(folder / kCopiesRecordName, text.data(), text.size(), kOneTry);
    why = written.why;
    return written.done();
}

}  // namespace

bool read_copies_record(const fs::path& folder, fs::path& file) {
    std::vector<unsigned char> bytes;
    std::string why;
    if (read_start_of(folder / kCopiesRecordName, kMostRecordBytes, bytes, why) != Tried::done) return false;
    // The line end written by write_record must be gone before the check below, which refuses a
    // record with any control character in it.
    const std::string text = trim(std::string(bytes.begin(), bytes.end()));
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (control) return false;
    file = path_from_utf8(text);
    // An empty or relative path is refused as well. file has been written by then, so a caller
    // must not use it after false.
    return file.is_absolute();
}

// Finds the folder by its name, made of the file's name and the digest of its path: save.mcd gives
// "save.mcd-" and 16 digits, then the same with "-2" up to "-16" when the earlier ones belong to
// other files.
bool copies_folder_of(const fs::path& root, const fs::path& file, bool make, fs::path& folder, std::string& why) {
    const std::string stem = utf8_from_path(file.filename()) + "-" + hex_digest_of(name_as_compared(file));
    std::error_code ec;
    for (unsigned n = 1; n <= kMostClashes; ++n) {
        folder = root / path_from_utf8(n == 1 ? stem : stem + "-" + std::to_string(n));
        // The first name not in use ends the search. Without make nothing is created, but folder
        // already holds the path it would have.
        if (!fs::exists(folder, ec)) {
            if (!make) {
                why = "none";
                return false;
            }
            fs::create_directories(folder, ec);
            if (ec) {
                why = ec.message();
                return false;
            }
            std::string record_why;
            write_record(folder, file, record_why);  // the folder's name is the file's all the same
            return true;
        }
        // A folder of this name whose record cannot be read is this file's all the same: only
        // another file's record, of a path whose digest is the same, sends it on to the next.
        fs::path recorded;
        if (!read_copies_record(folder, recorded)) {
            std::string record_why;
            if (make) write_record(folder, file, record_why);
            return true;
        }
        if (names_real_path(recorded, file)) return true;
    }
    folder.clear();
    why = "no free folder for its copies";
    return false;
}

std::vector<CopiesFolder> copies_folders_in(const fs::path& root) {
    std::vector<CopiesFolder> found;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->symlink_status(entry_ec).type() != fs::file_type::directory) continue;
        CopiesFolder entry{it->path(), {}};
        // A failed read can leave a path behind, so it is cleared: the folder is still listed,
        // with an empty file to show that it is not known.
        if (!read_copies_record(entry.folder, entry.file)) entry.file.clear();
        found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(),
              [](const CopiesFolder& a, const CopiesFolder& b) { return a.folder.native() < b.folder.native(); });
    return found;
}

bool move_aside(const fs::path& file, fs::path& kept_as) {
    for (unsigned n = 1; n <= kMaxCopies; ++n) {
        const fs::path candidate = with_suffix(file, ".bad" + std::to_string(n));
        std::error_code ec;
        // symlink_status also sees a link that leads nowhere, and a name whose state cannot be
        // read is passed over too. The look comes first because a rename may replace a file that
        // is already there.
        if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found) continue;
        fs::rename(file, candidate, ec);
        if (ec) return false;
        kept_as = candidate;
        return true;
    }
    return false;
}

}  // namespace velko3
