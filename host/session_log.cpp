/*
 * Keeps a session's text log and its numbered display bitmaps. open() prepares the folder, opens
 * the stream and resets the counters; on_frame then turns guest words and machine counters into
 * state and performance lines, while snapshots and crashes add their own. Log text goes through
 * write_line, which drops it while the stream is closed, so calls before open() or after close()
 * log nothing. The bitmaps do not depend on the stream: with no folder set they go to the current
 * directory.
 */
#include "host/session_log.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/file_keeping.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "runtime/machine.hpp"

namespace velko3::host {
namespace {

namespace fs = std::filesystem;
using runtime::CpuContext;
using runtime::Runtime;

constexpr double kPerfWindowSeconds = 5.0;

using log::ull;

u32 guest_word(Runtime& rt, u32 address) { return rt.bus.read32(address); }

constexpr std::string_view kSnapshotPrefix = "snap_";
constexpr const char* kNoFreeName = "no free snap_NNN.bmp name";
constexpr std::string_view kSnapshotSuffix = ".bmp";

// A file name in the file system's own form (wide on Windows): a name of any letters is looked
// at as it is, never converted to narrow text.
using NativeName = std::basic_string_view<fs::path::value_type>;

// `lower` must itself be lower case: only A to Z in `text` are folded, so a capital in `lower`
// would match nothing.
bool same_letters(NativeName text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// The number of a name "snap_<digits>.bmp" (any letter case: Windows sees one name in both),
// or 0 for any other name and for a number past kLastSnapshotNumber.
u32 snapshot_number(NativeName name) {
    const std::size_t fixed = kSnapshotPrefix.size() + kSnapshotSuffix.size();
    // A name no longer than prefix and suffix together has no digits. Turning it away first also
    // keeps the substr positions and the digit loop in range.
    if (name.size() <= fixed || !same_letters(name.substr(0, kSnapshotPrefix.size()), kSnapshotPrefix) ||
        !same_letters(name.substr(name.size() - kSnapshotSuffix.size()), kSnapshotSuffix))
        return 0;
    u64 number = 0;
    for (std::size_t i = kSnapshotPrefix.size(); i < name.size() - kSnapshotSuffix.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        number = number * 10 + static_cast<u64>(name[i] - '0');
        // Checked after each digit, so the number is at most 999,999,999 before it is multiplied:
        // the next value stays below 10 billion, which fits u64 but not u32. A digit string of any
        // length is thus handled without overflow.
        if (number > kLastSnapshotNumber) return 0;
    }
    return static_cast<u32>(number);
}

// A name this program gives a snapshot: "snap_<digits>.bmp" as written here, the number in its
// range.
bool is_own_snapshot_name(const fs::path& name) {
    const std::string text = utf8_from_path(name);
    // Stricter than snapshot_number alone, which ignores letter case: "SNAP_007.BMP" counts as
    // number 7 there, but is not a name of ours here. "snap_000.bmp" fails too, since its number
    // is 0.
    return text.starts_with(kSnapshotPrefix) && text.ends_with(kSnapshotSuffix) && snapshot_number(name.native()) != 0;
}

// The highest snapshot number in the folder's listing, 0 when there is none or no listing.
u32 highest_snapshot_number(const fs::path& folder) {
    u32 highest = 0;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing. An error part
    // way ends the loop, and the highest number seen so far is returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        highest = std::max(highest, snapshot_number(it->path().filename().native()));
    return highest;
}

}  // namespace

std::string session_timestamp() { return local_time_text(std::time(nullptr)); }

SessionLog::~SessionLog() {
    if (stream.is_open()) {
        stream.flush();
        stream.close();
    }
}

bool SessionLog::open(const fs::path& session_folder) {
    folder = session_folder;
    log_path = folder / "latest_session.log";
    make_parent_folder(log_path);
    // What HD captures cut short left; no lock keeps out another session's, so only those of
    // ended processes go.
    remove_abandoned_temporaries(folder, is_own_snapshot_name);
    stream.open(log_path, std::ios::out | std::ios::trunc);
    if (!stream.is_open()) return false;
    snapshot_count = 0;
    last_snapshot_number = 0;
    snapshot_folder_listed = false;
    vblank_count = 0;
    // Start values chosen to differ from what the game is expected to hold, so the first frame
    // sees a change and writes a [STATE] line.
    last_game_state = 0xFFFFFFFF;
    last_level_state = -999;
    perf_start = clock();
    perf_frames = perf_flips = perf_underruns = perf_fallbacks = 0;
    perf_work_sum = perf_work_max = 0;
    write_line("=== Velko 3 PS1 Static Recomp Playtest Session Started ===");
    return true;
}

void SessionLog::write_line(const std::string& text) {
    // Without an open stream the line is dropped, with no error to the caller.
    if (!stream.is_open()) return;
    stream << '[' << session_timestamp() << "] " << text << '\n';
    stream.flush();
}

// The counters are running totals, not differences as in the [PERF] line. The level state is
// printed signed, the other guest words unsigned.
std::string SessionLog::state_line(Runtime& rt, const CpuContext& ctx) const {
    const auto& gpu = rt.bus.gpu;
    char text[384];
    std::snprintf(text, sizeof text,
                  "vb=%llu gs=%u ld_st=%u lvl_st=%d disp=%ux%u draws=%llu flips=%llu cd_sec=%llu xa=%llu "
                  "spu_kon=%llu underruns=%llu fallbacks=%llu last_fn=0x%08X PC=0x%08X",
                  ull(vblank_count), guest_word(rt, kGameStateAddress), guest_word(rt, kLoadStateAddress),
                  static_cast<s32>(guest_word(rt, kLevelStateAddress)), gpu.display_width(), gpu.display_height(),
                  ull(gpu.draw_count), ull(gpu.flip_count), ull(rt.bus.cdrom.sector_count),
                  ull(rt.bus.cdrom.xa_sector_count), ull(rt.bus.spu.key_on_count), ull(rt.bus.spu.underruns),
                  ull(rt.fallback_count), rt.last_function, ctx.pc);
    return text;
}

// The machine's counters only run on, so a window keeps their values at its start and on_frame
// subtracts them at its end. Frames and work time are counted by the log itself and start from
// zero.
void SessionLog::start_perf_window(Runtime& rt, u64 now) {
    perf_start = now;
    perf_frames = 0;
    perf_flips = rt.bus.gpu.flip_count;
    perf_underruns = rt.bus.spu.underruns;
    perf_fallbacks = rt.fallback_count;
    perf_work_sum = perf_work_max = 0;
}

void SessionLog::on_frame(Runtime& rt, const CpuContext& ctx, double work_ms) {
    if (!stream.is_open()) return;
    ++vblank_count;
    ++perf_frames;
    perf_work_sum += work_ms;
    if (work_ms > perf_work_max) perf_work_max = work_ms;
    // The first frame moves the window's start from open() to here and takes the counters as they
    // stand, so start-up time and earlier counts stay out of the first [PERF] line. The frame
    // itself remains counted.
    if (vblank_count == 1) {
        perf_start = clock();
        perf_flips = rt.bus.gpu.flip_count;
        perf_underruns = rt.bus.spu.underruns;
        perf_fallbacks = rt.fallback_count;
    }

    const u32 gs = guest_word(rt, kGameStateAddress);
    const s32 lvl = static_cast<s32>(guest_word(rt, kLevelStateAddress));
    // A level change is logged only while the game state is kGameStatePlaying; in other states the
    // level word may change without a line. last_level_state moves only when a line is written,
    // and entering the playing state writes one, so later levels are compared with the level at
    // entry.
    if (gs != last_game_state || (gs == kGameStatePlaying && lvl != last_level_state)) {
        last_game_state = gs;
        last_level_state = lvl;
        write_line("[STATE] " + state_line(rt, ctx));
    }

    const u64 now = clock();
    const double elapsed = static_cast<double>(now - perf_start) / 1e9;
    // FPS counts display flips and Hz counts calls of on_frame: 150 flips and 300 frames in 5.0
    // seconds give "30.0 FPS (60.0 Hz)". Rates divide by the time that really passed, which may
    // exceed five seconds because the check runs once a frame.
    if (elapsed >= kPerfWindowSeconds && perf_frames > 0) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "[PERF] %.1f FPS (%.1f Hz) | work avg=%.2f ms max=%.2f ms | +underruns=%llu | +fallbacks=%llu | "
                      "gs=%u",
                      static_cast<double>(rt.bus.gpu.flip_count - perf_flips) / elapsed,
                      static_cast<double>(perf_frames) / elapsed, perf_work_sum / static_cast<double>(perf_frames),
                      perf_work_max, ull(rt.bus.spu.underruns - perf_underruns), ull(rt.fallback_count - perf_fallbacks),
                      gs);
        write_line(text);
        // The new window starts at the `now` that ended the old one, so no time falls between
        // them; writing the line counts towards the new window.
        start_perf_window(rt, now);
    }
}

fs::path SessionLog::in_folder(const std::string& name) const { return folder.empty() ? fs::path(name) : folder / name; }

// A snapshot never replaces a file: a name that anything has already (an earlier session's
// snapshot, or one that another session on the same folder has just taken) is passed over.
fs::path SessionLog::write_free_snapshot(const runtime::Gpu& gpu) {
    if (!snapshot_folder_listed) {
        // Set before the listing, so a folder that cannot be listed is not tried again at each
        // snapshot; the name tries below still find a free number.
        snapshot_folder_listed = true;
        last_snapshot_number = std::max(last_snapshot_number, highest_snapshot_number(folder.empty() ? "." : folder));
    }
    // The reason to report when the loop runs out of tries. It is set before success is known, so
    // snapshot_error means something only when the returned path is empty.
    snapshot_error = kNoFreeName;
    for (u32 tries = 0; tries < kSnapshotNameTries; ++tries) {
        // With snap_007.bmp as the highest file, the first try is 8, written "snap_008.bmp". Three
        // digits are a minimum: 1000 gives "snap_1000.bmp".
        const u32 number = last_snapshot_number >= kLastSnapshotNumber ? 1 : last_snapshot_number + 1;
        char name[32];
        std::snprintf(name, sizeof name, "snap_%03u.bmp", number);
        const fs::path path = in_folder(name);
        switch (write_new_display_bmp(gpu, path, snapshot_error)) {
        case NewBitmap::written: last_snapshot_number = number; return path;
        // The break leaves the switch, not the loop. The taken number is remembered, so the next
        // try, or the next snapshot, goes on after it.
        case NewBitmap::name_taken: last_snapshot_number = number; break;
        case NewBitmap::failed: return {};  // the same number is tried again next time
        }
    }
    return {};
}

fs::path SessionLog::write_snapshot_bitmap(const runtime::Gpu& gpu) {
    // Counts failed tries as well. log_snapshot prints this count, so it must follow its own
    // snapshot before another is taken.
    ++snapshot_count;
    return write_free_snapshot(gpu);
}

void SessionLog::log_snapshot(Runtime& rt, const CpuContext& ctx, const char* label, const fs::path& kept,
                              const std::string& note) {
    write_line("[SNAPSHOT #" + std::to_string(snapshot_count) + " " + (label ? label : "SNAP") + "] " +
               (kept.empty() ? std::string("(bmp_failed)") : utf8_from_path(kept) + note) + " | " + state_line(rt, ctx));
}

fs::path SessionLog::snapshot(Runtime& rt, const CpuContext& ctx, const char* label) {
    const fs::path path = write_snapshot_bitmap(rt.bus.gpu);
    log_snapshot(rt, ctx, label, path);
    return path;
}

void SessionLog::record_crash(u32 code, Runtime& rt, const CpuContext& ctx) {
    // A fixed name without a number. The bitmap is written even when the log is not open.
    const fs::path path = in_folder("crash_screen.bmp");
    write_display_bmp(rt.bus.gpu, path);
    char text[192];
    // The path comes last, so if a long one does not fit the buffer, the exception code and
    // registers before it are still logged.
    std::snprintf(text, sizeof text, "[CRASH] Win32 Exception 0x%08X | SP=0x%08X RA=0x%08X last_dispatch=0x%08X | screen=%s",
                  code, ctx.r[runtime::kRegSp], ctx.r[runtime::kRegRa], rt.last_dispatch, utf8_from_path(path).c_str());
    write_line(text);
    write_line("[CRASH STATE] " + state_line(rt, ctx));
}

void SessionLog::close(Runtime& rt, const CpuContext& ctx) {
    if (!stream.is_open()) return;
    const auto& gpu = rt.bus.gpu;
    char text[256];
    std::snprintf(text, sizeof text,
                  "=== Session Ended cleanly | calls=%llu fallbacks=%llu draws=%llu flips=%llu cd_sec=%llu xa=%llu "
                  "kon=%llu underruns=%llu snaps=%u PC=0x%08X ===",
                  ull(rt.call_count), ull(rt.fallback_count), ull(gpu.draw_count), ull(gpu.flip_count),
                  ull(rt.bus.cdrom.sector_count), ull(rt.bus.cdrom.xa_sector_count), ull(rt.bus.spu.key_on_count),
                  ull(rt.bus.spu.underruns), snapshot_count, ctx.pc);
    write_line(text);
    // From here on write_line drops its text and the destructor finds nothing to close, so the end
    // line stays the last one.
    stream.close();
}

}  // namespace velko3::host
