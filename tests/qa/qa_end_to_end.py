#!/usr/bin/env python3
"""QA runs of the game's program entry over the QA game fixture, checked from the outside: the
exit code, every line of qa_events.jsonl and qa_summary.json read with Python's json module
(key order included), the bitmaps read by ImageMagick, and the card image.

  qa_end_to_end.py --game PROGRAM --fixture qa_game_fixture.exe --work DIR --case NAME
                   [--native-game PROGRAM] [-- EMULATOR...]

The emulator (Wine for the Windows build) runs the game; --native-game names the native
program for the case that compares the two. Each run happens in its own folder under DIR with
relative paths, so the Windows program sees the same names.
"""
import argparse
import json
import math
import os
import shutil
import struct
import subprocess
import sys

# Keys after "event", in order, of every event a run over the fixture writes.
EVENT_KEYS = {
    "start": ["mode", "level_count", "play_frames", "load_timeout", "hd_enabled", "hd_adapter", "widescreen",
              "test_atlas", "test_memcard", "boot_load_save"],
    "boot_ok": ["vblanks", "wall_ms", "level_id", "boot_load_save", "title_bmp"],
    "boot_timeout": ["vblanks", "gs", "level_id", "lvl_st", "bmp"],
    "level_result": ["level_id", "level_name", "category", "load_ok", "status", "load_vblanks", "load_wall_ms",
                     "play_vblanks", "play_wall_ms", "final_gs", "final_level_id", "disp_w", "disp_h", "play_draws",
                     "play_flips", "play_vram_uploads", "play_cd_sectors", "play_xa_decoded", "play_spu_kon",
                     "play_spu_underruns", "play_spu_non_zero", "play_fallbacks", "play_dispatch_calls",
                     "load_fallbacks", "load_spu_underruns", "max_freeze_vblanks", "hd_captured", "hd_prims",
                     "hd_batches", "start_pos", "end_pos", "max_displacement", "pause_tested", "pause_entered",
                     "pause_resumed", "atlas_tested", "atlas_entered", "atlas_closed", "atlas_gs", "spawn_bmp",
                     "spawn_hd_bmp", "action_bmp", "action_hd_bmp", "pause_bmp", "atlas_bmp", "error_bmp", "notes"],
    "script_warp": ["vb", "target_level", "cutscene"],
    "script_gameplay_ready": ["vb", "waited_vb", "level_id"],
    "script_timeout": ["vb", "gs", "level_id"],
    "script_snap": ["vb", "level_id", "gs", "bmp", "hd_bmp"],
    "script_pause_done": ["vb", "gs"],
    "script_atlas_done": ["vb", "gs"],
    "script_check_moved": ["vb", "label", "level_id", "displacement", "pos"],
    "crash": ["exception_code", "vb", "target_level", "current_level", "gs", "pc", "sp", "ra", "last_func",
              "last_dispatch", "bmp"],
    "memcard_result": ["boot_load_save", "file_count", "sectors_read", "sectors_written", "files"],
    "finish": ["total_vblanks", "levels_tested"],
}
SUMMARY_KEYS = ["total_vblanks", "total_wall_ms", "boot_vblanks", "boot_wall_ms", "hd_enabled", "widescreen",
                "total_dispatch_calls", "total_fallbacks", "total_draws", "total_flips", "total_spu_underruns",
                "levels_tested"]
# The only values that differ between two runs of the same QA command: times measured on the
# host's clock.
TIMED_KEYS = {"wall_ms", "load_wall_ms", "play_wall_ms", "total_wall_ms", "boot_wall_ms"}

# What the fixture draws (qa_game_fixture.c), as a 15-bit display shows it in 8 bits a channel.
TITLE_BLUE = (0, 0, 160)
GAMEPLAY_GREEN = (0, 160, 0)
PAUSE_GREY = (96, 96, 96)
ATLAS_BROWN = (160, 112, 48)
CUTSCENE_PURPLE = (128, 0, 128)
LOADING_BLACK = (0, 0, 0)
PLAYER_RED = (224, 0, 0)
DISPLAY = (320, 240)
CARD_BYTES = 128 * 1024
SAVE_NAME = "BAQAFIXTURE"
SAVE_BYTES = 8192

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Run:
    """One run of the game in its own folder: exit code, output, events and summary."""

    def __init__(self, args, name, game_args, settings=None, out="out", game=None, keep=False):
        self.dir = os.path.join(args.work, name)
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir, exist_ok=True)
        exe = os.path.join(self.dir, "fixture.exe")
        shutil.copyfile(args.fixture, exe)
        if settings:
            patch_settings(exe, settings)
        command = list(args.emulator) + [game or args.game, "fixture.exe", "--qa-out", out] + game_args
        done = subprocess.run(command, cwd=self.dir, capture_output=True, timeout=600)
        self.rc = done.returncode
        self.stdout = done.stdout.decode("utf-8", "replace").replace("\r", "")
        self.stderr = done.stderr.decode("utf-8", "replace").replace("\r", "")
        self.out = os.path.join(self.dir, out)
        self.events = read_events(os.path.join(self.out, "qa_events.jsonl"), name)
        self.summary = read_summary(os.path.join(self.out, "qa_summary.json"), name)
        self.name = name

    def of(self, event):
        return [e for e in self.events if e["event"] == event]

    def bmp(self, file):
        return os.path.join(self.out, file)


def patch_settings(exe, settings):
    """The fixture's settings block, found by its magic: load, intro, opening and cutscene
    frames, title lock, stalled level, crash level (qa_game_fixture.c)."""
    names = ["load_frames", "intro_frames", "opening_frames", "cutscene_frames", "title_locked", "stalled_level",
             "crash_level"]
    data = bytearray(open(exe, "rb").read())
    at = data.find(b"QAFIXSET")
    assert at > 0 and data.find(b"QAFIXSET", at + 1) < 0, "settings block not found once"
    for key, value in settings.items():
        struct.pack_into("<I", data, at + 8 + 4 * names.index(key), value)
    open(exe, "wb").write(bytes(data))


def read_events(path, name):
    events = []
    if not check(os.path.isfile(path), f"{name}: no qa_events.jsonl"):
        return events
    raw = open(path, "rb").read().decode("utf-8")
    check(raw.endswith("\n"), f"{name}: the event file does not end with a line end")
    for number, line in enumerate(raw.splitlines(), 1):
        try:
            event = json.loads(line)
        except ValueError as error:
            check(False, f"{name}: event line {number} is no JSON ({error}): {line}")
            continue
        keys = list(event.keys())
        expected = EVENT_KEYS.get(event.get("event"))
        check(keys[:1] == ["event"] and expected is not None and keys[1:] == expected,
              f"{name}: event line {number} has keys {keys}")
        events.append(event)
    return events


def read_summary(path, name):
    if not os.path.isfile(path):
        return None
    summary = json.loads(open(path, "rb").read().decode("utf-8"))
    check(list(summary.keys()) == SUMMARY_KEYS, f"{name}: summary keys {list(summary.keys())}")
    return summary


def bitmap_size(path):
    done = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True)
    if done.returncode != 0:
        return None
    kind, width, height = done.stdout.split()
    return kind, int(width), int(height)


def pixel(path, x, y):
    done = subprocess.run(["convert", f"{path}[1x1+{x}+{y}]", "-depth", "8", "rgb:-"], capture_output=True)
    return tuple(done.stdout[:3]) if done.returncode == 0 and len(done.stdout) >= 3 else None


def close_to(color, wanted, tolerance=12):
    return color is not None and all(abs(a - b) <= tolerance for a, b in zip(color, wanted))


def has_color(path, wanted):
    """Some pixel of the picture is the colour (a histogram through ImageMagick)."""
    done = subprocess.run(["convert", path, "-depth", "8", "-format", "%c", "histogram:info:-"], capture_output=True,
                          text=True)
    for line in done.stdout.splitlines():
        if "(" not in line:
            continue
        values = line.split("(", 1)[1].split(")", 1)[0].split(",")
        try:
            color = tuple(int(float(v)) for v in values[:3])
        except ValueError:
            continue
        if close_to(color, wanted):
            return True
    return False


def check_bitmap(run, file, background, also=None):
    path = run.bmp(file)
    size = bitmap_size(path) if os.path.isfile(path) else None
    if not check(size is not None and size[0].startswith("BMP") and size[1:] == DISPLAY,
                 f"{run.name}: {file} is {size}, expected a {DISPLAY} BMP"):
        return
    check(close_to(pixel(path, 2, 2), background), f"{run.name}: {file} corner is {pixel(path, 2, 2)}, expected {background}")
    if also:
        check(has_color(path, also), f"{run.name}: {file} shows no {also}")


def check_clean_exit(run):
    check(run.rc == 0, f"{run.name}: exit code {run.rc}\nstdout:\n{run.stdout[-2000:]}\nstderr:\n{run.stderr[-2000:]}")


def check_sequence(run, names):
    got = [e["event"] for e in run.events]
    check(got == names, f"{run.name}: events {got}, expected {names}")


def result(run, level):
    found = [e for e in run.of("level_result") if e["level_id"] == level]
    check(len(found) == 1, f"{run.name}: {len(found)} level_result events for level {level}")
    return found[0] if found else None


def check_played(run, r, category, captures=True):
    check(r["load_ok"] is True and r["status"] == "ok", f"{run.name}: level {r['level_id']} {r['status']}")
    check(r["category"] == category and r["level_name"] != "", f"{run.name}: level {r['level_id']} is {r['category']}")
    check((r["disp_w"], r["disp_h"]) == DISPLAY, f"{run.name}: display {r['disp_w']}x{r['disp_h']}")
    # The fixture shows a new frame every VBlank, so play never freezes for long.
    check(r["play_flips"] >= r["play_vblanks"] - 2 and r["max_freeze_vblanks"] <= 2,
          f"{run.name}: level {r['level_id']} flips {r['play_flips']} of {r['play_vblanks']}, freeze {r['max_freeze_vblanks']}")
    check(r["play_draws"] > 0 and r["play_dispatch_calls"] > 0, f"{run.name}: level {r['level_id']} draws nothing")
    if captures:
        check(r["spawn_bmp"] == "lvl_%02u_spawn.bmp" % r["level_id"], f"{run.name}: spawn_bmp {r['spawn_bmp']!r}")


def check_summary(run, levels):
    s = run.summary
    if not check(s is not None, f"{run.name}: no qa_summary.json"):
        return
    finish = run.of("finish")
    check(s["levels_tested"] == levels and finish and finish[0]["levels_tested"] == levels,
          f"{run.name}: levels_tested {s['levels_tested']}")
    check(finish and finish[0]["total_vblanks"] == s["total_vblanks"], f"{run.name}: finish and summary disagree")
    boot = run.of("boot_ok")
    check(not boot or boot[0]["vblanks"] == s["boot_vblanks"], f"{run.name}: boot_vblanks differ")
    check(s["total_flips"] > 0 and s["total_draws"] > 0 and s["hd_enabled"] is False, f"{run.name}: summary {s}")


# ---- the cases --------------------------------------------------------------------------------


def case_sweep(args):
    """The smoke preset: a boot, five levels played, every capture of a default level."""
    run = Run(args, "sweep", ["--qa-levels", "smoke"])
    check_clean_exit(run)
    check_sequence(run, ["start", "boot_ok"] + ["level_result"] * 5 + ["finish"])
    start = run.events[0] if run.events else {}
    check(start.get("mode") == "levels" and start.get("level_count") == 5 and start.get("play_frames") == 240 and
          start.get("load_timeout") == 2400 and start.get("hd_enabled") is False, f"sweep: start {start}")
    boot = run.of("boot_ok")
    check(boot and boot[0]["level_id"] == 10 and boot[0]["title_bmp"] == "boot_title.bmp", f"sweep: boot {boot}")
    check_summary(run, 5)
    categories = {10: "homeworld", 11: "level", 20: "homeworld", 30: "homeworld", 40: "homeworld"}
    for level, category in categories.items():
        r = result(run, level)
        if r:
            check_played(run, r, category)
            check(r["play_vblanks"] == 240 and r["final_level_id"] == level and r["final_gs"] == 0,
                  f"sweep: level {level} played {r['play_vblanks']} ending in {r['final_level_id']}/{r['final_gs']}")
            check(r["pause_tested"] and r["pause_entered"] and r["pause_resumed"], f"sweep: level {level} pause test")
            check(not r["atlas_tested"] and r["atlas_bmp"] == "", f"sweep: level {level} atlas without --qa-atlas")
    first = result(run, 10)
    if first and boot:
        # The boot ended in the first level of the list: no warp, the boot's load figures.
        check(first["load_vblanks"] == boot[0]["vblanks"], "sweep: level 10 was not taken as loaded at boot")
    warped = result(run, 11)
    if warped:
        check(0 < warped["load_vblanks"] < 400, f"sweep: level 11 loaded in {warped['load_vblanks']} VBlanks")
    check_playtest_moves(run, first)
    check_bitmap(run, "boot_title.bmp", TITLE_BLUE)
    check_bitmap(run, "lvl_10_spawn.bmp", GAMEPLAY_GREEN, PLAYER_RED)
    check_bitmap(run, "lvl_11_action.bmp", GAMEPLAY_GREEN, PLAYER_RED)
    check_bitmap(run, "lvl_40_pause.bmp", PAUSE_GREY)
    if run.summary and run.summary["total_wall_ms"] > 0:
        rate = run.summary["total_vblanks"] / (run.summary["total_wall_ms"] / 1000.0)
        print(f"sweep: {run.summary['total_vblanks']} VBlanks in {run.summary['total_wall_ms']:.1f} ms "
              f"({rate:.0f} VBlanks per second)")


def check_playtest_moves(run, r):
    """The movement schedule over 180 VBlanks in quarters: up, right, left, up; the fixture moves
    the player 10 a frame up with the stick and the d-pad, 6 up and 9 sideways in the diagonal
    quarters, so the player ends about 1,440 further up and back where it started across."""
    if not r:
        return
    dx = r["end_pos"][0] - r["start_pos"][0]
    dz = r["end_pos"][2] - r["start_pos"][2]
    check(abs(dx) <= 10 and abs(dz + 1440) <= 10,
          f"{run.name}: level {r['level_id']} moved from {r['start_pos']} to {r['end_pos']}")
    # The end is the farthest point of the path (a jump lifts the player 40 on the way).
    check(abs(r["max_displacement"] - math.hypot(dx, dz)) <= 40, f"{run.name}: max_displacement {r['max_displacement']}")


def case_list(args):
    """A comma list with a cutscene, an id that never loads and an ordinary level."""
    run = Run(args, "list", ["--qa-levels", "10, 61,19,11", "--qa-load-timeout", "120", "--qa-no-pause",
                             "--qa-play-frames", "60"])
    check_clean_exit(run)
    check_sequence(run, ["start", "boot_ok"] + ["level_result"] * 4 + ["finish"])
    check_summary(run, 4)
    r = result(run, 10)
    if r:
        check_played(run, r, "homeworld")
        check(not r["pause_tested"] and r["action_bmp"] == "", f"list: level 10 with --qa-no-pause: {r}")
    cut = result(run, 61)
    if cut:
        check_played(run, cut, "cutscene")
        check(cut["final_level_id"] == 61 and cut["final_gs"] == 6 and cut["play_vblanks"] == 60,
              f"list: cutscene {cut}")
        check(cut["action_bmp"] == "lvl_61_action.bmp" and cut["end_pos"] == [0, 0, 0] and cut["max_displacement"] == 0,
              f"list: cutscene captures/position {cut}")
        check_bitmap(run, "lvl_61_spawn.bmp", CUTSCENE_PURPLE)
    stalled = result(run, 19)
    if stalled:
        check(stalled["load_ok"] is False and stalled["status"] == "load_timeout" and stalled["category"] == "unknown" and
              stalled["level_name"] == "Level 19", f"list: level 19 {stalled}")
        check(stalled["load_vblanks"] == 120 and stalled["play_vblanks"] == 0 and stalled["play_draws"] == 0 and
              stalled["play_flips"] == 0 and stalled["spawn_bmp"] == "", f"list: level 19 figures {stalled}")
        check(stalled["final_gs"] == 5 and (stalled["disp_w"], stalled["disp_h"]) == DISPLAY,
              f"list: level 19 final state {stalled}")
        check(stalled["notes"].startswith("Timed out waiting for level/cutscene ready (final gs=5, cur_lid=") and
              stalled["notes"].endswith(", lvl_st=0)"), f"list: level 19 notes {stalled['notes']!r}")
        check(stalled["error_bmp"] == "lvl_19_timeout.bmp", f"list: error_bmp {stalled['error_bmp']!r}")
        check_bitmap(run, "lvl_19_timeout.bmp", LOADING_BLACK)
        check("[QA FAIL] Level 19 (Level 19): Timed out waiting" in run.stderr, "list: no [QA FAIL] line")
    after = result(run, 11)
    if after:
        check_played(run, after, "level")
    return run


def case_boot_timeout(args):
    """A title screen that never ends: the boot times out, and the run still ends cleanly."""
    run = Run(args, "boot_timeout", ["--qa-levels", "10"], settings={"title_locked": 1})
    check_clean_exit(run)
    check_sequence(run, ["start", "boot_timeout", "finish"])
    timeout = run.of("boot_timeout")
    if timeout:
        t = timeout[0]
        check(t["vblanks"] == 6000 and t["gs"] == 11 and t["level_id"] == 0 and t["lvl_st"] == 0 and
              t["bmp"] == "boot_timeout.bmp", f"boot_timeout: {t}")
    check("[QA FAIL] Boot timeout at vb=6000 (gs=11 lid=0 lvl_st=0)" in run.stderr, "boot_timeout: no [QA FAIL] line")
    check_bitmap(run, "boot_timeout.bmp", TITLE_BLUE)
    check_summary(run, 0)


def case_menus(args):
    """Pause and atlas tests in one level: both menus open and close."""
    run = Run(args, "menus", ["--qa-levels", "10", "--qa-atlas", "--qa-play-frames", "100"])
    check_clean_exit(run)
    r = result(run, 10)
    if r:
        check_played(run, r, "homeworld")
        check(r["play_vblanks"] == 100 + 340, f"menus: played {r['play_vblanks']}")
        check(r["pause_tested"] and r["pause_entered"] and r["pause_resumed"] and r["pause_bmp"] == "lvl_10_pause.bmp",
              f"menus: pause {r}")
        check(r["atlas_tested"] and r["atlas_entered"] and r["atlas_closed"] and r["atlas_gs"] == 4 and
              r["atlas_bmp"] == "lvl_10_atlas.bmp", f"menus: atlas {r}")
        check(r["final_gs"] == 0, f"menus: final gs {r['final_gs']}")
    check_bitmap(run, "lvl_10_pause.bmp", PAUSE_GREY)
    check_bitmap(run, "lvl_10_atlas.bmp", ATLAS_BROWN)


def card_files(path):
    """Names and sizes of the files in a card image, read from its directory frames."""
    data = open(path, "rb").read()
    files = []
    for block in range(1, 16):
        frame = data[128 * block:128 * block + 128]
        state = struct.unpack_from("<I", frame, 0)[0]
        if state == 0x51:  # the first block of a file
            size = struct.unpack_from("<I", frame, 4)[0]
            name = frame[10:30].split(b"\0", 1)[0].decode("ascii", "replace")
            files.append((name, size))
    return files


ODD_NAME = b"BA\xffODD"


def add_card_file(path, name):
    """A one-block file in the first free block of a card image, its directory frame renewed."""
    data = bytearray(open(path, "rb").read())
    for block in range(1, 16):
        frame = 128 * block
        if data[frame] & 0xF0 == 0xA0:
            data[frame:frame + 128] = bytes(128)
            struct.pack_into("<IIH", data, frame, 0x51, 8192, 0xFFFF)
            data[frame + 10:frame + 10 + len(name)] = name
            checksum = 0
            for b in data[frame:frame + 127]:
                checksum ^= b
            data[frame + 127] = checksum
            open(path, "wb").write(bytes(data))
            return
    check(False, f"no free block on {path}")


def case_memcard(args):
    """The isolated card in the output folder gets the fixture's save; a second run boots through
    the title's load path from it."""
    run = Run(args, "memcard", ["--qa-levels", "10,20", "--qa-memcard", "--qa-play-frames", "30", "--qa-no-pause"])
    check_clean_exit(run)
    check_sequence(run, ["start", "boot_ok", "level_result", "level_result", "memcard_result", "finish"])
    card = run.bmp("qa_slot1.mcr")
    check(os.path.isfile(card) and os.path.getsize(card) == CARD_BYTES, "memcard: no isolated card in the output folder")
    check(not os.path.exists(os.path.join(run.dir, "saves")), "memcard: a card outside the output folder was made")
    report = run.of("memcard_result")
    if report:
        m = report[0]
        files = [(f["name"], f["size"]) for f in m["files"]]
        check(m["boot_load_save"] is False and m["file_count"] == 1 and files == [(SAVE_NAME, SAVE_BYTES)] and
              m["sectors_written"] > 0, f"memcard: report {m}")
        check(m["files"] and 1 <= m["files"][0]["head_block"] <= 15, f"memcard: head block {m['files']}")
        if os.path.isfile(card):
            check(card_files(card) == files, f"memcard: the card holds {card_files(card)}, the report {files}")
    start = run.events[0] if run.events else {}
    check(start.get("test_memcard") is True and start.get("boot_load_save") is False, f"memcard: start {start}")
    # A second file whose name is no UTF-8: the events stay valid UTF-8 (read_events decodes
    # them strictly), the byte written as \u00ff.
    if os.path.isfile(card):
        add_card_file(card, ODD_NAME)

    again = Run(args, "memcard", ["--qa-levels", "20", "--qa-load-save", "--qa-play-frames", "30", "--qa-no-pause"],
                keep=True)
    again.name = "memcard_load"
    check_clean_exit(again)
    boot = again.of("boot_ok")
    # The save names the hub of the last level played, 20.
    check(boot and boot[0]["level_id"] == 20 and boot[0]["boot_load_save"] is True, f"memcard_load: boot {boot}")
    r = result(again, 20)
    if r and boot:
        check(r["status"] == "ok" and r["load_vblanks"] == boot[0]["vblanks"], f"memcard_load: level 20 {r}")
    report = again.of("memcard_result")
    check(report and report[0]["boot_load_save"] is True and report[0]["sectors_read"] > 0,
          f"memcard_load: report {report}")
    check(report and ODD_NAME.decode("latin-1") in [f["name"] for f in report[0]["files"]],
          f"memcard_load: the odd name is not listed: {report}")


SCRIPT = """# the fixture driven command by command
wait_gameplay 600
CHECK_MOVED start
INPUT 60 RIGHT 255 128     # 9 a frame to the right
CHECK_MOVED after_right
SNAP shots/level10
PAUSE_TEST
ATLAS_TEST
WARP 11
WAIT_GAMEPLAY 600          # closes the level's intro box with Cross
WARP_CUTSCENE 61
INPUT 50
SNAP cutscene
WARP 19
WAIT_GAMEPLAY 120          # never loads
BOGUS 1 2 3
SNAP ../outside            # names that leave the output folder are refused
SNAP {absolute}
SNAP C:drive
"""


def case_script(args):
    """Waits, inputs, captures, menu tests, movement checks and warps, one after the other; a
    wait that never ends times out and the script goes on."""
    run_dir = os.path.join(args.work, "script")
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    absolute = os.path.join(os.path.abspath(run_dir), "absolute")
    refused = ["../outside", absolute, "C:drive"]
    with open(os.path.join(run_dir, "drive.qa"), "w") as f:
        f.write(SCRIPT.format(absolute=absolute))
    run = Run(args, "script", ["--qa-script", "drive.qa"], keep=True)
    check_clean_exit(run)
    names = ["start", "boot_ok", "script_gameplay_ready", "script_check_moved", "script_check_moved", "script_snap",
             "script_pause_done", "script_atlas_done", "script_warp", "script_gameplay_ready", "script_warp",
             "script_snap", "script_warp", "script_timeout"] + ["script_snap"] * len(refused) + ["finish"]
    # Nothing of a refused capture is written, in the output folder or beside it.
    for name in refused:
        check(f"[QA WARN] SNAP {name} refused: a capture name must stay in the output folder" in run.stderr,
              f"script: no refusal line for {name}")
    written = sorted(os.listdir(run_dir)) + sorted(os.listdir(run.out))
    check(not [f for f in written if f.split(".")[0] in ("outside", "absolute", "C:drive")],
          f"script: a refused capture was written: {written}")
    check_sequence(run, names)
    if [e["event"] for e in run.events] != names:
        return
    e = run.events
    check(e[0]["mode"] == "script", f"script: start {e[0]}")
    # Still in gameplay after the boot: the wait ends on its first VBlank.
    check(e[2]["waited_vb"] == 1 and e[2]["level_id"] == 10, f"script: first wait {e[2]}")
    check(e[3]["label"] == "start" and e[3]["displacement"] == 0, f"script: first check {e[3]}")
    moved = e[4]["pos"][0] - e[3]["pos"][0]
    check(e[4]["label"] == "after_right" and 9 * 59 <= moved <= 9 * 60 and abs(e[4]["displacement"] - moved) < 1e-6,
          f"script: moved {moved}, {e[4]}")
    check(e[5]["bmp"] == "shots/level10.bmp" and e[5]["hd_bmp"] == "" and e[5]["gs"] == 0, f"script: snap {e[5]}")
    check_bitmap(run, "shots/level10.bmp", GAMEPLAY_GREEN, PLAYER_RED)
    check(e[6]["gs"] == 0 and e[7]["gs"] == 0, f"script: menus left open {e[6]} {e[7]}")
    check(e[8]["target_level"] == 11 and e[8]["cutscene"] is False, f"script: warp {e[8]}")
    check(e[9]["level_id"] == 11, f"script: second wait {e[9]}")
    check(e[10]["target_level"] == 61 and e[10]["cutscene"] is True, f"script: cutscene warp {e[10]}")
    check(e[11]["gs"] == 6 and e[11]["level_id"] == 61 and e[11]["bmp"] == "cutscene.bmp", f"script: snap {e[11]}")
    check_bitmap(run, "cutscene.bmp", CUTSCENE_PURPLE)
    check(e[12]["target_level"] == 19 and e[13]["gs"] == 5, f"script: timeout {e[13]}")
    check(e[13]["vb"] - e[12]["vb"] == 120, f"script: timed out after {e[13]['vb'] - e[12]['vb']} VBlanks")
    for snap in e[14:-1]:
        check(snap["bmp"] == "" and snap["hd_bmp"] == "", f"script: a refused capture is reported as {snap}")
    check(e[-1]["levels_tested"] == 0, "script: a script run tests no level")


def case_crash(args):
    """A guest that stops abnormally in the second level: the crash record follows the first
    level's result, and the run still ends with its report."""
    run = Run(args, "crash", ["--qa-levels", "10,11", "--qa-play-frames", "60", "--qa-no-pause"],
              settings={"crash_level": 11})
    check_clean_exit(run)
    check_sequence(run, ["start", "boot_ok", "level_result", "crash", "finish"])
    crash = run.of("crash")
    if crash:
        c = crash[0]
        check(c["exception_code"] == 0 and c["target_level"] == 11 and c["current_level"] == 11 and c["gs"] == 0 and
              c["bmp"] == "lvl_11_crash.bmp", f"crash: {c}")
        check_bitmap(run, "lvl_11_crash.bmp", GAMEPLAY_GREEN, PLAYER_RED)
    results = run.of("level_result")
    check(len(results) == 1 and results[0]["level_id"] == 10, "crash: the level cut short was recorded")


def without_times(events):
    return [{k: v for k, v in e.items() if k not in TIMED_KEYS} for e in events]


def case_determinism(args):
    """Two runs of the same sweep: identical events and summary but for the host-clock times."""
    a = case_list(args)
    b = Run(args, "list_again", ["--qa-levels", "10, 61,19,11", "--qa-load-timeout", "120", "--qa-no-pause",
                                 "--qa-play-frames", "60"])
    check(without_times(a.events) == without_times(b.events), "determinism: the events of two runs differ")
    check(a.summary and b.summary and without_times([a.summary]) == without_times([b.summary]),
          "determinism: the summaries of two runs differ")
    for name in ["lvl_10_spawn.bmp", "lvl_61_action.bmp", "lvl_19_timeout.bmp"]:
        check(open(a.bmp(name), "rb").read() == open(b.bmp(name), "rb").read(), f"determinism: {name} differs")


def case_native_events(args):
    """The Windows program writes the events the native program writes."""
    game_args = ["--qa-levels", "10,61,19,11", "--qa-load-timeout", "120", "--qa-play-frames", "90", "--qa-atlas"]
    here = Run(args, "here", game_args)
    check_clean_exit(here)
    native_args = argparse.Namespace(**vars(args))
    native_args.emulator = []
    native = Run(native_args, "native", game_args, game=args.native_game)
    check_clean_exit(native)
    check(len(here.events) == 7 and without_times(here.events) == without_times(native.events),
          "native_events: the two programs' events differ")
    for name in ["lvl_10_spawn.bmp", "lvl_10_atlas.bmp", "lvl_61_spawn.bmp", "lvl_19_timeout.bmp"]:
        check(os.path.isfile(here.bmp(name)) and open(here.bmp(name), "rb").read() == open(native.bmp(name), "rb").read(),
              f"native_events: {name} differs")


def case_hd(args):
    """--qa-hd: HD captures beside the software ones when the headless renderer starts, the
    warning and software captures only when it does not."""
    run = Run(args, "hd", ["--qa-levels", "10", "--qa-hd", "--qa-play-frames", "100", "--qa-no-pause"])
    check_clean_exit(run)
    # One level and no card: exactly these four lines.
    check_sequence(run, ["start", "boot_ok", "level_result", "finish"])
    start = run.events[0] if run.events else {}
    r = result(run, 10)
    ready = "[QA] Headless Direct3D 11 HD ready (720x540, " in run.stdout
    if ready:
        check(start.get("hd_enabled") is True and start.get("hd_adapter") != "", f"hd: start {start}")
        check(r and r["hd_captured"] and r["spawn_hd_bmp"] == "lvl_10_spawn_hd.bmp", f"hd: result {r}")
        size = bitmap_size(run.bmp("lvl_10_spawn_hd.bmp"))
        check(size is not None and size[0].startswith("BMP") and size[1:] == (720, 540), f"hd: HD capture is {size}")
        check(os.path.isfile(run.bmp("boot_title_hd.bmp")), "hd: no HD title capture")
    else:
        check("[QA WARN] Failed to initialize headless Direct3D 11; continuing SW-only." in run.stderr,
              f"hd: neither ready nor the warning:\n{run.stdout[-1500:]}\n{run.stderr[-1500:]}")
        check(start.get("hd_enabled") is False and start.get("hd_adapter") == "", f"hd: start {start}")
        check(r and not r["hd_captured"] and r["spawn_hd_bmp"] == "" and r["action_hd_bmp"] == "", f"hd: result {r}")
        check(not [f for f in os.listdir(run.out) if f.endswith("_hd.bmp")], "hd: HD captures without a renderer")
        check(run.summary and run.summary["hd_enabled"] is False, "hd: the summary reports HD on")
    check_bitmap(run, "lvl_10_spawn.bmp", GAMEPLAY_GREEN, PLAYER_RED)
    if args.hd_never and ready:
        check(False, "hd: the renderer cannot be ready on this platform")
    if args.hd_always and not ready:
        check(False, "hd: the renderer did not start with a shader this platform compiles")


CASES = {
    "sweep": case_sweep,
    "list": case_list,
    "boot_timeout": case_boot_timeout,
    "menus": case_menus,
    "memcard": case_memcard,
    "script": case_script,
    "crash": case_crash,
    "determinism": case_determinism,
    "native_events": case_native_events,
    "hd": case_hd,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--native-game")
    parser.add_argument("--hd-never", action="store_true", help="the platform has no Direct3D 11")
    parser.add_argument("--hd-always", action="store_true", help="the game's renderer must start")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    args.fixture = os.path.abspath(args.fixture)
    args.game = os.path.abspath(args.game)
    os.makedirs(args.work, exist_ok=True)
    CASES[args.case](args)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{args.case}: {'ok' if not failures else 'failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
