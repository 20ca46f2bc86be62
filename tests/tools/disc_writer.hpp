#pragma once
// Writes small PS1-style disc images for tests: ISO9660 in 2048-byte sectors, the same image as
// raw MODE2 2352-byte sectors (Form 1 for data, Form 2 with XA subheaders for streamed audio),
// and CUE sheets naming a raw image.
#include <filesystem>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace velko3::tools {

inline constexpr std::size_t kIsoSectorSize = 2048;
inline constexpr std::size_t kRawSectorBytes = 2352;
inline constexpr std::size_t kForm2DataSize = 2324;
inline constexpr u32 kFirstDataSector = 16;  // primary volume descriptor; 0-15 are the system area

// XA subheader submode bits.
inline constexpr u8 kSubmodeEndOfRecord = 0x01;
inline constexpr u8 kSubmodeAudio = 0x04;
inline constexpr u8 kSubmodeData = 0x08;
inline constexpr u8 kSubmodeForm2 = 0x20;
inline constexpr u8 kSubmodeRealTime = 0x40;
inline constexpr u8 kSubmodeEndOfFile = 0x80;

// XA coding byte of the sample audio: stereo, 37,800 Hz, 4-bit.
inline constexpr u8 kXaCodingStereo37800 = 0x01;

struct DiscFile {
    std::string path;  // folders joined by "/", no version suffix: "DATA/SUB/X.BIN"
    std::vector<u8> data;
    // Form 2 sectors of 2324 bytes each (XA audio); otherwise Form 1 sectors of 2048.
    bool xa = false;
    u8 xa_file = 1;
    u8 xa_channel = 0;
    u8 xa_coding = kXaCodingStereo37800;
    // Interleaved streams: sector k of the file gets channel xa_channels[k % size] when given.
    std::vector<u8> xa_channels{};
};

struct DiscSpec {
    std::vector<DiscFile> files;  // data is placed on the disc in this order
    std::string system_id = "PLAYSTATION";
    std::string volume_id = "VELKO3_TEST";
    bool version_suffix = true;  // ";1" after every file name
};

// One file or folder as placed, in the order a directory walk lists them (pre-order, names sorted).
struct PlacedEntry {
    std::string path;  // as recorded: files with ";1" when version suffixes are on
    u32 lba = 0;
    u32 size = 0;
    bool is_directory = false;
    std::size_t record_offset = 0;  // byte offset of its directory record in the 2048-byte image
};

// The subheader of one sector of the raw form.
struct SectorInfo {
    u8 file = 0;
    u8 channel = 0;
    u8 submode = 0;
    u8 coding = 0;
    std::vector<u8> form2_data;  // the 2324 bytes of a Form 2 sector; empty for Form 1
};

struct IsoImage {
    std::vector<u8> data;              // 2048-byte sectors; Form 2 sectors hold their first 2048 bytes
    std::vector<SectorInfo> sectors;   // one per sector
    std::vector<PlacedEntry> entries;  // every file and folder below the root
    u32 root_lba = 0;
    u32 root_size = 0;
};

// Lays the files out; fails on an empty or duplicate path or a name used as file and folder.
bool build_iso(const DiscSpec& spec, IsoImage& out, std::string* error);
// The same image as 2352-byte MODE2 sectors: sync, BCD header, subheaders, user data.
std::vector<u8> raw_image(const IsoImage& image);
// One ISO9660 directory record (with its XA system-use field).
std::vector<u8> directory_record(const std::string& name, u32 lba, u32 size, bool is_directory, bool xa = false);
// A one-track MODE2/2352 sheet naming the image by its file name.
std::string cue_sheet(const std::string& image_file_name);

enum class DiscFormat { iso, raw, cue };
// Writes the image; for cue a raw image plus the sheet `cue_path` (default: the image path with
// ".cue"), which names the image relative to its own folder.
bool write_disc(const DiscSpec& spec, DiscFormat format, const std::filesystem::path& image_path,
                std::string* error, const std::filesystem::path& cue_path = {});
bool write_bytes(const std::filesystem::path& path, const std::vector<u8>& bytes, std::string* error);
// Writes the ISO image of `spec` with the directory record of the file `disc_path` (as in
// DiscFile::path) claiming `claimed` bytes, as a hostile disc may. The image file is extended
// (sparse where the file system allows) so that the claimed extent lies inside it.
bool write_iso_claiming_size(const DiscSpec& spec, const std::string& disc_path, u32 claimed,
                             const std::filesystem::path& image_path, std::string* error);

}  // namespace velko3::tools
