#pragma once
// The guest program file: a 2048-byte header, then the text loaded at t_addr.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/guest_memory.hpp"
#include "common/types.hpp"

namespace velko3::formats {

inline constexpr std::size_t kPsxExeHeaderSize = 2048;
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

// Why reading a PS-X EXE failed. Only a file that is no PS-X EXE may still be something else (the
// disc image that holds the game's executable).
enum class PsxExeReadFailure {
    none,
    not_psx_exe,  // missing, unopenable, not a regular file, shorter than the header or wrong magic
    too_large,    // its header and text pass kMaxPsxExeSize; refused before the text is read
    read_failed,  // the source could not hand over bytes it holds (a disc's sectors); no message
};

// Where an executable's bytes come from: a file or a disc entry of `size` bytes, of which `read`
// puts `length` bytes from `offset` (within the size) into `bytes`.
struct PsxExeSource {
    u64 size = 0;
    std::function<bool(u64 offset, u64 length, std::vector<u8>& bytes)> read;
};

// False, with the message, for a PS-X EXE of more than kMaxPsxExeSize bytes.
bool check_psx_exe_size(u64 size, std::string* error);
// The executable in a buffer already read, whatever its size.
bool parse_psx_exe(const std::vector<u8>& data, PsxExecutable& out, std::string* error);
// The one way an executable is loaded, from a file or from a disc: the header first; then, once
// the text it gives (t_size when non-zero and within the rest, else all the rest) is known to fit
// in guest RAM, the text alone. Bytes past the text are never read. `out` is left untouched on
// failure.
bool read_psx_exe(const PsxExeSource& source, PsxExecutable& out, std::string* error,
                  PsxExeReadFailure* failure = nullptr);
bool load_psx_exe_file(const std::filesystem::path& path, PsxExecutable& out, std::string* error,
                       PsxExeReadFailure* failure = nullptr);

}  // namespace velko3::formats
