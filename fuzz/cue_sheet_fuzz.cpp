// The disc image reader opening a CUE sheet from files: each input is written as a sheet and an
// image in a scratch folder, the sheet is opened with DiscImage::open, and what opens is read as
// a command reads it. The input:
//   byte 0      bit 0: the image's system area is 16 raw sectors (else 16 sectors of 2048 bytes);
//               bits 1-2: the sheet's file name, from kSheetNames (not all of them end in .cue)
//   bytes 1-4   the sheet's length, little-endian, cut to the bytes that follow
//   then        the sheet, then the image from sector 16 on
// The image file is the 16 zero sectors of the system area, which the reader never looks at,
// followed by the rest of the input, so a small input can hold a whole disc. A sheet names
// the image as "disc.bin", relative to its own folder.
//
// The folder is the system's temporary folder's "cue_sheet_fuzz.<pid>", made at the first
// input and removed when the process ends; every input rewrites the same two files in place.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include "common/byte_order.hpp"
#include "disc_reads.hpp"

using namespace velko3;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderSize = 5;
constexpr u8 kRawSystemArea = 0x01;
constexpr unsigned kSheetNameShift = 1;
constexpr u8 kSheetNameMask = 0x03;
constexpr std::size_t kSystemAreaSectors = 16;
// Upper and mixed case take the CUE branch; a further extension and none open the sheet as an image.
constexpr const char* kSheetNames[] = {"sheet.cue", "Sheet.CUE", "sheet.cue.bin", "sheet"};
constexpr const char* kImageName = "disc.bin";

class ScratchFolder {
public:
    ScratchFolder() : path_(fs::temp_directory_path() / ("cue_sheet_fuzz." + std::to_string(getpid()))) {
        std::error_code error;
        fs::create_directories(path_, error);
        if (error) {
            std::fprintf(stderr, "cue_sheet_fuzz: cannot make %s: %s\n", path_.c_str(), error.message().c_str());
            std::abort();
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& scratch_folder() {
    static const ScratchFolder folder;
    return folder.path();
}

// Rewritten in place and then cut to its length: a file truncated to nothing and written again
// is flushed to the disk when it is closed (ext4 does so), which cost most of each run. A file
// that cannot be written would make every input test nothing: stop at once.
void write_file(const fs::path& path, std::initializer_list<std::string_view> parts) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out.is_open()) out.open(path, std::ios::binary | std::ios::out);
    std::size_t size = 0;
    for (const std::string_view part : parts) {
        out.write(part.data(), static_cast<std::streamsize>(part.size()));
        size += part.size();
    }
    out.close();
    std::error_code error;
    if (out) fs::resize_file(path, size, error);
    if (!out || error) {
        std::fprintf(stderr, "cue_sheet_fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderSize) return 0;
    const u8 flags = data[0];
    const std::size_t rest = size - kHeaderSize;
    const std::size_t sheet_size = std::min<std::size_t>(read_u32_le(data + 1), rest);
    const char* body = reinterpret_cast<const char*>(data + kHeaderSize);
    const std::string_view sheet(body, sheet_size);
    const std::string_view image_tail(body + sheet_size, rest - sheet_size);
    static const std::string raw_system_area(kSystemAreaSectors * formats::kRawSectorSize, '\0');
    static const std::string iso_system_area(kSystemAreaSectors * formats::kSectorSize, '\0');
    const std::string& system_area = (flags & kRawSystemArea) ? raw_system_area : iso_system_area;

    // A sheet left under another name could be named by this input's sheet and read as it was.
    static fs::path last_sheet;
    const fs::path& folder = scratch_folder();
    const fs::path sheet_path = folder / kSheetNames[(flags >> kSheetNameShift) & kSheetNameMask];
    if (!last_sheet.empty() && last_sheet != sheet_path) {
        std::error_code ignored;
        fs::remove(last_sheet, ignored);
    }
    last_sheet = sheet_path;
    write_file(sheet_path, {sheet});
    write_file(folder / kImageName, {system_area, image_tail});

    formats::DiscImage disc;
    std::string error;
    if (disc.open(sheet_path, &error)) fuzz::read_whole_disc(disc);
    return 0;
}
