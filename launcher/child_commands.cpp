/*
 * Builds the launcher's command lines as plain text and starts nothing itself. Each path passes
 * through quote_argument, so one with spaces stays a single argument, while the fixed switches are
 * added unquoted.
 */
#include "launcher/child_commands.hpp"

#include "launcher/command_quote.hpp"
#include "common/path_text.hpp"

namespace velko3::launcher {

std::wstring build_recompiler_command(const std::filesystem::path& script) {
    // The policy switch applies to this PowerShell process alone, and -NoProfile keeps the user's
    // profile scripts out of the build.
    return L"powershell.exe -NoProfile -ExecutionPolicy Bypass -File " + quote_argument(script.wstring());
}

std::wstring build_game_command(const std::filesystem::path& script) {
    // PowerShell hands whatever follows the -File path to the script, so the switch must come
    // after it.
    return build_recompiler_command(script) + L" -BuildGame";
}

std::wstring verify_command(const std::filesystem::path& recompiler, const std::string& disc_image) {
    return quote_argument(recompiler.wstring()) + L" verify " + quote_argument(utf8_to_wide(disc_image));
}

std::wstring recompile_command(const std::filesystem::path& recompiler, const std::string& disc_image,
                               const std::filesystem::path& generated_folder) {
    return quote_argument(recompiler.wstring()) + L" recompile " + quote_argument(utf8_to_wide(disc_image)) + L" " +
           quote_argument(generated_folder.wstring());
}

std::wstring game_command(const std::filesystem::path& game, const std::string& disc_image,
                          const std::wstring& data_folder) {
    std::wstring line = quote_argument(game.wstring());
    // An empty image is left out altogether, since a quoted empty string would still count as an
    // argument.
    if (!disc_image.empty()) line += L" " + quote_argument(utf8_to_wide(disc_image));
    line += L" --window";
    if (!data_folder.empty()) line += L" --data " + quote_argument(data_folder);
    return line;
}

}  // namespace velko3::launcher
