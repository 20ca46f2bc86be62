#pragma once
// main of velko3_game, apart from the generated code: the registration function that fills
// the function table is handed in, so the program entry builds and is tested on its own.
namespace velko3::runtime {
class Runtime;
}

namespace velko3::host {

using RegisterFunctions = void (*)(runtime::Runtime&);

// The arguments are UTF-8 text.
int run_game(int argc, char** argv, RegisterFunctions register_functions);

}  // namespace velko3::host
