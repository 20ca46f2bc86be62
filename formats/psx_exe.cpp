#include "formats/psx_exe.hpp"

#include <cstring>
#include <fstream>

namespace velko3::formats {
namespace {

constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr std::size_t kMarkerOffset = 0x4C;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

u32 read_le32(const u8* p) {
    return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
}

u32 PsxExecutable::read_word(u32 address) const { return read_le32(text.data() + (address - t_addr)); }

bool parse_psx_exe(const std::vector<u8>& data, PsxExecutable& out, std::string* error) {
    if (data.size() < kPsxExeHeaderSize) return fail(error, "PS-X EXE buffer smaller than 2048-byte header.");
    if (std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) return fail(error, "Invalid PS-X EXE magic.");

    PsxExeHeader h;
    u32* const words[] = {&h.pc0, &h.gp0, &h.t_addr, &h.t_size, &h.d_addr,
                          &h.d_size, &h.b_addr, &h.b_size, &h.s_addr, &h.s_size};
    for (std::size_t i = 0; i < std::size(words); ++i) *words[i] = read_le32(data.data() + 0x10 + 4 * i);

    const char* marker = reinterpret_cast<const char*>(data.data() + kMarkerOffset);
    const std::size_t marker_room = kPsxExeHeaderSize - kMarkerOffset;
    const void* nul = std::memchr(marker, 0, marker_room);
    h.marker.assign(marker, nul ? static_cast<const char*>(nul) - marker : marker_room);

    const std::size_t rest = data.size() - kPsxExeHeaderSize;
    const std::size_t text_size = (h.t_size != 0 && h.t_size <= rest) ? h.t_size : rest;

    static_cast<PsxExeHeader&>(out) = std::move(h);
    out.text.assign(data.begin() + kPsxExeHeaderSize, data.begin() + kPsxExeHeaderSize + text_size);
    return true;
}

bool load_psx_exe_file(const std::filesystem::path& path, PsxExecutable& out, std::string* error) {
    // A directory opens as a stream on some systems and reports a bogus size.
    std::error_code ec;
    std::ifstream file;
    if (!std::filesystem::is_directory(path, ec)) file.open(path, std::ios::binary | std::ios::ate);
    if (!file) return fail(error, "Failed to open PS-X EXE file: " + path.string());
    const std::streamoff size = file.tellg();
    std::vector<u8> data(size > 0 ? static_cast<std::size_t>(size) : 0);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return parse_psx_exe(data, out, error);
}

}  // namespace velko3::formats
