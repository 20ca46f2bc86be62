// velko3_game: the runtime program, linked with the generated sources of one guest.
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

int main(int argc, char** argv) {
    return velko3::host::run_game(argc, argv, &velko3::gen::register_kvrt_51208_functions);
}
