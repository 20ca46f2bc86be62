#pragma once
// The guest program file: a 2048-byte header, then the text loaded at t_addr.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3::formats {

inline constexpr std::size_t kPsxExeHeaderSize = 2048;

struct PsxExeHeader {
    u32 pc0 = 0;
    u32 gp0 = 0;
    u32 t_addr = 0;
    u32 t_size = 0;
    u32 d_addr = 0;
    u32 d_size = 0;
    u32 b_addr = 0;
    u32 b_size = 0;
    u32 s_addr = 0;
    u32 s_size = 0;
    std::string marker;
};

struct PsxExecutable : PsxExeHeader {
    std::vector<u8> text;

    u32 load_address() const { return t_addr; }
    u32 end_address() const { return t_addr + static_cast<u32>(text.size()); }
    // All four bytes lie inside the text; compared without 32-bit wrap-around.
    bool contains(u32 address) const {
        return address >= t_addr && u64{address} + 4 <= u64{t_addr} + text.size();
    }
    bool is_valid_code_address(u32 address) const { return (address & 3) == 0 && contains(address); }
    // Callers test contains() first.
    u32 read_word(u32 address) const;
};

u32 read_le32(const u8* p);
bool parse_psx_exe(const std::vector<u8>& data, PsxExecutable& out, std::string* error);
bool load_psx_exe_file(const std::filesystem::path& path, PsxExecutable& out, std::string* error);

}  // namespace velko3::formats
