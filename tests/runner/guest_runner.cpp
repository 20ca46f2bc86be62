// Runs one test guest on the emulated machine, recompiled (its generated functions registered)
// or, with --interpret, wholly in the interpreter, from its entry point until it returns to the
// runtime's sentinel. Prints the architectural state at the end so that two runs can be compared
// line for line; counters that legitimately differ between the two modes go on a "stats" line.
// Checks the runner makes itself print "<name>=ok" or "<name>=mismatch" lines.
//
//   guest_runner <guest.exe> [--interpret] [--max-calls N] [--words ADDR COUNT]
//                [--native WHICH]... [--pad BUTTONS[,RX,RY,LX,LY]] [--vblank-counter WHERE]
//                [--widescreen] [--dump-vram PATH] [--disc IMAGE]
//
// --dump-vram writes the GPU's VRAM after the run as a PPM image to PATH.
// --disc puts the disc image (CUE sheet, raw or 2048-byte image) into the CD-ROM drive.
// --widescreen turns the GTE's widescreen projection on after loading.
// --native registers the generated functions that WHICH names even with --interpret, as the game
//   has its own pad library and interrupt handler recompiled while other code is interpreted:
//   WHICH is a hex address, an inclusive hex range FIRST-LAST, or a symbol of <guest>.sym.txt.
// --pad hands the pad state (hex) to the runtime before the run; afterwards the pad buffers that
//   the guest registered must hold it, and then another state once set_pad_state is called.
// --spu-tone HZ mixes a second of the SPU's output after the run: it must be a sine of HZ
//   (within 0.5 %) at least 30 dB above the noise.
// --pad-frames FUNCTION RECORDS STATE/STATE/... calls the guest's FUNCTION (hex address or
//   symbol) once per STATE, with the frame number as its argument, after handing the state to
//   the runtime; the guest's RECORDS (8 bytes a frame: identity, 0x5A, buttons, sticks) must
//   then hold each state as the pad reported it.
// --vblank-counter names the guest's count of VBlank interrupts (hex address or symbol): the
//   count and a VBlank still pending must make up every VBlank the bus's cycles gave.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expected_results.hpp"
#include "formats/disc_image.hpp"
#include "formats/psx_exe.hpp"
#include "host/large_stack.hpp"
#include "kvrt_51208.hpp"
#include "runtime/machine.hpp"
#include "tests/support/runtime_access.hpp"
#include "tests/support/sine_analysis.hpp"

namespace {

using velko3::runtime::CpuContext;
using velko3::runtime::PadState;
using velko3::runtime::Runtime;

struct Options {
    const char* guest = nullptr;
    bool interpret = false;
    unsigned long long max_calls = 0;
    u32 words_address = 0;
    u32 words_count = 0;
    std::vector<std::string> natives;
    bool has_pad = false;
    PadState pad;
    double spu_tone = 0;
    std::string pad_frame_function;
    std::string pad_records;
    std::vector<PadState> pad_frames;
    std::string vblank_counter;
    bool widescreen = false;
    std::string dump_vram;
    std::string disc;
};

bool parse_hex(const std::string& text, u32& value) {
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    value = static_cast<u32>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// BUTTONS[,RX,RY,LX,LY], all hex; sticks left out stay at rest.
bool parse_pad(const std::string& text, PadState& pad) {
    std::vector<u32> fields;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, ',');) {
        u32 v = 0;
        if (!parse_hex(field, v)) return false;
        fields.push_back(v);
    }
    if (fields.empty() || fields.size() > 5 || fields[0] > 0xFFFF) return false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (fields[i] > 0xFF) return false;
    }
    pad.buttons = static_cast<u16>(fields[0]);
    u8* sticks[] = {&pad.right_x, &pad.right_y, &pad.left_x, &pad.left_y};
    for (std::size_t i = 1; i < fields.size(); ++i) *sticks[i - 1] = static_cast<u8>(fields[i]);
    return true;
}

// STATE/STATE/..., each as parse_pad reads it.
bool parse_pad_frames(const std::string& text, std::vector<PadState>& frames) {
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, '/');) {
        PadState pad;
        if (!parse_pad(field, pad)) return false;
        frames.push_back(pad);
    }
    return !frames.empty();
}

bool parse_options(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--interpret") {
            o.interpret = true;
        } else if (arg == "--spu-tone" && i + 1 < argc) {
            o.spu_tone = std::strtod(argv[++i], nullptr);
            if (!(o.spu_tone > 0)) return false;
        } else if (arg == "--pad-frames" && i + 3 < argc) {
            o.pad_frame_function = argv[++i];
            o.pad_records = argv[++i];
            if (!parse_pad_frames(argv[++i], o.pad_frames)) return false;
        } else if (arg == "--max-calls" && i + 1 < argc) {
            o.max_calls = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--words" && i + 2 < argc) {
            o.words_address = static_cast<u32>(std::strtoul(argv[++i], nullptr, 16));
            o.words_count = static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--native" && i + 1 < argc) {
            o.natives.emplace_back(argv[++i]);
        } else if (arg == "--pad" && i + 1 < argc) {
            if (!parse_pad(argv[++i], o.pad)) return false;
            o.has_pad = true;
        } else if (arg == "--vblank-counter" && i + 1 < argc) {
            o.vblank_counter = argv[++i];
        } else if (arg == "--widescreen") {
            o.widescreen = true;
        } else if (arg == "--dump-vram" && i + 1 < argc) {
            o.dump_vram = argv[++i];
        } else if (arg == "--disc" && i + 1 < argc) {
            o.disc = argv[++i];
        } else if (!o.guest && arg[0] != '-') {
            o.guest = argv[i];
        } else {
            return false;
        }
    }
    return o.guest != nullptr;
}

u64 fnv1a(const u8* data, std::size_t size) {
    u64 h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

void print_state(Runtime& rt, const CpuContext& ctx, const Options& o) {
    std::printf("halted=%d\n", ctx.halted ? 1 : 0);
    for (u32 i = 0; i < 32; ++i) std::printf("r%-2u=0x%08X%s", i, ctx.r[i], i % 4 == 3 ? "\n" : " ");
    std::printf("hi=0x%08X lo=0x%08X\n", ctx.hi, ctx.lo);
    std::printf("ram=%016llX\n", static_cast<unsigned long long>(fnv1a(rt.bus.ram.data(), rt.bus.ram.size())));
    std::printf("scratchpad=%016llX\n",
                static_cast<unsigned long long>(fnv1a(rt.bus.scratchpad.data(), rt.bus.scratchpad.size())));
    const auto& gpu = rt.bus.gpu;
    std::printf("vram=%016llX gp0=%llu draws=%llu uploads=%llu\n",
                static_cast<unsigned long long>(
                    fnv1a(reinterpret_cast<const u8*>(gpu.vram.data()), gpu.vram.size() * sizeof(u16))),
                static_cast<unsigned long long>(gpu.gp0_count), static_cast<unsigned long long>(gpu.draw_count),
                static_cast<unsigned long long>(gpu.upload_count));
    for (u32 i = 0; i < o.words_count; ++i) {
        std::printf("word[%u]=0x%08X\n", i, velko3::test::peek32(rt, o.words_address + 4 * i));
    }
    const auto* expected = velko3::test::find_expected_result(VELKO3_GUEST_PROGRAM);
    std::printf("expected=%s\n", expected && expected->v0 == ctx.r[2] ? "ok" : "mismatch");
}

void print_stats(const Runtime& rt, const CpuContext& ctx, const std::string& extra) {
    std::printf("stats: calls=%llu fallbacks=%llu irqs=%llu loop_ticks=%llu cycles=%llu%s\n",
                static_cast<unsigned long long>(rt.call_count), static_cast<unsigned long long>(rt.fallback_count),
                static_cast<unsigned long long>(rt.irq_count), static_cast<unsigned long long>(ctx.loop_ticks()),
                static_cast<unsigned long long>(velko3::test::total_cycles(rt)), extra.c_str());
}

// <guest>.sym.txt beside <guest>.exe, an `nm -n` listing ("ffffffff80010000 T _start": nm
// widens MIPS addresses to 64 bits, the low 32 count).
bool find_guest_symbol(const std::string& exe_path, const std::string& name, u32& address) {
    const std::string exe_suffix = ".exe";
    std::string path = exe_path;
    if (path.size() > exe_suffix.size() && path.ends_with(exe_suffix)) path.resize(path.size() - exe_suffix.size());
    std::ifstream in(path + ".sym.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string value, type, symbol;
        if (fields >> value >> type >> symbol && symbol == name && value.size() >= 8) {
            return parse_hex(value.substr(value.size() - 8), address);
        }
    }
    return false;
}

bool resolve_address(const Options& o, const std::string& which, u32& address) {
    return parse_hex(which, address) || find_guest_symbol(o.guest, which, address);
}

// With --interpret the table is empty but for these: the generated functions are taken from a
// runtime that has them all.
bool register_natives(Runtime& rt, const Options& o) {
    if (o.natives.empty()) return true;
    auto all = std::make_unique<Runtime>();
    velko3::gen::register_kvrt_51208_functions(*all);
    for (const std::string& which : o.natives) {
        u32 first = 0;
        u32 last = 0;
        const std::size_t dash = which.find('-');
        bool known = false;
        if (dash == std::string::npos) {
            known = resolve_address(o, which, first);
            last = first;
        } else {
            known = parse_hex(which.substr(0, dash), first) && parse_hex(which.substr(dash + 1), last);
        }
        bool any = false;
        for (const auto& [address, fn] : all->functions) {
            if (known && address >= first && address <= last) {
                rt.register_function(address, fn);
                any = true;
            }
        }
        if (!any) {
            std::fprintf(stderr, "--native %s: no generated function there\n", which.c_str());
            return false;
        }
    }
    return true;
}

// The pad buffer as the runtime writes it: status, analog type, buttons low and high, the
// four stick bytes; the second port's buffer says "no pad" in its first byte.
bool pad_buffers_hold(Runtime& rt, const PadState& pad) {
    const u8 expected[] = {0x00, 0x73, static_cast<u8>(pad.buttons), static_cast<u8>(pad.buttons >> 8),
                           pad.right_x, pad.right_y, pad.left_x, pad.left_y};
    for (u32 i = 0; i < sizeof expected; ++i) {
        if (velko3::test::peek8(rt, rt.pad_buffer1 + i) != expected[i]) return false;
    }
    return velko3::test::peek8(rt, rt.pad_buffer2) == 0xFF;
}

// The buffers the guest registered still hold the state given before the run (the guest's last
// pad call left polling on), and a new state reaches them at once.
void check_pad(Runtime& rt, const Options& o) {
    const bool registered = rt.pad_polling && velko3::runtime::is_ram_address(rt.pad_buffer1) &&
                            velko3::runtime::is_ram_address(rt.pad_buffer2);
    const bool at_exit = registered && pad_buffers_hold(rt, o.pad);
    PadState next = o.pad;
    next.buttons = static_cast<u16>(~next.buttons);
    next.right_x = static_cast<u8>(~next.right_x);
    next.left_y = static_cast<u8>(~next.left_y);
    rt.set_pad_state(next);
    const bool after_set = registered && pad_buffers_hold(rt, next);
    u8 small = 0;
    u8 large = 0;
    rt.get_rumble(small, large);
    std::printf("pad: polling=%d buffer1=0x%08X buffer2=0x%08X rumble=0x%02X,0x%02X\n", rt.pad_polling ? 1 : 0,
                rt.pad_buffer1, rt.pad_buffer2, small, large);
    std::printf("pad_buffers=%s\n", at_exit && after_set ? "ok" : "mismatch");
}

// Every VBlank the bus raised (one per kCyclesPerVblank cycles) was counted by the guest's
// handler, but for one raised after its last delivery, still pending; and every one it counted
// had one per-VBlank hook call.
std::string check_vblanks(Runtime& rt, u32 counter_address, u64 hooks) {
    const u32 counted = velko3::test::peek32(rt, counter_address);
    const u32 pending = (velko3::test::interrupt_status(rt) >> velko3::runtime::kIrqVblank) & 1;
    const u64 raised = velko3::test::total_cycles(rt) / velko3::runtime::kCyclesPerVblank;
    std::printf("vblank_model=%s\n", u64{counted} + pending == raised ? "ok" : "mismatch");
    std::printf("vblank_hooks=%s\n", hooks == counted ? "ok" : "mismatch");
    return " vblanks=" + std::to_string(counted) + " pending=" + std::to_string(pending) +
           " raised=" + std::to_string(raised) + " vblank_hooks=" + std::to_string(hooks);
}

// A second of what the SPU plays after the run, past a tenth of a second for the envelope and
// the interpolation to settle. The digest of the frames makes the two runs agree on every sample.
void check_spu_tone(Runtime& rt, double expected) {
    constexpr u32 kRate = velko3::runtime::Spu::kSampleRate;
    std::vector<s16> frames(2 * kRate);
    rt.bus.spu.mix(frames.data(), kRate / 10);
    rt.bus.spu.mix(frames.data(), kRate);
    std::vector<double> left;
    for (std::size_t i = 0; i < frames.size(); i += 2) left.push_back(frames[i]);
    const auto fit = velko3::test::measure_sine(left, kRate, expected * 0.9, expected * 1.1);
    const bool ok = std::fabs(fit.frequency - expected) <= expected * 0.005 && fit.snr_db >= 30;
    std::printf("spu_tone: frequency=%.2f snr_db=%.1f frames=%016llX\n", fit.frequency, fit.snr_db,
                static_cast<unsigned long long>(
                    fnv1a(reinterpret_cast<const u8*>(frames.data()), frames.size() * sizeof(s16))));
    std::printf("spu_tone=%s\n", ok ? "ok" : "mismatch");
}

// The record as the pad reports a state: identity 0x41 with the buttons alone while digital,
// 0x73 with the sticks once analog.
bool pad_record_holds(const u8* record, const PadState& pad, bool analog) {
    const u8 sticks = analog ? 0xFF : 0x00;
    const u8 expected[] = {static_cast<u8>(analog ? 0x73 : 0x41), 0x5A, static_cast<u8>(pad.buttons),
                           static_cast<u8>(pad.buttons >> 8), static_cast<u8>(pad.right_x & sticks),
                           static_cast<u8>(pad.right_y & sticks), static_cast<u8>(pad.left_x & sticks),
                           static_cast<u8>(pad.left_y & sticks)};
    return std::equal(std::begin(expected), std::end(expected), record);
}

// One call of the guest's frame function per state, the state set before it as the host sets
// it between frames. The guest reads digitally first and switches to analog once; both must
// be seen, in that order.
bool run_pad_frames(Runtime& rt, CpuContext& ctx, const Options& o) {
    u32 function = 0;
    u32 records = 0;
    if (!resolve_address(o, o.pad_frame_function, function) || !resolve_address(o, o.pad_records, records)) {
        std::fprintf(stderr, "--pad-frames: no such function or records\n");
        return false;
    }
    bool ok = true;
    bool seen_digital = false;
    bool seen_analog = false;
    for (u32 i = 0; i < o.pad_frames.size(); ++i) {
        rt.set_pad_state(o.pad_frames[i]);
        ctx.r[4] = i;
        ctx.r[31] = velko3::runtime::kReturnSentinel;
        const bool ran = velko3::host::run_with_large_stack(velko3::host::kGuestStackBytes,
                                                            [&] { rt.dispatch(ctx, function); });
        u8 record[8];
        for (u32 k = 0; k < 8; ++k) record[k] = velko3::test::peek8(rt, records + 8 * i + k);
        const bool analog = record[0] == 0x73;
        ok = ok && ran && !ctx.halted && pad_record_holds(record, o.pad_frames[i], analog) && !(seen_analog && !analog);
        (analog ? seen_analog : seen_digital) = true;
        std::printf("pad_frame[%u]=%02X %02X %02X %02X %02X %02X %02X %02X\n", i, record[0], record[1], record[2],
                    record[3], record[4], record[5], record[6], record[7]);
    }
    std::printf("pad_frames=%s\n", ok && seen_digital && seen_analog ? "ok" : "mismatch");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s <guest.exe> [--interpret] [--max-calls N] [--words ADDR COUNT] [--native WHICH]... "
                     "[--pad BUTTONS[,RX,RY,LX,LY]] [--vblank-counter WHERE] [--widescreen] [--dump-vram PATH] [--disc IMAGE]\n",
                     argv[0]);
        return 2;
    }
    u32 vblank_counter = 0;
    if (!options.vblank_counter.empty() && !resolve_address(options, options.vblank_counter, vblank_counter)) {
        std::fprintf(stderr, "--vblank-counter %s: no such address or symbol\n", options.vblank_counter.c_str());
        return 2;
    }
    velko3::formats::PsxExecutable exe;
    std::string error;
    if (!velko3::formats::load_psx_exe_file(options.guest, exe, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    velko3::formats::DiscImage disc;
    if (!options.disc.empty() && !disc.open(options.disc, &error)) {
        std::fprintf(stderr, "--disc %s: %s\n", options.disc.c_str(), error.c_str());
        return 1;
    }
    auto rt = std::make_unique<Runtime>();
    CpuContext ctx;
    rt->load_executable(exe, ctx);
    if (!options.disc.empty()) rt->bus.cdrom.disc = &disc;
    ctx.gte.set_widescreen(options.widescreen);
    rt->bios.log_enabled = false;
    if (!options.interpret) velko3::gen::register_kvrt_51208_functions(*rt);
    if (!register_natives(*rt, options)) return 2;
    if (options.has_pad) rt->set_pad_state(options.pad);
    u64 vblank_hooks = 0;
    if (vblank_counter != 0) rt->set_vblank_callback([&](Runtime&, CpuContext&) { ++vblank_hooks; });
    rt->set_max_calls(options.max_calls);
    const bool ran = velko3::host::run_guest_on_large_stack(*rt, ctx, exe.pc0);
    if (!ran) {
        std::fprintf(stderr, "could not start the guest thread\n");
        return 1;
    }
    std::fflush(stdout);
    print_state(*rt, ctx, options);
    if (options.has_pad) check_pad(*rt, options);
    if (options.spu_tone > 0) check_spu_tone(*rt, options.spu_tone);
    if (!options.pad_frames.empty() && !run_pad_frames(*rt, ctx, options)) return 2;
    const std::string extra = vblank_counter != 0 ? check_vblanks(*rt, vblank_counter, vblank_hooks) : "";
    print_stats(*rt, ctx, extra);
    if (!options.dump_vram.empty() && !rt->bus.gpu.dump_vram_ppm(options.dump_vram)) {
        std::fprintf(stderr, "--dump-vram %s: cannot write the file\n", options.dump_vram.c_str());
        return 1;
    }
    return 0;
}
