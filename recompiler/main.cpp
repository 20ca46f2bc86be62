#include "recompiler/commands.hpp"

int main(int argc, char** argv) { return velko3::recomp::run_recompiler(argc, argv); }
