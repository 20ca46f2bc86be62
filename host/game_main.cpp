// velko3_game: the runtime program, linked with the generated sources of one guest.
#include "common/process_text.hpp"
#include "host/game_entry.hpp"
#include "kvrt_51208.hpp"

#ifdef _WIN32
#include <windows.h>
// Ask switchable-graphics drivers for the high-performance GPU.
extern "C" {
__declspec(dllexport) DWORD NvOptimusEnablement = 1;
__declspec(dllexport) int AmdPowerXpressRequestHighPerformance = 1;
}
#endif

// The arguments as UTF-8, so that a path of any letters reaches the game whole.
int main(int argc, char** argv) {
    std::vector<std::string> arguments = velko3::utf8_arguments(argc, argv);
    std::vector<char*> pointers = velko3::argument_pointers(arguments);
    return velko3::host::run_game(static_cast<int>(arguments.size()), pointers.data(),
                                  &velko3::gen::register_kvrt_51208_functions);
}
