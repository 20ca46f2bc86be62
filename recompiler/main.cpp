#include "common/process_text.hpp"
#include "recompiler/commands.hpp"

// The arguments as UTF-8, so that a path of any letters reaches the commands whole.
int main(int argc, char** argv) {
    std::vector<std::string> arguments = velko3::utf8_arguments(argc, argv);
    std::vector<char*> pointers = velko3::argument_pointers(arguments);
    return velko3::recomp::run_recompiler(static_cast<int>(arguments.size()), pointers.data());
}
