// What a QA run leaves in out_dir: the event lines, the summary, the memory-card report and the
// crash record.
#include <fstream>

#include "common/game_facts.hpp"
#include "qa/qa_runner.hpp"
#include "runtime/machine.hpp"

namespace velko3::qa {
namespace {

using runtime::CpuContext;
using runtime::Runtime;

// The value goes in as it stands, so the caller must pass finished JSON: levels_tested with "3"
// gives the quoted key, a colon, a blank and 3, indented by two.
std::string summary_line(const char* key, const std::string& value) {
    return std::string("  \"") + key + "\": " + value;
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// Without an open stream the event is dropped silently. The flush after each line passes it to the
// system at once, so events written before a crash of the process are not lost in the stream's
// buffer.
void QaRunner::write_event(const std::string& line) {
    if (!events.is_open()) return;
    events << line << '\n';
    events.flush();
}

void QaRunner::write_start_event() {
    // Asked once, so that the flag and the adapter name in the event agree; the name is requested
    // only from a renderer that is ready.
    const bool hd_ready = hd_renderer.is_ready();
    write_event(EventLine("start")
                    .str("mode", options.script.empty() ? "levels" : "script")
                    .u("level_count", options.levels.size())
                    .u("play_frames", options.play_frames)
                    .u("load_timeout", options.load_timeout)
                    .b("hd_enabled", hd_ready)
                    .str("hd_adapter", hd_ready ? hd_renderer.adapter_name() : "")
                    .b("widescreen", options.widescreen)
                    .b("test_atlas", options.atlas)
                    .b("test_memcard", options.memcard)
                    .b("boot_load_save", options.load_save)
                    .text());
}

// Writes the same keys in the same order whatever the outcome: a level that failed to load or a
// test that was switched off still gets its fields, with the values the record holds. A reader
// must look at load_ok, status and the tested flags before trusting the figures beside them.
void QaRunner::write_level_result(const LevelResult& r) {
    write_event(EventLine("level_result")
                    .u("level_id", r.level_id)
                    .str("level_name", r.level_name)
                    .str("category", r.category)
                    .b("load_ok", r.load_ok)
                    .str("status", r.status)
                    .u("load_vblanks", r.load_vblanks)
                    .d("load_wall_ms", r.load_wall_ms)
                    .u("play_vblanks", r.play_vblanks)
                    .d("play_wall_ms", r.play_wall_ms)
                    .u("final_gs", r.final_gs)
                    .u("final_level_id", r.final_level_id)
                    .u("disp_w", r.disp_w)
                    .u("disp_h", r.disp_h)
                    .u("play_draws", r.play_draws)
                    .u("play_flips", r.play_flips)
                    .u("play_vram_uploads", r.play_vram_uploads)
                    .u("play_cd_sectors", r.play_cd_sectors)
                    .u("play_xa_decoded", r.play_xa_decoded)
                    .u("play_spu_kon", r.play_spu_kon)
                    .u("play_spu_underruns", r.play_spu_underruns)
                    .u("play_spu_non_zero", r.play_spu_non_zero)
                    .u("play_fallbacks", r.play_fallbacks)
                    .u("play_dispatch_calls", r.play_dispatch_calls)
                    .u("load_fallbacks", r.load_fallbacks)
                    .u("load_spu_underruns", r.load_spu_underruns)
                    .u("max_freeze_vblanks", r.max_freeze_vblanks)
                    .b("hd_captured", r.hd_captured)
                    .u("hd_prims", r.hd_prims)
                    .u("hd_batches", r.hd_batches)
                    .pos("start_pos", r.start_pos)
                    .pos("end_pos", r.end_pos)
                    .d("max_displacement", r.max_displacement)
                    .b("pause_tested", r.pause_tested)
                    .b("pause_entered", r.pause_entered)
                    .b("pause_resumed", r.pause_resumed)
                    .b("atlas_tested", r.atlas_tested)
                    .b("atlas_entered", r.atlas_entered)
                    .b("atlas_closed", r.atlas_closed)
                    .u("atlas_gs", r.atlas_gs)
                    .str("spawn_bmp", r.spawn_bmp)
                    .str("spawn_hd_bmp", r.spawn_hd_bmp)
                    .str("action_bmp", r.action_bmp)
                    .str("action_hd_bmp", r.action_hd_bmp)
                    .str("pause_bmp", r.pause_bmp)
                    .str("atlas_bmp", r.atlas_bmp)
                    .str("error_bmp", r.error_bmp)
                    .str("notes", r.notes)
                    .text());
}

void QaRunner::write_memcard_result(Runtime& rt) {
    // With no card there is no event at all, which differs from a card without files: that one
    // gives a file_count of 0 and an empty array.
    if (!rt.bios.card_present) return;
    const runtime::MemoryCard& card = rt.bios.card;
    const std::vector<runtime::CardFileEntry> files = card.list_files("*");
    // EventLine has no method for arrays of objects, so the array is put together here and passed
    // to raw, which neither quotes nor escapes. The file names come from the card and must go
    // through json_string, while the numbers are valid JSON as they are.
    std::string list = "[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) list += ",";
        list += json_object({{"name", json_string(files[i].name)},
                             {"head_block", std::to_string(files[i].head_block)},
                             {"size", std::to_string(files[i].size)}});
    }
    list += "]";
    write_event(EventLine("memcard_result")
                    .b("boot_load_save", options.load_save)
                    .u("file_count", files.size())
                    .u("sectors_read", card.frames_read)
                    .u("sectors_written", card.frames_written)
                    .raw("files", list)
                    .text());
}

// Replaces the summary of an earlier run in the same folder; when the file cannot be opened it
// returns quietly and finish carries on. The draw, flip, fallback, dispatch and underrun totals
// are the machine's running counters, not sums over the level results, so they also include what
// happened outside the play phases.
void QaRunner::write_summary(Runtime& rt) {
    std::ofstream out(options.out_dir / "qa_summary.json", std::ios::out | std::ios::trunc);
    if (!out) return;
    const std::string lines[] = {
        summary_line("total_vblanks", std::to_string(total_vblanks)),
        summary_line("total_wall_ms", format_double(elapsed_ms(start_time, clock()))),
        summary_line("boot_vblanks", std::to_string(boot_vblanks)),
        summary_line("boot_wall_ms", format_double(boot_wall_ms)),
        summary_line("hd_enabled", json_bool(hd_renderer.is_ready())),
        summary_line("widescreen", json_bool(options.widescreen)),
        summary_line("total_dispatch_calls", std::to_string(rt.call_count)),
        summary_line("total_fallbacks", std::to_string(rt.fallback_count)),
        summary_line("total_draws", std::to_string(rt.bus.gpu.draw_count)),
        summary_line("total_flips", std::to_string(rt.bus.gpu.flip_count)),
        summary_line("total_spu_underruns", std::to_string(rt.bus.spu.underruns)),
        summary_line("levels_tested", std::to_string(results.size())),
    };
    out << "{\n";
    // JSON allows no comma after the last member: of the 12 lines, those with i from 0 to 10 get
    // one and i = 11 gets only the line end.
    for (std::size_t i = 0; i < std::size(lines); ++i) out << lines[i] << (i + 1 < std::size(lines) ? ",\n" : "\n");
    out << "}\n";
    out.flush();
}

void QaRunner::finish(Runtime& rt, CpuContext&) {
    // Makes a second call harmless: the reports are written once, and the renderer is not shut
    // down again.
    if (!running) return;
    write_memcard_result(rt);
    write_summary(rt);
    // Has to precede the close below, because write_event drops lines once the stream is closed.
    write_event(EventLine("finish").u("total_vblanks", total_vblanks).u("levels_tested", results.size()).text());
    if (events.is_open()) {
        events.flush();
        events.close();
    }
    // Comes after write_summary, which still asks the renderer whether it is ready.
    hd_renderer.shutdown();
    running = false;
}

// Adds a crash event without ending the run: running stays set and the stream stays open, so a
// later finish can still write the summary. Before a run starts or after it has finished, nothing
// is recorded.
void QaRunner::record_crash(u32 code, Runtime& rt, CpuContext& ctx) {
    if (!running) return;
    const std::string name = level_file("lvl_%02u_crash.bmp");
    // The result is kept because the event carries an empty bmp when the picture could not be
    // written.
    const bool written = capture_sw(rt, name);
    // Level and state are read from the game itself, while target_level is the runner's own value;
    // the two can differ when the crash comes before the target level is reached.
    const GameWords w = read_game_words(rt);
    // The registers and function addresses are written through u(), so they appear in decimal:
    // 0x80010000 reads 2147549184.
    write_event(EventLine("crash")
                    .u("exception_code", code)
                    .u("vb", total_vblanks)
                    .u("target_level", target_level)
                    .u("current_level", w.level_id)
                    .u("gs", w.game_state)
                    .u("pc", ctx.pc)
                    .u("sp", ctx.r[runtime::kRegSp])
                    .u("ra", ctx.r[runtime::kRegRa])
                    .u("last_func", rt.last_function)
                    .u("last_dispatch", rt.last_dispatch)
                    .str("bmp", written ? name : "")
                    .text());
}

}  // namespace velko3::qa
