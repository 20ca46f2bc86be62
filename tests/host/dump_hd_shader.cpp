// Writes the renderer's embedded shader text to standard output for outside checkers.
#include <cstdio>

#include "host/hd_shader.hpp"

int main() {
    const auto text = velko3::host::kHdShaderText;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
