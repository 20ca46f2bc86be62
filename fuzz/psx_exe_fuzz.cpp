// The PS-X EXE loader on arbitrary bytes, then the questions the recompiler asks of the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/psx_exe.hpp"

using namespace velko3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    formats::PsxExecutable exe;
    if (!formats::parse_psx_exe(std::vector<u8>(data, data + size), exe, nullptr)) return 0;
    const u32 probes[] = {exe.pc0, exe.t_addr, exe.end_address() - 4, exe.end_address(), exe.end_address() - 1,
                          exe.t_addr - 4, 0xFFFFFFFC, exe.t_addr + exe.t_size};
    for (const u32 address : probes) {
        if (exe.contains(address)) exe.read_word(address);
        exe.is_valid_code_address(address);
    }
    return 0;
}
