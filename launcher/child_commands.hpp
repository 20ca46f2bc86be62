#pragma once
// The command lines of the programs the launcher starts. Paths are quoted with
// quote_argument; the disc image is UTF-8 text.
#include <filesystem>
#include <string>

namespace velko3::launcher {

inline constexpr const wchar_t* kRecompilerExe = L"velko3_recomp.exe";
inline constexpr const wchar_t* kGameExe = L"velko3_game.exe";
inline constexpr const wchar_t* kBuildScript = L"build.ps1";
inline constexpr const wchar_t* kGeneratedFolder = L"generated";
inline constexpr const wchar_t* kManifestFile = L"kvrt_51208_manifest.cmake";

// The build script, which builds the recompiler.
std::wstring build_recompiler_command(const std::filesystem::path& script);
// The build script with -BuildGame, which builds the game from the generated sources.
std::wstring build_game_command(const std::filesystem::path& script);
std::wstring verify_command(const std::filesystem::path& recompiler, const std::string& disc_image);
std::wstring recompile_command(const std::filesystem::path& recompiler, const std::string& disc_image,
                               const std::filesystem::path& generated_folder);
// The game in window mode; the disc image and the data folder are passed only when not empty.
std::wstring game_command(const std::filesystem::path& game, const std::string& disc_image,
                          const std::wstring& data_folder);

}  // namespace velko3::launcher
