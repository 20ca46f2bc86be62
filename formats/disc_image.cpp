/*
 * Opens a disc image from a file or from memory, finds its ISO 9660 volume and lists the directory
 * tree during the open, so that files are later read by sector from that list. Both ways of
 * opening reset the object, set stream_ and image_size_ and meet in open_stream, which settles
 * raw_ before anything goes through read_sector. The volume descriptor gives the root extent;
 * read_directory and walk_subdirectory then call each other and fill files_, which find_file
 * searches. Reads move the one stream's position, so two of them must not run at once.
 */
#include "formats/disc_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "common/byte_order.hpp"
#include "common/input_file.hpp"
#include "common/line_reader.hpp"
#include "common/path_text.hpp"

namespace velko3::formats {
namespace {

constexpr u32 kVolumeDescriptorSector = 16;
// Sectors 0 to 16, the last being the volume descriptor: 34,816 bytes with sectors of 2,048.
constexpr u64 kMinImageSize = 17 * kSectorSize;
constexpr u8 kVolumeMark[6] = {1, 'C', 'D', '0', '0', '1'};

// Primary volume descriptor fields.
constexpr std::size_t kSystemIdOffset = 8;
constexpr std::size_t kVolumeIdOffset = 40;
constexpr std::size_t kIdLength = 32;
constexpr std::size_t kVolumeSpaceOffset = 80;
constexpr std::size_t kRootRecordOffset = 156;

// Directory record fields.
constexpr std::size_t kRecordExtentOffset = 2;
constexpr std::size_t kRecordSizeOffset = 10;
constexpr std::size_t kRecordFlagsOffset = 25;
constexpr std::size_t kRecordNameLengthOffset = 32;
constexpr std::size_t kRecordNameOffset = 33;
// The 33 fixed bytes and a name of at least one, so the first name byte can be read from a record
// this long.
constexpr std::size_t kMinRecordLength = 34;
constexpr u8 kDirectoryFlag = 2;
// The most that the one-byte record length can hold; the two-sector window of read_directory
// depends on it.
constexpr std::size_t kMaxRecordLength = 255;

// The result is false in every case, so a caller can set the message and return in one statement;
// a null `error` drops the message.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// "the root directory" or "the directory A/B", for the walk's messages.
std::string directory_name(const std::string& path) {
    return path.empty() ? std::string("the root directory") : "the directory " + printable_name(path);
}

std::string extent_text(u32 sector, u32 length) {
    return "(sector " + std::to_string(sector) + ", " + std::to_string(length) + " bytes)";
}

// The dot stays in the result: "game.cue" gives ".CUE", and a name without a dot gives empty text.
std::string upper_extension(const std::filesystem::path& path) {
    const std::string name = utf8_from_path(path.filename());
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : upper_name(std::string_view(name).substr(dot));
}

// The name that one CUE line gives after its "FILE " word, if any.
std::optional<std::string> cue_file_name(const std::string& line) {
    // upper_name keeps the length, so a position found in the upper-case copy holds in the line
    // itself, from which the name is cut with its own case.
    const std::size_t word = upper_name(line).find("FILE ");
    if (word == std::string::npos) return std::nullopt;
    const std::size_t quote = line.find('"', word);
    // Quotes let a name hold blanks: FILE "GAME 1.BIN" BINARY gives GAME 1.BIN. An unclosed quote
    // or an empty pair gives no name, and the caller goes on to the next line.
    if (quote != std::string::npos) {
        const std::size_t close = line.find('"', quote + 1);
        if (close == std::string::npos || close == quote + 1) return std::nullopt;
        return line.substr(quote + 1, close - quote - 1);
    }
    const std::size_t start = line.find_first_not_of(" \t", word + 5);
    if (start == std::string::npos) return std::nullopt;
    const std::size_t end = line.find_first_of(" \t\r", start);
    std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty()) return std::nullopt;
    return name;
}

// A sheet saved as UTF-16 (with its byte-order mark, or ASCII text with a NUL beside each letter)
// holds no "FILE " that a byte search can find. A text sheet never starts with a NUL.
bool starts_as_utf16(std::istream& in) {
    char first[2] = {};
    in.read(first, sizeof first);
    const bool two = in.gcount() == 2;
    // A file shorter than two bytes leaves the stream failed, and a failed stream does not seek.
    // The flags go first, then the rewind, so that the line reader starts at byte 0.
    in.clear();
    in.seekg(0);
    if (!two) return false;
    const auto b0 = static_cast<unsigned char>(first[0]);
    const auto b1 = static_cast<unsigned char>(first[1]);
    const bool mark = (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
    // Without a mark, exactly one of the two bytes must be NUL: "F" then 0, or 0 then "F". Two
    // NULs do not count.
    return mark || ((b0 == 0) != (b1 == 0));
}

}  // namespace

// Only a ";" followed by nothing but digits to the end begins a version: a ";" inside a name
// (one that hides a NUL and more after it, say) leaves the whole name to be compared.
std::string strip_version(std::string_view name) {
    // The last ";" decides: "GAME.EXE;1" gives "GAME.EXE", "A;1;2" gives "A;1", and "A;1B" stays
    // whole.
    const std::size_t semicolon = name.rfind(';');
    if (semicolon == std::string_view::npos) return std::string(name);
    const std::string_view version = name.substr(semicolon + 1);
    const bool digits = version.find_first_not_of("0123456789") == std::string_view::npos;
    return std::string(digits ? name.substr(0, semicolon) : name);
}

// Changes ASCII letters only, whatever the locale; other bytes pass through and the length stays
// the same.
std::string upper_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Names from a disc can hold any byte, so messages show a line feed as \x0A. A backslash is
// doubled, which keeps a real one apart from the start of an escape.
std::string printable_name(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // Where char is signed, a byte from 0x80 up would be negative and would index kHex before
        // its start.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string trim_trailing(std::string_view field) {
    // The length 4 is given because the set holds a NUL, at which a plain literal would end,
    // leaving only the blank. A field of nothing but these characters gives empty text.
    const std::size_t end = field.find_last_not_of(std::string_view(" \0\r\n", 4));
    return std::string(field.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The first line that gives a name decides, and the rest of the sheet is not read. `image` is
// written only on success.
bool resolve_cue_sheet(const std::filesystem::path& sheet, std::filesystem::path& image, std::string* error) {
    std::ifstream in;
    const std::string open_failed = "Failed to open CUE sheet: " + utf8_from_path(sheet);
    if (!open_input_file(sheet, in, named_refusals("CUE sheet", sheet, open_failed), error)) {
        return false;
    }
    if (starts_as_utf16(in)) {
        return fail(error, "CUE sheet is UTF-16 text; save it as UTF-8 or ANSI: " + utf8_from_path(sheet));
    }
    LineReader lines(in);
    std::string line;
    while (lines.next(line)) {
        const std::optional<std::string> name = cue_file_name(line);
        if (!name) continue;
        // The sheet's writer may have stored the name in the ANSI code page.
        const std::filesystem::path named = path_from_utf8(utf8_from_stored_path(*name));
        // A relative name counts from the sheet's folder, not from the working directory.
        image = named.is_absolute() ? named : sheet.parent_path() / named;
        return true;
    }
    return fail(error, "Could not find a FILE entry inside CUE sheet: " + utf8_from_path(sheet));
}

// With stream_ null, the sector reads refuse until the next open. walked_ has to be emptied along
// with files_, or directories of the next disc could seem to have been read already.
void DiscImage::reset() {
    if (file_.is_open()) file_.close();
    file_.clear();
    memory_.str(std::string());
    memory_.clear();
    stream_ = nullptr;
    image_size_ = 0;
    raw_ = true;
    system_id_.clear();
    volume_id_.clear();
    volume_space_ = 0;
    files_.clear();
    walked_.clear();
}

bool DiscImage::open(const std::filesystem::path& path, std::string* error) {
    reset();
    std::filesystem::path image_path = path;
    // A sheet is replaced by the image it names; other paths are taken as the image itself, and
    // resolve_cue_sheet is not called for them.
    if (upper_extension(path) == ".CUE" && !resolve_cue_sheet(path, image_path, error)) return false;
    const std::string open_failed = "Failed to open disc image: " + utf8_from_path(image_path);
    if (!open_input_file(image_path, file_, named_refusals("Disc image", image_path, open_failed), error)) return false;
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_ ? static_cast<std::streamoff>(file_.tellg()) : -1;
    if (end < 0) return fail(error, open_failed);
    image_size_ = static_cast<u64>(end);
    stream_ = &file_;
    return open_stream(error);
}

bool DiscImage::open_memory(std::vector<u8> image, std::string* error) {
    reset();
    image_size_ = image.size();
    memory_.str(std::string(image.begin(), image.end()));
    stream_ = &memory_;
    return open_stream(error);
}

bool DiscImage::open_stream(std::string* error) {
    if (image_size_ < kMinImageSize) return fail(error, "Disc image too small to contain ISO9660 volume descriptor.");
    if (!detect_format()) {
        return fail(error, "Not a valid PS1 ISO9660 image (CD001 signature not found at LBA 16).");
    }
    return read_volume_descriptor(error);
}

bool DiscImage::detect_format() {
    u8 mark[sizeof kVolumeMark];
    // read_at is used directly because read_sector needs raw_, which is not known yet. On the
    // smallest image of bare user data the raw position lies past the end (16 * 2,352 = 37,632
    // against 34,816), so that read fails and the second layout is tried.
    const u64 raw_position = u64{kVolumeDescriptorSector} * kRawSectorSize + kRawUserDataOffset;
    if (read_at(raw_position, mark, sizeof mark) && std::memcmp(mark, kVolumeMark, sizeof mark) == 0) {
        raw_ = true;
        return true;
    }
    const u64 iso_position = u64{kVolumeDescriptorSector} * kSectorSize;
    if (read_at(iso_position, mark, sizeof mark) && std::memcmp(mark, kVolumeMark, sizeof mark) == 0) {
        raw_ = false;
        return true;
    }
    return false;
}

bool DiscImage::read_at(u64 position, u8* out, std::size_t size) {
    // A read that met the end leaves the fail flag set, and later seeks and reads would fail too;
    // clearing it keeps one failed read from spoiling the next.
    stream_->clear();
    stream_->seekg(static_cast<std::streamoff>(position));
    stream_->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    return stream_->good() || stream_->gcount() == static_cast<std::streamsize>(size);
}

// Sectors whose user data lies wholly inside the image.
u64 DiscImage::sector_count() const {
    const u64 stride = raw_ ? kRawSectorSize : kSectorSize;
    const u64 first_end = (raw_ ? kRawUserDataOffset : 0) + kSectorSize;
    // With bare sectors of 2,048 bytes, an image of 4,196 bytes gives (4,196 - 2,048) / 2,048 + 1
    // = 2, and its last 100 bytes count for nothing. The comparison comes first because the
    // unsigned subtraction would wrap on a shorter image.
    return image_size_ < first_end ? 0 : (image_size_ - first_end) / stride + 1;
}

bool DiscImage::read_sector(u32 sector, std::span<u8, kSectorSize> out) {
    if (!stream_) return false;
    // The sector is widened before it is multiplied: in 32 bits, sector 2,097,152 times 2,048
    // would wrap to position 0 and read the wrong data.
    const u64 position = raw_ ? u64{sector} * kRawSectorSize + kRawUserDataOffset : u64{sector} * kSectorSize;
    if (position + kSectorSize > image_size_) return false;
    return read_at(position, out.data(), kSectorSize);
}

bool DiscImage::read_raw_sector(u32 sector, std::span<u8, kRawSectorSize> out) {
    // An image of bare user data does not hold the rest of each raw sector, so there is nothing to
    // return.
    if (!stream_ || !raw_) return false;
    const u64 position = u64{sector} * kRawSectorSize;
    if (position + kRawSectorSize > image_size_) return false;
    return read_at(position, out.data(), kRawSectorSize);
}

bool DiscImage::read_file(const DiscFileEntry& entry, std::vector<u8>& out) {
    return read_file_range(entry, 0, entry.size, out);
}

bool DiscImage::read_file_range(const DiscFileEntry& entry, u64 offset, u64 length, std::vector<u8>& out) {
    // An offset equal to the size is allowed and gives an empty result. The check also keeps the
    // subtraction below, which cuts the length to what remains, from wrapping.
    if (offset > entry.size) return false;
    length = std::min<u64>(length, entry.size - offset);
    // Sizes and sectors come from the disc: a range past the image's end fails before any
    // buffer of that size is made.
    if (length > 0 && u64{entry.lba} + (offset + length - 1) / kSectorSize >= sector_count()) return false;

    out.resize(static_cast<std::size_t>(length));
    std::array<u8, kSectorSize> sector;
    // One sector at a time, copying only the part asked for: offset 2,000 and length 100 take 48
    // bytes from the end of the first 2,048-byte sector, then 52 from the start of the next.
    for (u64 done = 0; done < length;) {
        const u64 position = offset + done;
        const std::size_t in_sector = static_cast<std::size_t>(position % kSectorSize);
        const std::size_t piece = static_cast<std::size_t>(std::min<u64>(kSectorSize - in_sector, length - done));
        if (!read_sector(static_cast<u32>(entry.lba + position / kSectorSize), sector)) return false;
        std::memcpy(out.data() + done, sector.data() + in_sector, piece);
        done += piece;
    }
    return true;
}

bool DiscImage::read_volume_descriptor(std::string* error) {
    std::array<u8, kSectorSize> pvd;
    if (!read_sector(kVolumeDescriptorSector, pvd)) return fail(error, "Failed to read ISO9660 Primary Volume Descriptor.");
    if (std::memcmp(pvd.data(), kVolumeMark, sizeof kVolumeMark) != 0) {
        return fail(error, "Invalid Primary Volume Descriptor header.");
    }
    const char* text = reinterpret_cast<const char*>(pvd.data());
    system_id_ = trim_trailing(std::string_view(text + kSystemIdOffset, kIdLength));
    volume_id_ = trim_trailing(std::string_view(text + kVolumeIdOffset, kIdLength));
    volume_space_ = read_u32_le(pvd.data() + kVolumeSpaceOffset);

    const u8* root = pvd.data() + kRootRecordOffset;
    // ISO 9660 stores these numbers in both byte orders, little-endian first, so the four bytes at
    // the offset are enough.
    const u32 root_sector = read_u32_le(root + kRecordExtentOffset);
    const u32 root_length = read_u32_le(root + kRecordSizeOffset);
    if (!extent_in_image(root_sector, root_length)) {
        return fail(error, "Root directory extent lies outside the disc image " + extent_text(root_sector, root_length) +
                               ".");
    }
    // Claimed before the walk, so that a folder pointing back at the root is refused instead of
    // read again.
    claim_directory_extent(root_sector, root_length);
    return read_directory(root_sector, root_length, std::string(), 0, error);
}

bool DiscImage::extent_in_image(u32 sector, u32 length) const {
    // The last byte decides, hence length - 1: 4,096 bytes at sector 20 end in sector 21, not 22.
    // An empty extent passes whatever its sector, as it has nothing to read.
    return length == 0 || u64{sector} + (u64{length} - 1) / kSectorSize < sector_count();
}

// False when the extent shares a sector with a directory already walked.
bool DiscImage::claim_directory_extent(u32 sector, u32 length) {
    const u64 first = sector;
    // Rounded up to whole sectors, with `end` one past the last. An empty extent takes no sector
    // and is not recorded.
    const u64 end = first + (u64{length} + kSectorSize - 1) / kSectorSize;
    if (end == first) return true;
    auto next = walked_.lower_bound(first);
    // Recorded extents never overlap, so checking the two neighbours is enough. With 20 to 22
    // recorded, a claim of 21 to 22 finds no later neighbour, but the earlier one ends at 22, past
    // 21, and the claim is refused.
    if (next != walked_.end() && next->first < end) return false;
    if (next != walked_.begin() && std::prev(next)->second > first) return false;
    walked_.emplace_hint(next, first, end);
    return true;
}

// The records are read a sector or two at a time through a window of two sectors (a record
// may run across a sector's end), so a huge directory costs no more memory than a small one.
// A folder that cannot be walked, or a bound that is reached, fails the whole walk: a listing
// with holes would make a damaged disc look sound.
bool DiscImage::read_directory(u32 sector, u32 length, const std::string& parent, int depth, std::string* error) {
    std::array<u8, 2 * kSectorSize> window;
    u64 window_start = 0;
    u64 window_bytes = 0;
    // The bytes [p, p + n) of the directory's data, n at most one record; null on a failed read.
    const auto bytes_at = [&](u64 p, std::size_t n) -> const u8* {
        // The window is refilled from the start of the sector holding p. A 48-byte record at 2,040
        // ends at 2,088, which the two sectors loaded from 0 cover; one at 4,090 moves the window
        // to 2,048. A refill overwrites the window, so a pointer from an earlier call must not be
        // used after the next one.
        if (p < window_start || p + n > window_start + window_bytes) {
            window_start = p / kSectorSize * kSectorSize;
            window_bytes = 0;
            for (u64 at = window_start; at < length && window_bytes < window.size(); at += kSectorSize) {
                const u32 s = static_cast<u32>(sector + at / kSectorSize);
                if (!read_sector(s, std::span<u8, kSectorSize>(window.data() + window_bytes, kSectorSize))) {
                    window_bytes = 0;
                    return nullptr;
                }
                window_bytes += kSectorSize;
            }
            if (p + n > window_start + window_bytes) return nullptr;
        }
        return window.data() + (p - window_start);
    };
    const auto unreadable = [&] { return fail(error, "Failed to read " + directory_name(parent) + "."); };

    u64 p = 0;
    while (p < length) {
        // The length byte is fetched alone, because how much more to ask for is not known until it
        // is read.
        const u8* length_byte = bytes_at(p, 1);
        if (!length_byte) return unreadable();
        const std::size_t record_length = *length_byte;
        if (record_length == 0) {  // the rest of this sector is padding
            // On to the next sector's start: from 2,000 to 2,048. Even at a sector's first byte
            // this moves ahead, so the loop cannot stand still.
            p = (p / kSectorSize + 1) * kSectorSize;
            continue;
        }
        if (record_length < kMinRecordLength || p + record_length > length) return true;
        static_assert(kMaxRecordLength <= kSectorSize, "a record spans at most two sectors");
        const u8* record = bytes_at(p, record_length);
        if (!record) return unreadable();
        p += record_length;

        const std::size_t name_length = record[kRecordNameLengthOffset];
        // Keeps the name inside its record; without this, the copy below could take bytes of the
        // next record or run past the window.
        if (record_length < name_length + kRecordNameOffset) continue;
        const u8 first_name_byte = record[kRecordNameOffset];
        // Following these two would lead back into directories already claimed and fail the whole
        // open.
        if (name_length == 1 && (first_name_byte == 0 || first_name_byte == 1)) continue;  // "." and ".."

        if (parent.size() + 1 + name_length > kMaxPathLength) {
            return fail(error, "Path longer than " + std::to_string(kMaxPathLength) + " bytes in " +
                                   directory_name(parent) + ".");
        }
        // Checked before the entry is added, so the list never grows past the bound, in whichever
        // directory the walk is.
        if (files_.size() >= kMaxListedEntries) {
            return fail(error, "Directory tree holds more than " + std::to_string(kMaxListedEntries) + " entries.");
        }
        DiscFileEntry entry;
        const std::string name(reinterpret_cast<const char*>(record + kRecordNameOffset), name_length);
        entry.path = parent.empty() ? name : parent + "/" + name;
        entry.lba = read_u32_le(record + kRecordExtentOffset);
        entry.size = read_u32_le(record + kRecordSizeOffset);
        entry.is_directory = (record[kRecordFlagsOffset] & kDirectoryFlag) != 0;
        // A directory is listed before its contents. The walk below gets the local entry, not a
        // reference into files_, because the recursion goes on adding to that list.
        files_.push_back(entry);

        if (entry.is_directory && !walk_subdirectory(entry, depth, error)) return false;
    }
    return true;
}

bool DiscImage::walk_subdirectory(const DiscFileEntry& entry, int depth, std::string* error) {
    // The root is read at depth 0 and each level adds one. The bound also limits the stack, since
    // every level of read_directory holds its own two-sector window.
    if (depth >= kMaxDirectoryDepth) {
        return fail(error, "Directory tree deeper than " + std::to_string(kMaxDirectoryDepth) + " levels at " +
                               printable_name(entry.path) + ".");
    }
    if (!extent_in_image(entry.lba, entry.size)) {
        return fail(error, "Directory extent of " + printable_name(entry.path) + " lies outside the disc image " +
                               extent_text(entry.lba, entry.size) + ".");
    }
    // This is what ends a loop of directories: each one that is not empty must bring sectors that
    // no other has claimed.
    if (!claim_directory_extent(entry.lba, entry.size)) {
        return fail(error, "Directory " + printable_name(entry.path) + " leads back into a directory already read " +
                               extent_text(entry.lba, entry.size) + ".");
    }
    return read_directory(entry.lba, entry.size, entry.path, depth + 1, error);
}

// Compares whole paths from the root, with "/" between folders, ignoring ASCII case and the
// version on both sides: "data/movie.str" finds "DATA/MOVIE.STR;1". The first match in walk order
// wins, and it can be a directory, so callers that need a file check is_directory.
std::optional<DiscFileEntry> DiscImage::find_file(std::string_view name) const {
    const std::string key = upper_name(strip_version(name));
    for (const DiscFileEntry& entry : files_) {
        if (upper_name(strip_version(entry.path)) == key) return entry;
    }
    return std::nullopt;
}

}  // namespace velko3::formats
