/*
 * Builds an ISO 9660 disc image with CD-XA fields in memory from a list of files, then writes it
 * as plain sectors, as raw 2352-byte sectors, or raw with a cue sheet. The work runs in two
 * stages: every directory, table and file first gets its sector number, and only then are bytes
 * written, because records and tables quote the positions of things that come later on the disc.
 * The finished image keeps the user data and the per-sector XA information side by side. A plain
 * image writes just the first, while the raw form merges both into full sectors with headers and
 * subheaders.
 */
#include "disc_writer.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace velko3::tools {
namespace {

constexpr u32 kPvdSector = kFirstDataSector;
constexpr u32 kTerminatorSector = kFirstDataSector + 1;
constexpr u32 kPathTableSector = kFirstDataSector + 2;
constexpr u32 kPregapSectors = 150;  // sector 0 lies at 00:02:00
// Bytes of a directory record before the name. The count is odd, which is why names of even length
// get a padding byte.
constexpr std::size_t kRecordFixedSize = 33;
constexpr std::size_t kXaSystemUseSize = 14;
// Worst case: a 200-character file name with ";1" added gives 33 + 202 + 1 padding + 14 XA bytes =
// 250, which still fits the record's one-byte length.
constexpr std::size_t kMaxNameLength = 200;  // a record must fit in 255 bytes
constexpr std::size_t kXaMarkOffset = 1024;  // "CD-XA001" in the volume descriptor's application area

// XA attribute words of the system-use field.
constexpr u16 kXaAttrPermissions = 0x0555;
constexpr u16 kXaAttrForm1 = 0x0800;
constexpr u16 kXaAttrForm2 = 0x1000;
constexpr u16 kXaAttrInterleaved = 0x2000;
constexpr u16 kXaAttrDirectory = 0x8000;

// The first byte counts years from 1900, so 100 is the year 2000. A fixed date keeps the same
// input giving the same image.
const u8 kRecordDate[7] = {100, 1, 1, 0, 0, 0, 0};  // 2000-01-01 00:00:00 GMT
const char kVolumeDate[] = "2000010100000000";      // plus a zero time-zone byte

// The index stays valid when children are sorted, since it points into the other lists and not at
// a position among the siblings. record_offset is a byte position in the image data, zero until
// render_directory fills it in.
struct Child {
    std::string name;  // as recorded
    bool is_directory = false;
    std::size_t index = 0;  // into dirs or spec.files
    std::size_t record_offset = 0;
};

// Folders refer to each other by index because the list grows while the tree is built and pointers
// into it would dangle. The root is entry 0 and its own parent.
struct Dir {
    std::string name;
    std::size_t parent = 0;
    std::vector<Child> children;
    u32 lba = 0;
    u32 size = 0;
};

// For XA files the recorded size differs from the number of bytes supplied; see place().
struct FilePlace {
    u32 lba = 0;
    u32 sectors = 0;
    u32 size = 0;  // as recorded
};

// Returns false so that a caller can report and leave in one statement. A null error pointer drops
// the message.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

void put_le16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
void put_be16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
void put_le32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
void put_be32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (24 - 8 * i));
}
// ISO 9660 stores many numbers twice, little-endian and then big-endian: 0x1234 becomes 34 12 12
// 34. The field therefore takes twice the width of the value.
void put_both16(u8* p, u16 v) {
    put_le16(p, v);
    put_be16(p + 2, v);
}
void put_both32(u8* p, u32 v) {
    put_le32(p, v);
    put_be32(p + 4, v);
}
// Pads with spaces, not zeros, and cuts text longer than the field.
void put_text(u8* p, std::size_t width, const std::string& text) {
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(width, text.size()));
}

// Rounds up: with 2048 bytes per sector, 2048 bytes take one sector, 2049 take two and 0 take
// none.
u32 sectors_for(std::size_t bytes, std::size_t per_sector) {
    return static_cast<u32>((bytes + per_sector - 1) / per_sector);
}

// Keeps empty parts, so "/A", "A//B" and an empty path each yield one, and make_tree turns them
// down.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// Records must have an even length. With the 33 fixed bytes, a one-byte name gives 34 and needs no
// padding, while "AB" gives 35 and is padded to 36. The XA field follows the padding.
std::size_t record_length(std::size_t name_length, bool xa) {
    const std::size_t padded = kRecordFixedSize + name_length + (name_length % 2 == 0 ? 1 : 0);
    return padded + (xa ? kXaSystemUseSize : 0);
}

// Positions are those of an ISO 9660 directory record; bytes not set here stay zero. The length
// goes into one byte, so the caller must keep the name short enough; make_tree does this for names
// from a spec.
std::vector<u8> record_bytes(const std::string& name, u32 lba, u32 size, bool is_directory, u16 xa_attributes,
                             u8 xa_file) {
    std::vector<u8> r(record_length(name.size(), true), 0);
    r[0] = static_cast<u8>(r.size());
    put_both32(&r[2], lba);
    put_both32(&r[10], size);
    std::memcpy(&r[18], kRecordDate, sizeof kRecordDate);
    r[25] = is_directory ? 2 : 0;
    put_both16(&r[28], 1);
    r[32] = static_cast<u8>(name.size());
    std::memcpy(&r[33], name.data(), name.size());
    // The XA field is the last 14 bytes of the record, found from the end because the name and its
    // padding vary. Unlike the numbers above, its attribute word is stored big-endian only.
    u8* xa = &r[r.size() - kXaSystemUseSize];
    put_be16(xa + 4, xa_attributes);
    xa[6] = 'X';
    xa[7] = 'A';
    xa[8] = xa_file;
    return r;
}

// Turns one spec into one image. The steps of build depend on each other: sorting fixes the folder
// order, the order fixes the positions, and rendering reads the positions. The members are not
// reset between calls, so use one object per build. A spec that is turned down leaves the output
// untouched, since render is the first step to write to it.
class Layout {
public:
    explicit Layout(const DiscSpec& spec) : spec_(spec) {}

    bool build(IsoImage& out, std::string* error) {
        if (!make_tree(error)) return false;
        order_directories();
        place();
        render(out);
        return true;
    }

private:
    bool make_tree(std::string* error) {
        // The root has to exist before any path is walked, because every walk starts at index 0.
        dirs_.push_back(Dir{});
        for (std::size_t i = 0; i < spec_.files.size(); ++i) {
            const std::vector<std::string> parts = split_path(spec_.files[i].path);
            std::size_t dir = 0;
            for (std::size_t k = 0; k < parts.size(); ++k) {
                const std::string& part = parts[k];
                if (part.empty() || part.size() > kMaxNameLength) {
                    return fail(error, "bad disc path: " + spec_.files[i].path);
                }
                const bool last = k + 1 == parts.size();
                const std::string recorded = last && spec_.version_suffix ? part + ";1" : part;
                Child* same = find_child(dir, part);
                // A file is stored as "A;1", so its name is looked up both ways: the bare name
                // finds a folder called A, the suffixed one an earlier file.
                if (!same && last && spec_.version_suffix) same = find_child(dir, recorded);
                if (last) {
                    if (same) return fail(error, "duplicate disc path: " + spec_.files[i].path);
                    dirs_[dir].children.push_back(Child{recorded, false, i, 0});
                } else if (same && !same->is_directory) {
                    return fail(error, "a file stands where a folder is wanted: " + spec_.files[i].path);
                } else if (same) {
                    dir = same->index;
                } else {
                    // This may move the whole folder list, so pointers from find_child are not
                    // used past this point and the parent is reached again through its index.
                    dirs_.push_back(Dir{part, dir, {}, 0, 0});
                    dirs_[dir].children.push_back(Child{part, true, dirs_.size() - 1, 0});
                    dir = dirs_.size() - 1;
                }
            }
        }
        for (Dir& d : dirs_) {
            // Sorting waits until all paths are in. It sets the order of the directory records and
            // of the path table, but not of the file contents, which follow the spec.
            std::sort(d.children.begin(), d.children.end(),
                      [](const Child& a, const Child& b) { return a.name < b.name; });
        }
        return true;
    }

    // The pointer is good only until a child or folder is added.
    Child* find_child(std::size_t dir, const std::string& name) {
        for (Child& c : dirs_[dir].children) {
            if (c.name == name) return &c;
        }
        return nullptr;
    }

    // Path-table order: breadth first, children by name.
    void order_directories() {
        order_.push_back(0);
        // The list grows while it is walked, so the loop goes by index and reads the size anew
        // each time. A folder is thus numbered after its parent.
        for (std::size_t i = 0; i < order_.size(); ++i) {
            for (const Child& c : dirs_[order_[i]].children) {
                if (c.is_directory) order_.push_back(c.index);
            }
        }
        number_.assign(dirs_.size(), 0);
        // Path tables count folders from 1, so the root is number 1 and names itself as its
        // parent.
        for (std::size_t i = 0; i < order_.size(); ++i) number_[order_[i]] = static_cast<u16>(i + 1);
    }

    // Records never cross a sector; the walk skips the zero padding. The visitor gets each
    // record's position and kSelf, kParent or the child's position in the list.
    static constexpr std::ptrdiff_t kSelf = -2;
    static constexpr std::ptrdiff_t kParent = -1;
    template <typename Visit>
    std::size_t lay_records(const Dir& d, Visit&& visit) {
        std::size_t pos = 0;
        const auto add = [&](std::size_t length, std::ptrdiff_t which) {
            // A record that would straddle a boundary moves to the next sector. With 2048-byte
            // sectors and 48-byte records, 42 records reach 2016; the next would end at 2064, so
            // it starts at 2048. One that ends exactly on the boundary stays.
            if (pos % kIsoSectorSize + length > kIsoSectorSize) pos = (pos / kIsoSectorSize + 1) * kIsoSectorSize;
            visit(pos, which);
            pos += length;
        };
        add(record_length(1, true), kSelf);
        add(record_length(1, true), kParent);
        for (std::size_t i = 0; i < d.children.size(); ++i) {
            add(record_length(d.children[i].name.size(), true), static_cast<std::ptrdiff_t>(i));
        }
        return pos;
    }

    // Assigns sectors in disc order: both path tables, the folders in path-table order, then the
    // files in spec order. Name lengths alone decide the sizes of tables and folders, so nothing
    // needs to be rendered first.
    void place() {
        path_table_size_ = 0;
        for (std::size_t index : order_) {
            const std::size_t name_length = index == 0 ? 1 : dirs_[index].name.size();
            // Each entry is 8 bytes plus the name, padded to an even length. The root takes 8 + 1
            // + 1 = 10 bytes and a folder "DATA" 12, so the two together make 22.
            path_table_size_ += 8 + name_length + (name_length % 2);
        }
        const u32 table_sectors = sectors_for(path_table_size_, kIsoSectorSize);
        u32 next = kPathTableSector + 2 * table_sectors;
        for (std::size_t index : order_) {
            Dir& d = dirs_[index];
            // An empty visitor turns the walk into a measurement. render_directory repeats the
            // same walk, so the records land exactly where this size allows for them.
            const std::size_t bytes = lay_records(d, [](std::size_t, std::ptrdiff_t) {});
            d.lba = next;
            d.size = sectors_for(bytes, kIsoSectorSize) * static_cast<u32>(kIsoSectorSize);
            next += d.size / kIsoSectorSize;
        }
        files_.resize(spec_.files.size());
        for (std::size_t i = 0; i < spec_.files.size(); ++i) {
            const DiscFile& f = spec_.files[i];
            FilePlace& place = files_[i];
            place.lba = next;
            place.sectors = sectors_for(f.data.size(), f.xa ? kForm2DataSize : kIsoSectorSize);
            // An XA file is recorded as if each sector held the ordinary amount: three sectors
            // count as 3 x 2048 = 6144 bytes, though each carries a larger Form 2 payload. An
            // empty file takes no sector and shares its start with whatever follows.
            place.size = f.xa ? place.sectors * static_cast<u32>(kIsoSectorSize) : static_cast<u32>(f.data.size());
            next += place.sectors;
        }
        total_sectors_ = next;
    }

    // Gives each sector of the extent the same information and marks the last as its end. The
    // check for zero keeps an empty extent from marking the sector before it.
    void mark_extent(IsoImage& out, u32 lba, u32 sectors, const SectorInfo& info) {
        for (u32 s = 0; s < sectors; ++s) out.sectors[lba + s] = info;
        if (sectors > 0) out.sectors[lba + sectors - 1].submode |= kSubmodeEndOfRecord | kSubmodeEndOfFile;
    }

    void render(IsoImage& out) {
        out = IsoImage{};
        out.data.assign(std::size_t{total_sectors_} * kIsoSectorSize, 0);
        out.sectors.assign(total_sectors_, SectorInfo{});
        out.root_lba = dirs_[0].lba;
        out.root_size = dirs_[0].size;
        const SectorInfo data_sector{0, 0, kSubmodeData, 0, {}};

        render_descriptors(out);
        out.sectors[kPvdSector].submode = kSubmodeData | kSubmodeEndOfRecord;
        mark_extent(out, kTerminatorSector, 1, data_sector);
        render_path_tables(out);
        for (std::size_t index : order_) {
            render_directory(out, dirs_[index]);
            mark_extent(out, dirs_[index].lba, dirs_[index].size / kIsoSectorSize, data_sector);
        }
        for (std::size_t i = 0; i < spec_.files.size(); ++i) render_file(out, spec_.files[i], files_[i]);
        // Has to follow the directories, since render_directory is what fills in the record
        // offsets listed here.
        list_entries(out, 0, std::string());
    }

    void render_descriptors(IsoImage& out) {
        u8* pvd = &out.data[std::size_t{kPvdSector} * kIsoSectorSize];
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        put_text(pvd + 8, 32, spec_.system_id);
        put_text(pvd + 40, 32, spec_.volume_id);
        put_both32(pvd + 80, total_sectors_);
        put_both16(pvd + 120, 1);
        put_both16(pvd + 124, 1);
        put_both16(pvd + 128, static_cast<u16>(kIsoSectorSize));
        put_both32(pvd + 132, static_cast<u32>(path_table_size_));
        const u32 table_sectors = sectors_for(path_table_size_, kIsoSectorSize);
        put_le32(pvd + 140, kPathTableSector);
        put_be32(pvd + 148, kPathTableSector + table_sectors);
        const std::vector<u8> root = record_bytes(std::string(1, '\0'), dirs_[0].lba, dirs_[0].size, true,
                                                  kXaAttrDirectory | kXaAttrPermissions, 0);
        // The record comes with its 14 XA bytes, 48 in all, but the descriptor has room for 34.
        // The copy stops there and the length byte is corrected to match.
        std::memcpy(pvd + 156, root.data(), 34);
        pvd[156] = 34;  // the root record here carries no system-use field
        // The unused identifier fields are text, so they are blanked with spaces.
        for (std::size_t offset = 190; offset < 813; ++offset) pvd[offset] = ' ';
        // The dates are 17 bytes apart but only 16 are copied; the last byte of each is the time
        // zone, left at zero.
        for (std::size_t offset : {813u, 830u, 847u, 864u}) std::memcpy(pvd + offset, kVolumeDate, 16);
        pvd[881] = 1;
        std::memcpy(pvd + kXaMarkOffset, "CD-XA001", 8);

        u8* terminator = &out.data[std::size_t{kTerminatorSector} * kIsoSectorSize];
        terminator[0] = 255;
        std::memcpy(terminator + 1, "CD001", 5);
        terminator[6] = 1;
    }

    void render_path_tables(IsoImage& out) {
        const u32 table_sectors = sectors_for(path_table_size_, kIsoSectorSize);
        u8* little = &out.data[std::size_t{kPathTableSector} * kIsoSectorSize];
        u8* big = &out.data[std::size_t{kPathTableSector + table_sectors} * kIsoSectorSize];
        std::size_t pos = 0;
        for (std::size_t index : order_) {
            const Dir& d = dirs_[index];
            const std::string name = index == 0 ? std::string(1, '\0') : d.name;
            // Both tables have the same layout and differ only in the byte order of the sector and
            // parent numbers.
            for (u8* table : {little, big}) {
                table[pos] = static_cast<u8>(name.size());
                std::memcpy(table + pos + 8, name.data(), name.size());
            }
            put_le32(little + pos + 2, d.lba);
            put_be32(big + pos + 2, d.lba);
            put_le16(little + pos + 6, number_[d.parent]);
            put_be16(big + pos + 6, number_[d.parent]);
            pos += 8 + name.size() + (name.size() % 2);
        }
        const SectorInfo data_sector{0, 0, kSubmodeData, 0, {}};
        mark_extent(out, kPathTableSector, table_sectors, data_sector);
        mark_extent(out, kPathTableSector + table_sectors, table_sectors, data_sector);
    }

    void render_directory(IsoImage& out, Dir& d) {
        const Dir& parent = dirs_[d.parent];
        const std::size_t base = std::size_t{d.lba} * kIsoSectorSize;
        const u16 dir_attributes = kXaAttrDirectory | kXaAttrPermissions;
        lay_records(d, [&](std::size_t pos, std::ptrdiff_t which) {
            std::vector<u8> r;
            if (which == kSelf) {
                r = record_bytes(std::string(1, '\0'), d.lba, d.size, true, dir_attributes, 0);
            } else if (which == kParent) {
                r = record_bytes(std::string(1, '\1'), parent.lba, parent.size, true, dir_attributes, 0);
            } else {
                Child& child = d.children[static_cast<std::size_t>(which)];
                // Kept so that the record can be found again in the finished image, as
                // write_iso_claiming_size does.
                child.record_offset = base + pos;
                if (child.is_directory) {
                    const Dir& sub = dirs_[child.index];
                    r = record_bytes(child.name, sub.lba, sub.size, true, dir_attributes, 0);
                } else {
                    const DiscFile& f = spec_.files[child.index];
                    const FilePlace& place = files_[child.index];
                    const u16 attributes =
                        kXaAttrPermissions | (f.xa ? kXaAttrForm2 | kXaAttrInterleaved : kXaAttrForm1);
                    r = record_bytes(child.name, place.lba, place.size, false, attributes, f.xa ? f.xa_file : 0);
                }
            }
            std::memcpy(&out.data[base + pos], r.data(), r.size());
        });
    }

    void render_file(IsoImage& out, const DiscFile& f, const FilePlace& place) {
        const std::size_t chunk = f.xa ? kForm2DataSize : kIsoSectorSize;
        for (u32 s = 0; s < place.sectors; ++s) {
            const std::size_t from = std::size_t{s} * chunk;
            const std::size_t length = std::min(chunk, f.data.size() - from);
            SectorInfo& info = out.sectors[place.lba + s];
            // The plain image has room for only the start of a Form 2 payload. The full payload
            // goes into form2_data, from which raw_image takes it. A short last sector keeps zeros
            // after its data.
            const std::size_t copied = std::min(length, kIsoSectorSize);
            std::memcpy(&out.data[std::size_t{place.lba + s} * kIsoSectorSize], f.data.data() + from, copied);
            if (f.xa) {
                // The channel list repeats over the sectors: with channels {0, 1}, sectors 0 to 3
                // get 0, 1, 0, 1. An empty list puts the whole file on one channel.
                const u8 channel = f.xa_channels.empty() ? f.xa_channel : f.xa_channels[s % f.xa_channels.size()];
                info = SectorInfo{f.xa_file, channel,
                                  static_cast<u8>(kSubmodeRealTime | kSubmodeForm2 | kSubmodeAudio), f.xa_coding,
                                  std::vector<u8>(kForm2DataSize, 0)};
                std::memcpy(info.form2_data.data(), f.data.data() + from, length);
            } else {
                info = SectorInfo{0, 0, kSubmodeData, 0, {}};
            }
        }
        // Marked here and not through mark_extent, which would overwrite the channel and payload
        // of each sector.
        if (place.sectors > 0) {
            out.sectors[place.lba + place.sectors - 1].submode |= kSubmodeEndOfRecord | kSubmodeEndOfFile;
        }
    }

    // Lists a folder before its contents, going down depth first. File paths keep the recorded
    // name, with ";1" when the spec asks for it.
    void list_entries(IsoImage& out, std::size_t dir, const std::string& parent) {
        for (const Child& c : dirs_[dir].children) {
            const std::string path = parent.empty() ? c.name : parent + "/" + c.name;
            if (c.is_directory) {
                const Dir& sub = dirs_[c.index];
                out.entries.push_back({path, sub.lba, sub.size, true, c.record_offset});
                list_entries(out, c.index, path);
            } else {
                const FilePlace& place = files_[c.index];
                out.entries.push_back({path, place.lba, place.size, false, c.record_offset});
            }
        }
    }

    // Held by reference, so the spec must outlive this object.
    const DiscSpec& spec_;
    std::vector<Dir> dirs_;
    std::vector<std::size_t> order_;
    std::vector<u16> number_;
    std::vector<FilePlace> files_;
    std::size_t path_table_size_ = 0;
    u32 total_sectors_ = 0;
};

// Two decimal digits in one byte, for 0 to 99: 23 becomes 0x23.
u8 bcd(u32 v) { return static_cast<u8>((v / 10) * 16 + v % 10); }

}  // namespace

bool build_iso(const DiscSpec& spec, IsoImage& out, std::string* error) { return Layout(spec).build(out, error); }

// Builds the record with its XA field, then cuts that field off when it is not wanted and corrects
// the length byte. The padding after the name stays.
std::vector<u8> directory_record(const std::string& name, u32 lba, u32 size, bool is_directory, bool xa) {
    std::vector<u8> r = record_bytes(name, lba, size, is_directory, kXaAttrPermissions, 0);
    if (!xa) {
        r.resize(record_length(name.size(), false));
        r[0] = static_cast<u8>(r.size());
    }
    return r;
}

std::vector<u8> raw_image(const IsoImage& image) {
    const std::size_t count = image.data.size() / kIsoSectorSize;
    std::vector<u8> raw(count * kRawSectorBytes, 0);
    for (std::size_t n = 0; n < count; ++n) {
        u8* s = &raw[n * kRawSectorBytes];
        // Ten FF bytes between two zero bytes form the sync pattern that opens a raw sector; the
        // zeros are there from the allocation.
        std::memset(s + 1, 0xFF, 10);
        // The header holds minutes, seconds and frames, 75 frames to a second. Sector 16 gives
        // 166, which is 00:02:16.
        const u32 address = static_cast<u32>(n) + kPregapSectors;
        s[12] = bcd(address / (75 * 60));
        s[13] = bcd(address / 75 % 60);
        s[14] = bcd(address % 75);
        s[15] = 2;  // MODE2
        const SectorInfo& info = image.sectors[n];
        // CD-XA stores the four subheader bytes twice in a row, at 16 and at 20, and the payload
        // follows at 24.
        for (int copy = 0; copy < 2; ++copy) {
            s[16 + 4 * copy] = info.file;
            s[17 + 4 * copy] = info.channel;
            s[18 + 4 * copy] = info.submode;
            s[19 + 4 * copy] = info.coding;
        }
        if (!info.form2_data.empty()) {
            std::memcpy(s + 24, info.form2_data.data(), kForm2DataSize);
        } else {
            std::memcpy(s + 24, &image.data[n * kIsoSectorSize], kIsoSectorSize);
        }
    }
    return raw;
}

// The index is at zero because the image starts with sector 0 and does not contain the pregap.
std::string cue_sheet(const std::string& image_file_name) {
    return "FILE \"" + image_file_name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

bool write_bytes(const std::filesystem::path& path, const std::vector<u8>& bytes, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after the close, so that a failed open, a failed write and a failed final flush are
    // all caught here.
    if (!out) return fail(error, "cannot write " + path.string());
    return true;
}

bool write_disc(const DiscSpec& spec, DiscFormat format, const std::filesystem::path& image_path,
                std::string* error, const std::filesystem::path& cue_path) {
    IsoImage image;
    if (!build_iso(spec, image, error)) return false;
    if (format == DiscFormat::iso) return write_bytes(image_path, image.data, error);
    if (!write_bytes(image_path, raw_image(image), error)) return false;
    if (format == DiscFormat::raw) return true;
    std::filesystem::path sheet = cue_path;
    // replace_extension changes the path it is called on, hence the copy.
    if (sheet.empty()) sheet = std::filesystem::path(image_path).replace_extension(".cue");
    // The sheet names the image without its folder, so a reader that resolves the name next to the
    // sheet needs both in the same place.
    const std::string text = cue_sheet(image_path.filename().string());
    return write_bytes(sheet, std::vector<u8>(text.begin(), text.end()), error);
}

bool write_iso_claiming_size(const DiscSpec& spec, const std::string& disc_path, u32 claimed,
                             const std::filesystem::path& image_path, std::string* error) {
    IsoImage image;
    if (!build_iso(spec, image, error)) return false;
    // The path may be given with or without the ";1".
    const auto entry = std::find_if(image.entries.begin(), image.entries.end(), [&](const PlacedEntry& e) {
        return !e.is_directory && (e.path == disc_path || e.path == disc_path + ";1");
    });
    if (entry == image.entries.end()) return fail(error, "no file on the disc: " + disc_path);
    // Offset 10 is the size field of the record. Only this number changes; the file's data and the
    // positions of everything else stay as they were.
    put_both32(&image.data[entry->record_offset + 10], claimed);
    if (!write_bytes(image_path, image.data, error)) return false;
    // Worked out in 64 bits, since a large claim can end beyond 4 GiB. A file at sector 30
    // claiming 1 MiB ends at (30 + 512) x 2048 = 1110016 bytes; a shorter image is extended to
    // that length, so the claimed range lies within the file.
    const u64 claimed_end = (u64{entry->lba} + sectors_for(claimed, kIsoSectorSize)) * kIsoSectorSize;
    std::error_code ec;
    if (claimed_end > image.data.size()) std::filesystem::resize_file(image_path, claimed_end, ec);
    if (ec) return fail(error, "cannot extend " + image_path.string() + ": " + ec.message());
    return true;
}

}  // namespace velko3::tools
