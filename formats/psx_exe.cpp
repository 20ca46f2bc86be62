#include "formats/psx_exe.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "common/byte_order.hpp"
#include "common/input_file.hpp"
#include "common/path_text.hpp"

namespace velko3::formats {
namespace {

constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr std::size_t kMarkerOffset = 0x4C;

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

u32 PsxExecutable::read_word(u32 address) const { return read_u32_le(text.data() + (address - t_addr)); }

namespace {

// Steps 1 and 2 of parsing and the header fields: the first 2048 bytes of a buffer or file.
bool parse_header(const u8* header, std::size_t size, PsxExeHeader& h, std::string* error) {
    if (size < kPsxExeHeaderSize) return fail(error, "PS-X EXE buffer smaller than 2048-byte header.");
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return fail(error, "Invalid PS-X EXE magic.");
    u32* const words[] = {&h.pc0, &h.gp0, &h.t_addr, &h.t_size, &h.d_addr,
                          &h.d_size, &h.b_addr, &h.b_size, &h.s_addr, &h.s_size};
    for (std::size_t i = 0; i < std::size(words); ++i) *words[i] = read_u32_le(header + 0x10 + 4 * i);

    const char* marker = reinterpret_cast<const char*>(header + kMarkerOffset);
    const std::size_t marker_room = kPsxExeHeaderSize - kMarkerOffset;
    const void* nul = std::memchr(marker, 0, marker_room);
    h.marker.assign(marker, nul ? static_cast<const char*>(nul) - marker : marker_room);
    return true;
}

// t_size when it is given and fits in what follows the header, else all of it.
u64 text_length(const PsxExeHeader& h, u64 rest) { return (h.t_size != 0 && h.t_size <= rest) ? h.t_size : rest; }

}  // namespace

bool check_psx_exe_size(u64 size, std::string* error) {
    if (size <= kMaxPsxExeSize) return true;
    return fail(error, "PS-X EXE larger than 2048-byte header plus 2 MB of guest RAM (" + std::to_string(size) +
                           " bytes).");
}

bool parse_psx_exe(const std::vector<u8>& data, PsxExecutable& out, std::string* error) {
    PsxExeHeader h;
    if (!parse_header(data.data(), data.size(), h, error)) return false;
    const auto text_size = static_cast<std::size_t>(text_length(h, data.size() - kPsxExeHeaderSize));
    static_cast<PsxExeHeader&>(out) = std::move(h);
    out.text.assign(data.begin() + kPsxExeHeaderSize, data.begin() + kPsxExeHeaderSize + text_size);
    return true;
}

// The header is read and checked before anything else, so a large file that is no PS-X EXE (a
// disc image given in its place) costs 2048 bytes, and only the text is read after it, once it is
// known to fit in guest RAM.
bool read_psx_exe(const PsxExeSource& source, PsxExecutable& out, std::string* error, PsxExeReadFailure* failure) {
    PsxExeReadFailure ignored;
    PsxExeReadFailure& why = failure ? *failure : ignored;
    why = PsxExeReadFailure::read_failed;
    std::vector<u8> header;
    if (!source.read(0, std::min<u64>(source.size, kPsxExeHeaderSize), header)) return false;
    why = PsxExeReadFailure::not_psx_exe;
    PsxExeHeader h;
    if (!parse_header(header.data(), header.size(), h, error)) return false;
    const u64 text_size = text_length(h, source.size - kPsxExeHeaderSize);
    if (!check_psx_exe_size(kPsxExeHeaderSize + text_size, error)) {
        why = PsxExeReadFailure::too_large;
        return false;
    }
    std::vector<u8> text;
    if (!source.read(kPsxExeHeaderSize, text_size, text)) {
        why = PsxExeReadFailure::read_failed;
        return false;
    }
    static_cast<PsxExeHeader&>(out) = std::move(h);
    out.text = std::move(text);
    why = PsxExeReadFailure::none;
    return true;
}

bool load_psx_exe_file(const std::filesystem::path& path, PsxExecutable& out, std::string* error,
                       PsxExeReadFailure* failure) {
    if (failure) *failure = PsxExeReadFailure::not_psx_exe;
    std::ifstream file;
    if (!open_input_file(path, file,
                         named_refusals("PS-X EXE file", path, "Failed to open PS-X EXE file: " + utf8_from_path(path)),
                         error)) {
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    PsxExeSource source;
    source.size = end > 0 ? static_cast<u64>(end) : 0;
    // A short or failed read leaves zeros where nothing was read; parsing decides.
    source.read = [&file](u64 offset, u64 length, std::vector<u8>& bytes) {
        bytes.assign(static_cast<std::size_t>(length), 0);
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return true;
    };
    return read_psx_exe(source, out, error, failure);
}

}  // namespace velko3::formats
