#pragma once
// Names of the game's files on its disc, looked up with DiscImage::find_file, and the sector
// format as the reports name it.

namespace velko3::recomp {

inline constexpr char kGuestExecutableName[] = "KVRT_512.08";
inline constexpr char kOtherRegionExecutableName[] = "KVRE_337.21";
inline constexpr char kSystemConfigName[] = "SYSTEM.CNF";
inline constexpr char kWadName[] = "WAD.WAD";
inline constexpr char kSpeechName[] = "SPEECH.STR";

inline const char* disc_format_name(bool raw) { return raw ? "MODE2/2352 raw BIN" : "ISO 2048"; }

}  // namespace velko3::recomp
