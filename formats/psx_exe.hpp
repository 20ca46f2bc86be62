#pragma once
// The guest program file: a 2048-byte header, then the text loaded at t_addr.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3::formats {

inline constexpr std::size_t kPsxExeHeaderSize = 2048;
inline constexpr std::size_t kGuestRamSize = 0x200000;  // the console's 2 MB of main RAM
// No larger executable (header and text) can be loaded: its text would not fit in guest RAM.
inline constexpr u64 kMaxPsxExeSize = kPsxExeHeaderSize + kGuestRamSize;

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

// Why load_psx_exe_file failed. Only a file that is no PS-X EXE may still be something else (the
// disc image that holds the game's executable).
enum class PsxExeFileFailure {
    none,
    not_psx_exe,  // missing, unopenable, not a regular file, shorter than the header or wrong magic
    too_large,    // a PS-X EXE whose header and text pass kMaxPsxExeSize, refused before the text is read
};

u32 read_le32(const u8* p);
// False, with the message, for a PS-X EXE of more than kMaxPsxExeSize bytes: callers test the
// size they would read (a disc entry's, a file's header and text) before reading it.
bool check_psx_exe_size(u64 size, std::string* error);
bool parse_psx_exe(const std::vector<u8>& data, PsxExecutable& out, std::string* error);
bool load_psx_exe_file(const std::filesystem::path& path, PsxExecutable& out, std::string* error,
                       PsxExeFileFailure* failure = nullptr);

}  // namespace velko3::formats
