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

// Game words the QA runner and the headless hooks read each VBlank.
inline constexpr u32 kGameStateWord = 0x8006E424;      // 0 gameplay, 6 cutscene screen, 11 title
inline constexpr u32 kLevelIdWord = 0x8006C69C;        // id of the loaded level (10 or more)
inline constexpr u32 kLevelStateWord = 0x8006C5F8;     // signed; -1 once a cutscene is ready
inline constexpr u32 kTitleMenuStateWord = 0x8007F2DC; // low byte: the title menu's state
inline constexpr u32 kLoadStateWord = 0x8006FCA8;
inline constexpr u32 kPlayerPositionX = 0x80070408;    // then y and z in the next two words
inline constexpr u32 kPlayerPositionY = 0x8007040C;
inline constexpr u32 kPlayerPositionZ = 0x80070410;

// Values of the game state word that the QA runner tests.
inline constexpr u32 kGameStateGameplay = 0;
inline constexpr u32 kGameStateLevelIntro = 1;  // a level's opening dialog
inline constexpr u32 kGameStateMenu = 4;        // a menu over the game: pause or atlas
inline constexpr u32 kGameStateLoading = 5;
inline constexpr u32 kGameStateCutscene = 6;
inline constexpr u32 kGameStateTitle = 11;

// The game's level loader LoadLevel(a0 = 0 level / 6 cutscene, a1 = id), which the QA warp calls
// after clearing the four words below, and the function whose entry tells that the game sits in
// its frame loop, ready to be warped.
inline constexpr u32 kLoadLevelFunction = 0x8005854C;
inline constexpr u32 kWarpReadyFunction = 0x8005FCCC;
inline constexpr u32 kWarpClearedWords[] = {0x8006C678, 0x8006C8A0, 0x8006C7B4, 0x8006E118};

}  // namespace velko3::game
