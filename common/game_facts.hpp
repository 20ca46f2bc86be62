#pragma once
// What this system knows about the one game it targets: the names of its files on the disc, the
// names the generated sources take from it, and the fixed guest addresses the runtime serves or
// watches. Every folder takes these from here.
#include "common/types.hpp"

namespace velko3::game {

// Files on the disc, as DiscImage::find_file looks them up.
inline constexpr char kExecutableName[] = "KVRT_512.08";
inline constexpr char kOtherRegionExecutableName[] = "KVRE_337.21";
inline constexpr char kSystemConfigName[] = "SYSTEM.CNF";
inline constexpr char kWadName[] = "WAD.WAD";
inline constexpr char kSpeechName[] = "SPEECH.STR";

// The generated sources: kvrt_51208.hpp, kvrt_51208_table.cpp, kvrt_51208_manifest.cmake,
// kvrt_part_NNN.cpp and register_kvrt_51208_functions.
inline constexpr char kGeneratedPrefix[] = "kvrt_51208";
inline constexpr char kGeneratedPartPrefix[] = "kvrt_part_";

// The backward branch that closes the game's wait for the frame counter word below.
inline constexpr u32 kSlowLoopBranch = 0x800597FC;
inline constexpr u32 kFrameCounterWord = 0x8006B560;

// Entry points of the game's pad library, served by the runtime instead of their bodies.
inline constexpr u32 kPadInitAndStart = 0x8005CD94;
inline constexpr u32 kPadStartPolling = 0x8005DD04;
inline constexpr u32 kPadStopPolling = 0x8005DD24;
inline constexpr u32 kPadPortState = 0x8005DD44;
inline constexpr u32 kPadControllerInfo = 0x8005DE10;
inline constexpr u32 kPadControllerMode = 0x8005DF08;
inline constexpr u32 kPadReady = 0x8005DFDC;
inline constexpr u32 kPadActuatorBuffer = 0x8005E014;
inline constexpr u32 kPadActuatorAlign = 0x8005E05C;
// The lowest and the highest of them, for the one range test at every function entry.
inline constexpr u32 kPadLibraryFirst = kPadInitAndStart;
inline constexpr u32 kPadLibraryLast = kPadActuatorAlign;

}  // namespace velko3::game
