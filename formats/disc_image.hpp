#pragma once
// Read-only access to the game disc: a CUE sheet, a raw MODE2 image of 2352-byte sectors or an
// ISO image of 2048-byte sectors. The ISO9660 tree is walked once at open time.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.hpp"

namespace velko3::formats {

inline constexpr std::size_t kSectorSize = 2048;     // user data of a MODE2 form 1 sector
inline constexpr std::size_t kRawSectorSize = 2352;  // a whole sector of a raw image
inline constexpr std::size_t kRawUserDataOffset = 24; // after sync, header and subheader

// Bounds of the directory walk. ISO9660 itself allows 8 levels and 255 bytes of path; a real
// game disc holds a few hundred entries. An image that reaches a bound does not open, so the
// list and any listing of it stay a few MB whatever the image holds.
inline constexpr std::size_t kMaxListedEntries = 16384;
inline constexpr std::size_t kMaxPathLength = 255;
inline constexpr int kMaxDirectoryDepth = 64;

struct DiscFileEntry {
    std::string path;  // names from the root joined by "/", version suffix kept
    u32 lba = 0;
    u32 size = 0;
    bool is_directory = false;
};

class DiscImage {
public:
    bool open(const std::filesystem::path& path, std::string* error);
    // The same as open on an image held in memory (no CUE sheet).
    bool open_memory(std::vector<u8> image, std::string* error);

    std::optional<DiscFileEntry> find_file(std::string_view name) const;
    bool read_file(const DiscFileEntry& entry, std::vector<u8>& out);
    bool read_file_range(const DiscFileEntry& entry, u64 offset, u64 length, std::vector<u8>& out);
    bool read_sector(u32 sector, std::span<u8, kSectorSize> out);
    bool read_raw_sector(u32 sector, std::span<u8, kRawSectorSize> out);

    const std::vector<DiscFileEntry>& files() const { return files_; }
    bool is_raw() const { return raw_; }
    const std::string& system_id() const { return system_id_; }
    const std::string& volume_id() const { return volume_id_; }
    u32 volume_space() const { return volume_space_; }
    u64 image_size() const { return image_size_; }

private:
    void reset();
    bool open_stream(std::string* error);
    bool detect_format();
    bool read_at(u64 position, u8* out, std::size_t size);
    u64 sector_count() const;
    bool read_volume_descriptor(std::string* error);
    bool extent_in_image(u32 sector, u32 length) const;
    bool read_directory(u32 sector, u32 length, const std::string& parent, int depth, std::string* error);
    bool walk_subdirectory(const DiscFileEntry& entry, int depth, std::string* error);
    bool claim_directory_extent(u32 sector, u32 length);

    std::ifstream file_;
    std::istringstream memory_;
    std::istream* stream_ = nullptr;
    u64 image_size_ = 0;
    bool raw_ = true;
    std::string system_id_;
    std::string volume_id_;
    u32 volume_space_ = 0;
    std::vector<DiscFileEntry> files_;
    // Sector ranges already walked as directory data (first sector -> end): a malformed tree
    // that leads back into itself fails instead of being walked again.
    std::map<u64, u64> walked_;
};

// The name without its version suffix: a final ";" followed only by digits.
std::string strip_version(std::string_view name);
// The name as a terminal may show it: control bytes, DEL and bytes from 0x80 as \xHH and a
// backslash as \\, so no name recorded on a disc can move the cursor, retitle the window, or
// pass for another name (a NUL shows as \x00 with all that follows it).
std::string printable_name(std::string_view name);
// a to z made capitals, every other byte unchanged.
std::string upper_name(std::string_view name);
// A fixed-width field without its trailing blanks, NUL, CR and LF bytes.
std::string trim_trailing(std::string_view field);
// The image that a CUE sheet names (its first FILE line that yields a name). A sheet that is
// not a regular file (a FIFO would block the open for ever) is refused; a line longer than
// kMaxTextLineLength is skipped.
bool resolve_cue_sheet(const std::filesystem::path& sheet, std::filesystem::path& image, std::string* error);

}  // namespace velko3::formats
