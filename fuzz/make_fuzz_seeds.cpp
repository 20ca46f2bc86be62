// Writes the fuzz targets' seed inputs, each a small input in the target's own format that
// already does what the format is for, so that mutations start deep inside the code:
//   bios_fuzz       call records that open, read, write, seek, list, erase and format files on
//                   the card, reach its sectors and status calls, and drive events, the
//                   interrupt list and the string and memory functions;
//   gpu_fuzz        GP0 command streams with every kind of primitive, texture uploads in each
//                   colour depth, VRAM transfers both ways and DMA block and linked-list runs;
//   devices_fuzz    CD-ROM command sequences that read data and XA audio, SPU voices with sound
//                   data, reverb and noise mixed, DMA channels 3 and 4, and pad exchanges;
//   psx_exe_fuzz,   PS-X EXEs with a text of calls, a switch table, loops, tail jumps and
//   discovery_fuzz  every instruction class, and headers at the edges of the format;
//   wad_fuzz        WAD.WAD fragments: nested tables at their size limits and code entries;
//   disc_image_fuzz a small image whose folders nest deep with long names;
//   cue_sheet_fuzz  sheets in each form of FILE line, with the lines that name nothing before
//                   them, each with a small image of a few files in both sector formats.
// The other seeds of those targets (the sample discs, executable and WAD.WAD) come from make_disc.
//
//   make_fuzz_seeds <folder>    writes <folder>/<target>/<name>.bin
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/line_reader.hpp"
#include "common/types.hpp"
#include "sample_disc.hpp"
#include "tests/support/hostile_disc.hpp"
#include "tests/tools/tool_usage.hpp"
#include "tests/support/test_files.hpp"

using namespace velko3;
namespace fs = std::filesystem;

namespace {

fs::path g_root;

void put(const std::string& target, const std::string& name, const std::vector<u8>& bytes) {
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / (name + ".bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s\n", folder.string().c_str(), name.c_str());
        std::exit(1);
    }
}

void append_le32(std::vector<u8>& b, u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// ---------------------------------------------------------------------------------------------
// bios_fuzz: records of 19 bytes (selector, function, repeat, a0..a3), an end record, then data.

constexpr u32 kRamBase = 0x80000000;
constexpr std::size_t kCallRecordSize = 19;
constexpr u8 kA0 = 0, kB0 = 1, kC0 = 2, kSyscall = 3;
constexpr u8 kEndRecord = 0x40, kVBlank = 0x80;

struct Arg {
    u32 value = 0;
    bool in_data = false;  // an offset into the data behind the records
    Arg(u32 v) : value(v) {}  // NOLINT: plain numbers are the common case
    Arg(u32 v, bool d) : value(v), in_data(d) {}
};

class CallSeed {
public:
    // A zero-terminated string in the data; its guest address as an argument.
    Arg text(const std::string& s) {
        const u32 at = static_cast<u32>(data_.size());
        data_.insert(data_.end(), s.begin(), s.end());
        data_.push_back(0);
        align();
        return {at, true};
    }
    Arg bytes(const std::vector<u8>& b) {
        const u32 at = static_cast<u32>(data_.size());
        data_.insert(data_.end(), b.begin(), b.end());
        align();
        return {at, true};
    }
    Arg buffer(u32 size) { return bytes(std::vector<u8>(size, 0)); }

    void call(u8 vector, u8 function, std::vector<Arg> args = {}, u8 flags = 0, u8 repeat = 0) {
        args.resize(4, Arg(0));
        records_.push_back({static_cast<u8>(vector | flags), function, repeat, args});
    }

    std::vector<u8> finish() const {
        const u32 data_base = kRamBase + static_cast<u32>((records_.size() + 1) * kCallRecordSize);
        std::vector<u8> out;
        for (const Record& r : records_) {
            out.push_back(r.selector);
            out.push_back(r.function);
            out.push_back(r.repeat);
            for (const Arg& a : r.args) append_le32(out, a.in_data ? data_base + a.value : a.value);
        }
        out.push_back(kEndRecord);
        out.resize(out.size() + kCallRecordSize - 1, 0);
        out.insert(out.end(), data_.begin(), data_.end());
        return out;
    }

private:
    struct Record {
        u8 selector;
        u8 function;
        u8 repeat;
        std::vector<Arg> args;
    };
    void align() { data_.resize((data_.size() + 3) & ~std::size_t{3}, 0); }
    std::vector<Record> records_;
    std::vector<u8> data_;
};

// The files on the card every input starts with, and the BIOS numbers used below.
const std::string kSave0 = "bu00:BASLUS-00000FUZZ0";
const std::string kSave1 = "bu00:BASLUS-00000FUZZ1";
constexpr u32 kFirstFd = 3;
constexpr u32 kCreate = 0x200, kNoWait = 0x8000, kRead = 0x1, kWrite = 0x2;
constexpr u8 kOpen = 0x00, kSeek = 0x01, kReadFn = 0x02, kWriteFn = 0x03, kClose = 0x04;
constexpr u8 kB0Open = 0x32, kB0Seek = 0x33, kB0Read = 0x34, kB0Write = 0x35, kB0Close = 0x36;
constexpr u32 kCardBiosEvent = 0xF4000001, kCardHardwareEvent = 0xF0000011;
constexpr u32 kFirstEvent = 0xF1000001;
// Far above every input: long reads land there and leave the input's strings alone.
constexpr u32 kScratch = 0x80100000;

std::vector<u8> pattern_bytes(std::size_t n, u32 seed) {
    std::vector<u8> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i * seed + (i >> 5));
    return b;
}

std::vector<u8> bios_card_files() {
    CallSeed s;
    const Arg save0 = s.text(kSave0);
    const Arg buf = s.buffer(512);
    const Arg src = s.bytes(pattern_bytes(300, 7));
    s.call(kA0, kOpen, {save0, kRead | kWrite});
    s.call(kA0, kReadFn, {kFirstFd, buf, 512});
    s.call(kA0, kSeek, {kFirstFd, 100, 0});
    s.call(kA0, kSeek, {kFirstFd, 0xFFFFFFCE, 1});  // -50 from here
    s.call(kA0, kSeek, {kFirstFd, 0, 2});
    s.call(kA0, kSeek, {kFirstFd, 0, 3});  // no such whence
    s.call(kA0, kSeek, {kFirstFd, 8000, 0});
    s.call(kA0, kWriteFn, {kFirstFd, src, 300});  // runs up to the block's end
    s.call(kA0, kSeek, {kFirstFd, 0, 0});
    s.call(kA0, kReadFn, {kFirstFd, kScratch, 10000});
    s.call(kA0, kClose, {kFirstFd});
    s.call(kA0, kClose, {kFirstFd});  // no longer open
    // The same file twice, with the B0 numbers; each descriptor has its own position.
    s.call(kB0, kB0Open, {s.text(kSave1), kRead});
    s.call(kB0, kB0Open, {s.text(kSave1), kWrite});
    s.call(kB0, kB0Seek, {kFirstFd + 1, 8192 * 2 + 5, 0});
    s.call(kB0, kB0Read, {kFirstFd + 1, buf, 256});
    s.call(kB0, kB0Write, {kFirstFd + 2, src, 256});
    s.call(kB0, kB0Read, {kFirstFd + 1, kScratch, 8192 * 3});
    s.call(kB0, kB0Close, {kFirstFd + 2});
    s.call(kB0, kB0Close, {kFirstFd + 1});
    // Opened without waiting: the count comes as an event.
    s.call(kB0, 0x08, {kCardBiosEvent, 0x0004, 0x2000, 0});
    s.call(kB0, 0x0C, {kFirstEvent});
    s.call(kA0, kOpen, {s.text(kSave0), kRead | kNoWait});
    s.call(kA0, kReadFn, {kFirstFd + 3, buf, 128});
    s.call(kB0, 0x0B, {kFirstEvent});
    s.call(kA0, kWriteFn, {kFirstFd + 3, src, 128});
    s.call(kA0, kClose, {kFirstFd + 3});
    // The console descriptors and ones that were never open.
    s.call(kA0, kWriteFn, {1, s.text("saved\n"), 6});
    s.call(kB0, kB0Write, {2, s.text("a long line for the console"), 600});
    s.call(kA0, kWriteFn, {0, src, 4});
    s.call(kA0, kReadFn, {99, buf, 4});
    // Paths that name no card file.
    s.call(kA0, kOpen, {s.text("bu00:"), kRead});
    s.call(kA0, kOpen, {s.text("bu10:BASLUS-00000FUZZ0"), kRead});
    s.call(kA0, kOpen, {s.text("cdrom:\\KVRT_512.08;1"), kRead});
    s.call(kA0, kOpen, {s.text("BU00:NOSUCHSAVE"), kRead});
    return s.finish();
}

std::vector<u8> bios_card_create() {
    CallSeed s;
    const Arg fresh = s.text("bU00:BASLUS-00000NEWSAVE");
    const Arg src = s.bytes(pattern_bytes(1024, 11));
    const Arg buf = s.buffer(1024);
    s.call(kA0, kOpen, {fresh, kCreate | (2u << 16)});
    s.call(kA0, kWriteFn, {kFirstFd, src, 1024});
    s.call(kA0, kSeek, {kFirstFd, 8192, 0});
    s.call(kA0, kWriteFn, {kFirstFd, src, 1024});
    s.call(kA0, kSeek, {kFirstFd, 0, 2});
    s.call(kA0, kWriteFn, {kFirstFd, src, 1024});  // at the end: nothing more fits
    s.call(kA0, kClose, {kFirstFd});
    s.call(kA0, kOpen, {fresh, kCreate});                            // exists
    s.call(kA0, kOpen, {s.text("bu00:TOO-BIG"), kCreate | (16u << 16)});  // more than a card
    s.call(kA0, kOpen, {s.text("bu00:TEN"), kCreate | (10u << 16)});     // more than is free
    s.call(kA0, kOpen, {s.text("bu00:ONE"), kCreate});
    s.call(kA0, kOpen, {s.text("bu00:A-NAME-OF-MORE-THAN-TWENTY-CHARACTERS"), kCreate | (1u << 16)});
    s.call(kA0, kOpen, {fresh, kRead});
    s.call(kA0, kReadFn, {kFirstFd + 3, buf, 1024});
    // Erase one between two others; a new file takes its block and one above.
    s.call(kB0, 0x45, {s.text(kSave0)});
    s.call(kB0, 0x45, {s.text(kSave0)});  // gone already
    s.call(kA0, kOpen, {s.text("bu00:TWO-BLOCKS"), kCreate | (2u << 16)});
    s.call(kB0, 0x42, {s.text("bu00:*"), s.buffer(40)});
    return s.finish();
}

std::vector<u8> bios_card_directory() {
    CallSeed s;
    const Arg record = s.buffer(40);
    s.call(kB0, 0x42, {s.text("bu00:*"), record});
    s.call(kB0, 0x43, {record}, 0, 3);  // walks past the end
    s.call(kB0, 0x42, {s.text("bu00:BA?LUS*1"), record});
    s.call(kB0, 0x42, {s.text("bu00:"), record});
    s.call(kB0, 0x43, {record});
    s.call(kB0, 0x42, {s.text("bu00:????"), record});
    s.call(kB0, 0x42, {s.text("bu00:*FUZZ?*"), record});
    s.call(kB0, 0x42, {s.text("bu01:*"), record});
    s.call(kB0, 0x41, {s.text("bu00:")});  // format
    s.call(kB0, 0x42, {s.text("bu00:*"), record});
    s.call(kB0, 0x43, {record});
    s.call(kB0, 0x41, {s.text("cdrom:")});
    return s.finish();
}

// A directory frame: state, size, next link and name, with its checksum.
std::vector<u8> directory_frame(u32 state, u32 size, u16 next, const std::string& name) {
    std::vector<u8> f(128, 0);
    test::put_le32(f, 0, state);
    test::put_le32(f, 4, size);
    f[8] = static_cast<u8>(next);
    f[9] = static_cast<u8>(next >> 8);
    for (std::size_t i = 0; i < name.size() && i < 20; ++i) f[10 + i] = static_cast<u8>(name[i]);
    u8 sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum ^= f[i];
    f[127] = sum;
    return f;
}

std::vector<u8> bios_card_sectors() {
    CallSeed s;
    const Arg frame = s.buffer(128);
    // A damaged directory: a file whose chain runs back into itself, one that links past the
    // card, and a header frame that is no longer "MC".
    const Arg looped = s.bytes(directory_frame(0x51, 3 * 8192, 2, "LOOP"));
    const Arg middle = s.bytes(directory_frame(0x52, 0, 2, ""));
    const Arg outside = s.bytes(directory_frame(0x51, 0xFFFFFFFF, 40, "FAR"));
    const Arg broken_header = s.bytes(pattern_bytes(128, 3));
    const Arg buf = s.buffer(256);
    s.call(kB0, 0x08, {kCardBiosEvent, 0x0004, 0x2000, 0});
    s.call(kB0, 0x08, {kCardHardwareEvent, 0x0004, 0x1000, 0x80001000});
    s.call(kB0, 0x08, {kCardBiosEvent, 0x2000, 0x2000, 0});
    s.call(kB0, 0x08, {kCardHardwareEvent, 0x0100, 0x2000, 0});
    s.call(kB0, 0x0C, {kFirstEvent});
    s.call(kB0, 0x0C, {kFirstEvent + 1});
    s.call(kB0, 0x0C, {kFirstEvent + 2});
    s.call(kB0, 0x0C, {kFirstEvent + 3});
    s.call(kA0, 0xAB, {0});  // NEW
    s.call(kB0, 0x0B, {kFirstEvent + 2});
    s.call(kA0, 0xAC, {0});
    s.call(kA0, 0xAB, {0});  // IOE
    s.call(kB0, 0x0B, {kFirstEvent});
    s.call(kB0, 0x4D, {0}, kVBlank);
    s.call(kB0, 0x4F, {0, 1, frame});
    s.call(kB0, 0x4F, {0, 1024, frame});  // past the card: time-out
    s.call(kB0, 0x4E, {0, 2, looped});
    s.call(kB0, 0x4E, {0, 3, middle});
    s.call(kB0, 0x4E, {0, 4, outside});
    s.call(kA0, kOpen, {s.text("bu00:LOOP"), kRead});
    s.call(kA0, kReadFn, {kFirstFd, kScratch, 20000});
    s.call(kA0, kSeek, {kFirstFd, 0, 2});
    s.call(kA0, kOpen, {s.text("bu00:FAR"), kRead | kWrite});
    s.call(kA0, kSeek, {kFirstFd + 1, 0x7FFFFFFF, 1});
    s.call(kA0, kWriteFn, {kFirstFd + 1, buf, 256});
    s.call(kB0, 0x42, {s.text("bu00:*"), frame});
    s.call(kB0, 0x43, {frame}, 0, 4);
    s.call(kB0, 0x45, {s.text("bu00:LOOP")});
    s.call(kA0, 0xAE, {0, 5});
    s.call(kA0, 0xAE, {1, 5});
    s.call(kB0, 0x4E, {0, 0, broken_header});
    s.call(kA0, 0xAC, {0});  // UNFORMATTED
    s.call(kA0, kOpen, {s.text(kSave1), kRead});
    s.call(kA0, kOpen, {s.text("bu00:NEW"), kCreate});
    s.call(kB0, 0x42, {s.text("bu00:*"), frame});
    s.call(kB0, 0x50, {}, kVBlank);
    s.call(kA0, 0xAB, {1});
    s.call(kB0, 0x4D, {1});
    s.call(kB0, 0x5C, {0});
    s.call(kB0, 0x4A, {0});
    s.call(kB0, 0x4B, {});
    s.call(kB0, 0x4C, {});
    s.call(kA0, 0x70, {});
    s.call(kA0, 0x72, {});
    s.call(kB0, 0x41, {s.text("bu00:")}, kVBlank);
    return s.finish();
}

std::vector<u8> bios_events() {
    CallSeed s;
    const Arg struc = s.buffer(16);
    s.call(kB0, 0x08, {0xF2000000, 0x0002, 0x1000, 0x80002000});
    s.call(kB0, 0x08, {0xF0000001, 0x0020, 0x2000, 0});
    s.call(kB0, 0x0C, {kFirstEvent});
    s.call(kB0, 0x0C, {kFirstEvent + 1});
    s.call(kB0, 0x07, {0xF2000000, 0x0002}, 0, 5);
    s.call(kB0, 0x07, {0xF0000001, 0x0020}, kVBlank);
    s.call(kB0, 0x0B, {kFirstEvent + 1});
    s.call(kB0, 0x0A, {kFirstEvent + 1});
    s.call(kB0, 0x0D, {kFirstEvent});
    s.call(kB0, 0x07, {0xF2000000, 0x0002});
    s.call(kB0, 0x09, {kFirstEvent});
    s.call(kB0, 0x09, {0x12345678});
    s.call(kB0, 0x08, {0xF0000009, 0x0001, 0x1000, 0x80003000}, 0, 63);  // many open
    s.call(kC0, 0x02, {2, struc});
    s.call(kC0, 0x02, {0, struc});
    s.call(kC0, 0x02, {3, 0x80004000});
    s.call(kC0, 0x02, {2, struc});  // already listed
    s.call(kC0, 0x02, {1, 0});      // no record
    s.call(kC0, 0x03, {2, struc});
    s.call(kC0, 0x03, {7, 0x80004000});
    s.call(kC0, 0x0A, {3, 1});
    s.call(kSyscall, 0, {1});
    s.call(kSyscall, 0, {1});
    s.call(kSyscall, 0, {2});
    s.call(kSyscall, 0, {0x99});
    s.call(kB0, 0x19, {struc});
    s.call(kB0, 0x18, {});
    s.call(kB0, 0x17, {});
    s.call(kB0, 0x5B, {1});
    s.call(kB0, 0xFF, {1, 2, 3, 4});
    s.call(kC0, 0x7F, {});
    return s.finish();
}

std::vector<u8> bios_strings_memory() {
    CallSeed s;
    const Arg a = s.text("Lanternfall");
    const Arg b = s.text("Lanternfalls");
    const Arg buf = s.bytes(pattern_bytes(256, 5));
    s.call(kA0, 0x17, {a, b});
    s.call(kA0, 0x17, {b, a});
    s.call(kA0, 0x17, {a, a});
    s.call(kA0, 0x1B, {b});
    s.call(kA0, 0x1B, {0});
    s.call(kA0, 0x2A, {buf, a, 12});
    s.call(kA0, 0x2B, {buf, 0x5A, 64});
    s.call(kA0, 0x28, {buf, 32});
    s.call(kA0, 0x2C, {Arg(buf.value + 4, true), buf, 100});  // overlapping upward
    s.call(kA0, 0x2C, {buf, Arg(buf.value + 4, true), 100});  // and downward
    s.call(kA0, 0x2A, {0x1F800000, buf, 64});                // to the scratchpad
    s.call(kA0, 0x2F, {}, 0, 4);
    s.call(kA0, 0x3E, {a});
    s.call(kA0, 0x3F, {s.text("%d %s %x %c %%\n"), 7, a, 0xBEEF});
    s.call(kA0, 0x39, {0x80100000, 0x10000});
    s.call(kA0, 0x44, {});
    s.call(kA0, 0x9F, {2});
    s.call(kA0, 0x71, {});
    s.call(kA0, 0xAD, {0x1234});
    s.call(kB0, 0x3D, {'x'});
    s.call(kB0, 0x3F, {b});
    s.call(kA0, 0xFE, {1, 2, 3, 4});
    return s.finish();
}

void write_bios_seeds() {
    put("bios_fuzz", "card_files", bios_card_files());
    put("bios_fuzz", "card_create", bios_card_create());
    put("bios_fuzz", "card_directory", bios_card_directory());
    put("bios_fuzz", "card_sectors", bios_card_sectors());
    put("bios_fuzz", "events", bios_events());
    put("bios_fuzz", "strings_memory", bios_strings_memory());
}

// ---------------------------------------------------------------------------------------------
// gpu_fuzz and devices_fuzz: records of one selector byte and one little-endian word.

void add_record(std::vector<u8>& out, u8 selector, u32 value) {
    out.push_back(selector);
    append_le32(out, value);
}

// gpu_fuzz selectors.
constexpr u8 kGp0 = 0, kGp1 = 3, kGpuRead = 4, kRamAt = 6, kRamWord = 7;
u8 gpu_dma(u32 reg) { return static_cast<u8>(5 | (reg << 3)); }
constexpr u32 kDmaGpuMadr = 8, kDmaGpuBcr = 9, kDmaGpuChcr = 10;
constexpr u32 kDmaOtcMadr = 24, kDmaOtcBcr = 25, kDmaOtcChcr = 26, kDmaDpcr = 28, kDmaDicr = 29;
constexpr u32 kDpcrGpuAndOtc = 0x0F654B21;  // the reset priorities with channels 2 and 6 on
constexpr u32 kListEnd = 0x00FFFFFF;

u32 xy(s32 x, s32 y) { return (static_cast<u32>(y & 0xFFFF) << 16) | static_cast<u32>(x & 0xFFFF); }
u32 uv(u32 u, u32 v, u32 high) { return (high << 16) | (v << 8) | u; }

class GpuSeed {
public:
    std::vector<u8> out;
    void add(u8 selector, u32 value) { add_record(out, selector, value); }
    void gp0(std::initializer_list<u32> words) {
        for (const u32 w : words) add(kGp0, w);
    }
    void gp1(u32 word) { add(kGp1, word); }
    void dma(u32 reg, u32 value) { add(gpu_dma(reg), value); }
    void ram(u32 address, const std::vector<u32>& words) {
        add(kRamAt, address);
        for (const u32 w : words) add(kRamWord, w);
    }
    void start() {
        gp1(0x00000000);
        gp1(0x03000000);
        gp1(0x08000001);
        gp0({0xE1000600, 0xE3000000, 0xE407FFFF, 0xE5000000, 0xE6000000, 0xE2000000});
    }
    // A 16 x 16 texture at (512, 0) and a 16-colour CLUT at (0, 480).
    void upload_texture() {
        gp0({0xA0000000, xy(512, 0), xy(16, 16)});
        for (u32 i = 0; i < 128; ++i) add(kGp0, (i * 0x0F0F1357u) ^ 0x80008000u * (i & 1));
        gp0({0xA0000000, xy(0, 480), xy(16, 1)});
        for (u32 i = 0; i < 8; ++i) add(kGp0, 0x7C1F03E0u + i * 0x00210021u);
    }
};

constexpr u32 kClut = (480u << 6);  // CLUT at (0, 480)
u32 tpage(u32 depth, u32 semi) { return 8u | (semi << 5) | (depth << 7); }  // texture page at (512, 0)

std::vector<u8> gpu_shapes() {
    GpuSeed s;
    s.start();
    s.gp0({0x02102030, xy(16, 16), xy(64, 32)});
    s.gp0({0x2000FF00, xy(10, 10), xy(60, 12), xy(30, 50)});
    s.gp0({0x22FF0000, xy(20, 20), xy(70, 22), xy(40, 60)});
    s.gp0({0x280000FF, xy(80, 10), xy(120, 10), xy(80, 40), xy(120, 40)});
    s.gp0({0x2A808080, xy(90, 20), xy(130, 20), xy(90, 50), xy(130, 50)});
    s.gp0({0x30FF0000, xy(10, 70), 0x0000FF00, xy(60, 72), 0x000000FF, xy(30, 110)});
    s.gp0({0x32FF00FF, xy(15, 75), 0x0000FFFF, xy(65, 77), 0x00FFFF00, xy(35, 115)});
    s.gp0({0x38102030, xy(80, 70), 0x00405060, xy(120, 70), 0x00708090, xy(80, 100), 0x00A0B0C0, xy(120, 100)});
    s.gp0({0x40FFFFFF, xy(0, 0), xy(100, 80)});
    s.gp0({0x42FFFFFF, xy(100, 0), xy(0, 80)});
    s.gp0({0x4800FF00, xy(5, 5), xy(50, 5), xy(50, 50), 0x55555555});
    s.gp0({0x50FF0000, xy(0, 100), 0x000000FF, xy(100, 120)});
    s.gp0({0x58FF0000, xy(10, 130), 0x0000FF00, xy(60, 140), 0x000000FF, xy(20, 150), 0x55555555});
    s.gp0({0x60404040, xy(140, 10), xy(30, 20)});
    s.gp0({0x62404040, xy(145, 15), xy(30, 20)});
    s.gp0({0x68FFFFFF, xy(200, 5)});
    s.gp0({0x70FF8000, xy(200, 10)});
    s.gp0({0x7800FF80, xy(200, 20)});
    // Clipped by the drawing area and moved by the offset; a triangle too large to draw.
    s.gp0({0xE3002008, 0xE4014050, 0xE5000804});
    s.gp0({0x20FFFFFF, xy(-100, -100), xy(300, 0), xy(0, 300)});
    s.gp0({0x20FFFFFF, xy(0, 0), xy(1100, 0), xy(0, 10)});
    s.gp0({0x02FFFFFF, xy(1016, 500), xy(32, 32)});  // wraps around VRAM
    s.gp0({0xE6000003, 0x60FF0000, xy(20, 20), xy(8, 8)});
    s.gp1(0x01000000);
    return s.out;
}

std::vector<u8> gpu_textures() {
    GpuSeed s;
    s.start();
    s.upload_texture();
    for (u32 depth = 0; depth < 3; ++depth) {
        const u32 page = tpage(depth, depth);
        const s32 x = static_cast<s32>(depth) * 60;
        s.gp0({0x24808080, xy(x, 0), uv(0, 0, kClut), xy(x + 40, 0), uv(15, 0, page), xy(x, 40), uv(0, 15, 0)});
        s.gp0({0x2D808080, xy(x, 50), uv(0, 0, kClut), xy(x + 40, 50), uv(15, 0, page), xy(x, 90), uv(0, 15, 0),
               xy(x + 40, 90), uv(15, 15, 0)});
        s.gp0({0x3E204060, xy(x, 100), uv(0, 0, kClut), 0x00608040, xy(x + 40, 100), uv(15, 0, page), 0x00406080,
               xy(x, 140), uv(0, 15, 0), 0x00FFFFFF, xy(x + 40, 140), uv(15, 15, 0)});
        s.gp0({0xE1000000 | page | 0x200});
        s.gp0({0x64C08040, xy(x, 150), uv(2, 3, kClut), xy(20, 12)});
        s.gp0({0x7C808080, xy(x, 170), uv(0, 0, kClut)});
    }
    s.gp0({0x34FF0000, xy(200, 0), uv(0, 0, kClut), 0x0000FF00, xy(240, 0), uv(15, 0, tpage(1, 3)), 0x000000FF,
           xy(200, 40), uv(0, 15, 0)});
    s.gp0({0x2F808080, xy(200, 50), uv(0, 0, kClut), xy(240, 50), uv(15, 0, tpage(2, 2)), xy(200, 90),
           uv(0, 15, 0), xy(240, 90), uv(15, 15, 0)});
    s.gp0({0xE2000000 | 0x1F | (0x1F << 5) | (1 << 10) | (1 << 15)});  // texture window
    s.gp0({0x65808080, xy(250, 0), uv(0, 0, kClut), xy(32, 32)});
    s.gp0({0x67808080, xy(250, 40), uv(250, 250, kClut), xy(16, 16)});
    s.gp0({0x75808080, xy(300, 0), uv(0, 0, kClut)});
    s.gp0({0xE6000001, 0x27808080, xy(0, 200), uv(0, 0, kClut), xy(40, 200), uv(15, 0, tpage(0, 1)), xy(0, 240),
           uv(0, 15, 0)});
    return s.out;
}

std::vector<u8> gpu_transfers() {
    GpuSeed s;
    s.start();
    s.upload_texture();
    s.gp0({0x80000000, xy(512, 0), xy(600, 100), xy(16, 16)});
    s.gp0({0x80000000, xy(1020, 508), xy(0, 0), xy(8, 8)});  // wraps
    s.gp0({0xC0000000, xy(512, 0), xy(4, 2)});
    for (int i = 0; i < 5; ++i) s.add(kGpuRead, 0);
    s.gp0({0xA0000000, xy(1022, 510), xy(4, 4)});  // an upload across both edges
    for (u32 i = 0; i < 8; ++i) s.add(kGp0, 0x12345678u * (i + 1));
    s.gp0({0xA0000000, xy(0, 0), xy(3, 1)});  // an odd count of pixels
    s.gp0({0x11112222, 0x33334444});
    for (const u32 info : {0x10000002u, 0x10000003u, 0x10000004u, 0x10000005u, 0x10000007u, 0x10000008u}) {
        s.gp1(info);
        s.add(kGpuRead, 0);
    }
    for (const u32 mode : {0x08000000u, 0x08000007u, 0x08000024u, 0x0800003Fu, 0x08000040u}) s.gp1(mode);
    s.gp1(0x05040302);
    s.gp1(0x06C60260);
    s.gp1(0x07040010);
    s.gp1(0x02000000);
    s.gp0({0x1F000000});  // an interrupt request
    s.gp1(0x02000000);
    // DMA: a block upload from RAM, then the same pixels read back into RAM.
    s.ram(0x2000, {0xA0000000, xy(640, 0), xy(8, 4)});
    std::vector<u32> pixels(16);
    for (u32 i = 0; i < pixels.size(); ++i) pixels[i] = 0x7FFF0000u + i * 0x00010421u;
    s.ram(0x200C, pixels);
    s.dma(kDmaDpcr, kDpcrGpuAndOtc);
    s.dma(kDmaDicr, 0x00840000);
    s.gp1(0x04000002);
    s.dma(kDmaGpuMadr, 0x2000);
    s.dma(kDmaGpuBcr, 0x00010013);
    s.dma(kDmaGpuChcr, 0x01000201);
    s.gp0({0xC0000000, xy(640, 0), xy(8, 4)});
    s.gp1(0x04000003);
    s.dma(kDmaGpuMadr, 0x3000);
    s.dma(kDmaGpuBcr, 0x00020008);
    s.dma(kDmaGpuChcr, 0x01000200);
    s.gp1(0x04000001);
    s.gp1(0x00000000);
    return s.out;
}

std::vector<u8> gpu_lists() {
    GpuSeed s;
    s.start();
    // Packets in RAM: a triangle, a rectangle and a state change, then the end marker.
    const std::vector<std::vector<u32>> packets = {
        {0x2000FF00, xy(10, 10), xy(60, 12), xy(30, 50)},
        {0x60FF00FF, xy(70, 10), xy(20, 20)},
        {0xE1000208},
        {0x380000FF, xy(0, 60), 0x0000FF00, xy(40, 60), 0x00FF0000, xy(0, 90), 0x00FFFFFF, xy(40, 90)},
        {},
    };
    u32 at = 0x4000;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const u32 next = at + 4 + 4 * static_cast<u32>(packets[i].size());
        std::vector<u32> node{(static_cast<u32>(packets[i].size()) << 24) | (i + 1 < packets.size() ? next : kListEnd)};
        node.insert(node.end(), packets[i].begin(), packets[i].end());
        s.ram(at, node);
        at = next;
    }
    s.dma(kDmaDpcr, kDpcrGpuAndOtc);
    s.gp1(0x04000002);
    s.dma(kDmaGpuMadr, 0x4000);
    s.dma(kDmaGpuBcr, 0);
    s.dma(kDmaGpuChcr, 0x01000401);
    // An ordering table cleared by channel 6 and walked as an empty list.
    s.dma(kDmaOtcMadr, 0x6000 + 4 * 15);
    s.dma(kDmaOtcBcr, 16);
    s.dma(kDmaOtcChcr, 0x11000002);
    s.dma(kDmaGpuMadr, 0x6000 + 4 * 15);
    s.dma(kDmaGpuChcr, 0x01000401);
    return s.out;
}

void write_gpu_seeds() {
    put("gpu_fuzz", "shapes", gpu_shapes());
    put("gpu_fuzz", "textures", gpu_textures());
    put("gpu_fuzz", "transfers", gpu_transfers());
    put("gpu_fuzz", "lists", gpu_lists());
}

// devices_fuzz selectors: the low nibble picks the access, the high one is its argument.
constexpr u8 kCdWrite = 0, kCdRead = 2, kTick = 3, kCdCommand = 4, kDevDma = 5, kXaSector = 7;
constexpr u8 kSpuWrite = 8, kSpuRead = 10, kSpuVoice = 11, kSpuMix = 12, kSpuTransfer = 13;
constexpr u8 kPadWrite = 14, kPadRead = 15;
constexpr u32 kWidth8 = 0, kWidth16 = 1;

// The disc devices_fuzz builds: DATA.BIN at sector 21, AUDIO.XA (file 1, channels 0 to 3) at 24.
constexpr u8 kDataSecond = 0x02, kDataFrame = 0x21, kAudioFrame = 0x24;

class DeviceSeed {
public:
    std::vector<u8> out;
    void add(u8 selector, u32 value) { add_record(out, selector, value); }
    void cd_port(u32 port, u8 value) { add(kCdWrite, (u32{value} << 8) | port); }
    void cd_index(u8 index) { cd_port(0, index); }
    void cd_read(u32 port) { add(kCdRead, port); }
    void command(u8 code, std::initializer_list<u8> params = {}) {
        u32 value = code;
        u32 shift = 8;
        for (const u8 p : params) {
            value |= u32{p} << shift;
            shift += 8;
        }
        add(static_cast<u8>(kCdCommand | (params.size() << 4)), value);
    }
    void ticks(u32 count, u32 cycles = 0xFFFF) {
        for (u32 i = 0; i < count; ++i) add(kTick, cycles);
    }
    // Takes the response of the last command: waits, reads it, acknowledges the interrupt.
    void answer(u32 wait_ticks = 1) {
        ticks(wait_ticks, 0x4000);
        cd_read(0);
        for (int i = 0; i < 3; ++i) cd_read(1);
        cd_index(1);
        cd_read(3);
        cd_port(3, 0x1F);
        cd_index(0);
    }
    void spu(u32 address, u16 value) { add(static_cast<u8>(kSpuWrite | (kWidth16 << 4)), (u32{value} << 16) | (address & 0x3FF)); }
    void dma(u32 channel, u32 reg, u32 value) {
        add(static_cast<u8>(kDevDma | ((((channel == 4) ? 4u : 0u) | reg) << 4)), value);
    }
    void pad(u32 offset, u32 width, u32 value) { add(static_cast<u8>(kPadWrite | (width << 4)), (value << 8) | offset); }
    void pad_read(u32 offset, u32 width) { add(static_cast<u8>(kPadRead | (width << 4)), offset); }
};

void cd_start(DeviceSeed& s) {
    s.cd_index(1);
    s.cd_port(2, 0x1F);
    s.cd_port(3, 0x1F);
    s.cd_index(0);
}

std::vector<u8> devices_cdrom_data() {
    DeviceSeed s;
    cd_start(s);
    s.command(0x01);
    s.answer();
    s.command(0x0E, {0x80});  // double speed
    s.answer();
    s.command(0x02, {0x00, kDataSecond, kDataFrame});
    s.answer();
    s.command(0x15);
    s.answer(4);
    s.answer(4);
    s.command(0x06);
    s.answer();
    s.ticks(4);
    s.cd_index(1);
    s.cd_port(3, 0x1F);
    s.cd_index(0);
    s.cd_port(3, 0x80);  // the sector into the data FIFO
    for (int i = 0; i < 8; ++i) s.cd_read(2);
    s.dma(3, 0, 0x1000);
    s.dma(3, 1, 0x00010080);
    s.dma(3, 2, 0x11000000);
    s.ticks(4);
    s.answer();
    s.cd_port(3, 0x00);
    s.cd_port(3, 0x80);
    s.dma(3, 1, 0x00200010);
    s.dma(3, 2, 0x11000000);
    s.command(0x0E, {0xA0});  // whole sectors
    s.answer();
    s.ticks(8);
    s.answer();
    s.cd_port(3, 0x80);
    s.dma(3, 1, 0x00010249);
    s.dma(3, 2, 0x11000000);
    s.command(0x09);
    s.answer(4);
    s.answer(4);
    for (const u8 code : {0x10, 0x11, 0x13, 0x1A, 0x1E, 0x07, 0x0B, 0x0C, 0x0A, 0x16, 0x08}) {
        s.command(code);
        s.answer(2);
        s.answer(8);
    }
    s.command(0x14, {0x01});
    s.answer();
    s.command(0x14, {0x99});
    s.answer();
    s.command(0x19, {0x20});
    s.answer();
    s.command(0x19, {0x05});
    s.answer();
    s.command(0x02, {0x99, 0x59, 0x74});  // far past the end of the disc
    s.command(0x06);
    s.answer();
    s.ticks(8);
    s.answer();
    s.command(0x5F);
    s.answer();
    return s.out;
}

std::vector<u8> devices_cdrom_xa() {
    DeviceSeed s;
    cd_start(s);
    s.spu(0x1AA, 0xC001);  // SPU on with CD audio
    s.spu(0x180, 0x3FFF);
    s.spu(0x182, 0x3FFF);
    s.spu(0x1B0, 0x7FFF);
    s.spu(0x1B2, 0x7FFF);
    // The controller's own mixing volumes, applied.
    s.cd_index(2);
    s.cd_port(2, 0x60);
    s.cd_port(3, 0x20);
    s.cd_index(3);
    s.cd_port(1, 0x20);
    s.cd_port(2, 0x60);
    s.cd_port(3, 0x20);
    s.cd_index(0);
    s.command(0x0D, {0x01, 0x01});
    s.answer();
    s.command(0x0E, {0xC8});  // double speed, XA audio, filter
    s.answer();
    s.command(0x02, {0x00, kDataSecond, kAudioFrame});
    s.answer();
    s.command(0x1B);
    s.answer();
    for (int sector = 0; sector < 8; ++sector) {
        s.ticks(4);
        s.answer();
        s.add(kSpuMix, 1024);
    }
    s.command(0x0B);
    s.answer();
    s.add(kSpuMix, 512);
    s.command(0x0C);
    s.answer();
    s.command(0x0E, {0x40});  // XA without the filter: every channel
    s.answer();
    s.command(0x1B);
    s.answer();
    s.ticks(32);
    s.add(kSpuMix, 2000);
    s.command(0x09);
    s.answer(4);
    return s.out;
}

// A raw audio sector as devices_fuzz reads it: its record, then the sector's first bytes with
// the subheader of the given coding, then sound groups that the records behind it also read.
std::vector<u8> devices_xa_codings() {
    DeviceSeed s;
    s.spu(0x1AA, 0xC001);
    for (const u8 coding : {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15}) {
        s.add(kXaSector, 0x40);
        // Raw bytes 5 to 68 follow the record; 16 to 23 (head 11 to 18) are the subheader.
        std::vector<u8> head(64, 0);
        const u8 sub[] = {1, 0, 0x64, coding, 1, 0, 0x64, coding};
        std::copy(std::begin(sub), std::end(sub), head.begin() + 11);
        for (std::size_t i = 19; i < head.size(); ++i) head[i] = static_cast<u8>(i * 37 + coding);
        s.out.insert(s.out.end(), head.begin(), head.end());
        for (u32 i = 0; i < 60; ++i) s.add(kSpuMix, i % 3 == 0 ? 16 + i : 0);  // sound bytes, some mixing
    }
    return s.out;
}

std::vector<u8> devices_spu() {
    DeviceSeed s;
    // Two ADPCM blocks at sound RAM 0x1000: a start block, then one that ends and repeats.
    s.spu(0x1AC, 0x0004);
    s.spu(0x1A6, 0x1000 / 8);
    const u8 blocks[32] = {0x00, 0x04, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A,
                           0x13, 0x03, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x23, 0x45, 0x67, 0x89};
    for (u32 i = 0; i < 32; i += 2) s.spu(0x1A8, static_cast<u16>(blocks[i] | (blocks[i + 1] << 8)));
    // Reverb: its work area, volumes and every register of the network.
    s.spu(0x1A2, 0xF000);
    s.spu(0x184, 0x4000);
    s.spu(0x186, 0x3000);
    for (u32 r = 0; r < 32; ++r) s.spu(0x1C0 + 2 * r, static_cast<u16>(0x0100 + r * 0x0345));
    // Voice 0 plays the blocks with reverb; voice 1 is noise; voice 2 is modulated by voice 1.
    const u16 voice0[] = {0x3FFF, 0x3FFF, 0x1000, 0x0200, 0x8F7F, 0x5FC0, 0x0000, 0x0202};
    for (u32 r = 0; r < 8; ++r) s.spu(r * 2, voice0[r]);
    const u16 voice1[] = {0xC07F, 0x2000, 0x0800, 0x0200, 0x00FF, 0xDFFF, 0x0000, 0x0200};
    for (u32 r = 0; r < 8; ++r) s.spu(0x10 + r * 2, voice1[r]);
    s.spu(0x198, 0x0001);
    s.spu(0x194, 0x0002);
    s.spu(0x190, 0x0004);
    s.spu(0x1A4, 0x1008 / 8);
    s.spu(0x1AA, 0xFFC0);  // on, unmuted, noise clock, IRQ, reverb
    s.spu(0x188, 0x0007);
    s.add(kSpuMix, 600);
    s.add(static_cast<u8>(kSpuRead | (kWidth16 << 4)), 0x19C);
    s.add(static_cast<u8>(kSpuRead | (kWidth16 << 4)), 0x1AE);
    s.add(static_cast<u8>(kSpuRead | (kWidth16 << 4)), 0x20C);
    s.add(static_cast<u8>(kSpuVoice | (0xF << 4)), 0x05123456);
    s.add(kSpuMix, 400);
    s.spu(0x18C, 0x0003);  // key off
    s.add(kSpuMix, 300);
    // The transfer port both ways, and DMA channel 4.
    s.add(static_cast<u8>(kSpuTransfer | (4 << 4)), 0x00000300);
    s.add(static_cast<u8>(kSpuTransfer | (4 << 4)), 0x00010300);
    s.dma(4, 0, 0x2000);
    s.dma(4, 1, 0x00040010);
    s.dma(4, 2, 0x01000201);
    s.dma(4, 2, 0x01000200);
    s.add(static_cast<u8>(kSpuWrite | (kWidth8 << 4)), 0x00FF0181);
    s.add(static_cast<u8>(kSpuRead | (2 << 4)), 0x188);
    s.add(static_cast<u8>(kSpuWrite | (2 << 4)), 0x12340184);
    s.add(kSpuMix, 100);
    return s.out;
}

std::vector<u8> devices_pad() {
    DeviceSeed s;
    s.pad(0x8, kWidth16, 0x000D);
    s.pad(0xE, kWidth16, 0x0088);
    const std::vector<std::vector<u8>> exchanges = {
        {0x01, 0x42, 0x00, 0x00, 0x00},
        {0x01, 0x43, 0x00, 0x01, 0x00},
        {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00},
        {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x01, 0x46, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x01, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x01, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x01, 0x43, 0x00, 0x00, 0x00, 0x5A, 0x5A, 0x5A, 0x5A},
        {0x01, 0x42, 0x00, 0xFF, 0x40, 0x00, 0x00, 0x00, 0x00},
        {0x81, 0x42, 0x00},
    };
    for (const auto& bytes : exchanges) {
        s.pad(0xA, kWidth16, 0x1003);
        for (const u8 b : bytes) {
            s.pad(0x0, kWidth8, b);
            s.ticks(1, 0x200);
            s.pad_read(0x4, kWidth16);
            s.pad_read(0x0, kWidth8);
            s.pad(0xA, kWidth16, 0x1013);  // acknowledge
        }
        s.pad(0xA, kWidth16, 0x0000);
    }
    s.pad(0xA, kWidth16, 0x3003);  // the second port: nobody answers
    s.pad(0x0, kWidth8, 0x01);
    s.pad_read(0x0, kWidth8);
    s.pad(0xA, kWidth16, 0x0040);  // reset
    s.pad(0x0, 2, 0x4201);
    s.pad_read(0x0, 2);
    s.pad_read(0xE, kWidth16);
    return s.out;
}

void write_devices_seeds() {
    put("devices_fuzz", "cdrom_data", devices_cdrom_data());
    put("devices_fuzz", "cdrom_xa", devices_cdrom_xa());
    put("devices_fuzz", "xa_codings", devices_xa_codings());
    put("devices_fuzz", "spu", devices_spu());
    put("devices_fuzz", "pad", devices_pad());
}

// ---------------------------------------------------------------------------------------------
// PS-X EXEs for psx_exe_fuzz and discovery_fuzz.

enum Reg : u32 { zero = 0, v0 = 2, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, t3 = 11, s0 = 16, t9 = 25, sp = 29, ra = 31 };

// A small assembler with labels for the few forms the seeds use.
class Assembler {
public:
    explicit Assembler(u32 base) : base_(base) {}

    void label(const std::string& name) { labels_[name] = here(); }
    void word(u32 w) { words_.push_back(w); }
    void r(u32 funct, u32 rd, u32 rs, u32 rt, u32 sa = 0) { word((rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct); }
    void i(u32 op, u32 rt, u32 rs, u32 imm) { word((op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF)); }
    void nop() { word(0); }
    void addiu(u32 rt, u32 rs, s32 imm) { i(9, rt, rs, static_cast<u32>(imm)); }
    void lw(u32 rt, s32 offset, u32 base) { i(35, rt, base, static_cast<u32>(offset)); }
    void sw(u32 rt, s32 offset, u32 base) { i(43, rt, base, static_cast<u32>(offset)); }
    void jr(u32 rs) { r(8, 0, rs, 0); }
    void branch(u32 op, u32 rs, u32 rt, const std::string& target) {
        fixups_.push_back({words_.size(), target, Fixup::branch});
        i(op, rt, rs, 0);
    }
    void jump(u32 op, const std::string& target) {
        fixups_.push_back({words_.size(), target, Fixup::jump});
        word(op << 26);
    }
    // lui/addiu of a label's address.
    void la(u32 rt, const std::string& target) {
        fixups_.push_back({words_.size(), target, Fixup::hi});
        i(15, rt, 0, 0);
        fixups_.push_back({words_.size(), target, Fixup::lo});
        addiu(rt, rt, 0);
    }
    void address_of(const std::string& target) {
        fixups_.push_back({words_.size(), target, Fixup::whole});
        word(0);
    }
    void prologue(u32 frame) {
        addiu(sp, sp, -static_cast<s32>(frame));
        sw(ra, static_cast<s32>(frame) - 4, sp);
    }
    void epilogue(u32 frame) {
        lw(ra, static_cast<s32>(frame) - 4, sp);
        nop();
        jr(ra);
        addiu(sp, sp, static_cast<s32>(frame));
    }

    std::vector<u32> finish() {
        for (const Fixup& f : fixups_) {
            const u32 target = labels_.at(f.label);
            u32& w = words_[f.at];
            const u32 pc = base_ + 4 * static_cast<u32>(f.at);
            switch (f.kind) {
            case Fixup::branch: w |= ((target - (pc + 4)) >> 2) & 0xFFFF; break;
            case Fixup::jump: w |= (target >> 2) & 0x3FFFFFF; break;
            case Fixup::hi: w |= ((target + 0x8000) >> 16) & 0xFFFF; break;
            case Fixup::lo: w |= target & 0xFFFF; break;
            case Fixup::whole: w = target; break;
            }
        }
        return words_;
    }

private:
    struct Fixup {
        std::size_t at;
        std::string label;
        enum Kind { branch, jump, hi, lo, whole } kind;
    };
    u32 here() const { return base_ + 4 * static_cast<u32>(words_.size()); }
    u32 base_;
    std::vector<u32> words_;
    std::vector<Fixup> fixups_;
    std::map<std::string, u32> labels_;
};

constexpr u32 kTextBase = 0x80010000;
constexpr u32 kJal = 3, kJ = 2, kBeq = 4, kBne = 5, kBlez = 6, kRegimm = 1;

// Calls, a switch through a table, a loop, tail jumps, a register call, a jump list behind a
// register jump, a function found only by its prologue, and one of each instruction class.
std::vector<u32> discovery_program(u32 base) {
    Assembler a(base);
    a.label("main");
    a.prologue(24);
    a.jump(kJal, "leaf");
    a.nop();
    a.jump(kJal, "switch");
    a.addiu(a0, zero, 2);
    a.jump(kJal, "loop");
    a.nop();
    a.la(t9, "classes");
    a.r(9, ra, t9, 0);  // jalr t9
    a.nop();
    a.jump(kJal, "chain");
    a.nop();
    a.epilogue(24);

    a.label("leaf");
    a.jr(ra);
    a.addiu(v0, zero, 1);

    a.label("switch");
    a.i(11, t0, a0, 4);  // sltiu t0, a0, 4
    a.branch(kBeq, t0, zero, "default");
    a.nop();
    a.la(t1, "table");
    a.r(0, t2, 0, a0, 2);  // sll t2, a0, 2
    a.r(33, t1, t1, t2);   // addu
    a.lw(t1, 0, t1);
    a.nop();
    a.jr(t1);
    a.nop();
    for (int c = 0; c < 4; ++c) {
        a.label("case" + std::to_string(c));
        a.jump(kJ, "switch_end");
        a.addiu(v0, zero, 10 + c);
    }
    a.label("default");
    a.addiu(v0, zero, -1);
    a.label("switch_end");
    a.jr(ra);
    a.nop();
    a.label("table");
    for (int c = 0; c < 4; ++c) a.address_of("case" + std::to_string(c));

    a.label("loop");
    a.addiu(t0, zero, 5);
    a.label("loop_top");
    a.addiu(t0, t0, -1);
    a.branch(kBne, t0, zero, "loop_top");
    a.nop();
    a.branch(kBlez, a0, 0, "loop_out");
    a.nop();
    a.jump(kJ, "leaf");  // a tail call
    a.nop();
    a.label("loop_out");
    a.jr(ra);
    a.nop();

    a.label("chain");
    a.la(t0, "chain_b");
    a.jr(t0);
    a.nop();
    a.jump(kJ, "chain_a");
    a.nop();
    a.jump(kJ, "chain_b");
    a.nop();
    a.label("chain_a");
    a.jr(ra);
    a.addiu(v0, zero, 2);
    a.label("chain_b");
    a.jr(ra);
    a.addiu(v0, zero, 3);
    a.nop();
    a.nop();

    a.label("by_prologue");
    a.prologue(32);
    a.sw(s0, 24, sp);
    a.i(kRegimm, 17, zero, 2);  // bgezal zero: a call by branch
    a.nop();
    a.lw(s0, 24, sp);
    a.epilogue(32);

    a.label("classes");
    a.i(15, t0, 0, 0x1F80);  // lui
    a.i(13, t0, t0, 0x1070);  // ori
    a.i(12, t1, t0, 0x00FF);  // andi
    a.i(14, t1, t1, 0x0F0F);  // xori
    a.i(10, t2, t1, -5);      // slti
    a.i(8, t2, t2, 0x7FFF);   // addi
    for (const u32 funct : {32u, 34u, 35u, 36u, 37u, 38u, 39u, 42u, 43u, 4u, 6u, 7u}) a.r(funct, t3, t1, t2);
    a.r(2, t3, 0, t1, 3);   // srl
    a.r(3, t3, 0, t1, 31);  // sra
    for (const u32 funct : {24u, 25u, 26u, 27u}) a.r(funct, 0, t1, t2);
    a.r(16, t3, 0, 0);  // mfhi
    a.r(18, t3, 0, 0);  // mflo
    a.r(17, 0, t3, 0);  // mthi
    a.r(19, 0, t3, 0);  // mtlo
    for (const u32 op : {32u, 33u, 34u, 36u, 37u, 38u, 40u, 41u, 42u, 46u}) a.i(op, t3, sp, 8);
    a.i(50, 0, sp, 0);                // lwc2
    a.i(58, 0, sp, 4);                // swc2
    a.word(0x48800000 | (t1 << 16));  // mtc2
    a.word(0x48C00000 | (t1 << 16) | (6 << 11));  // ctc2
    a.word(0x4A180001);               // RTPS
    a.word(0x4A280030);               // RTPT
    a.word(0x4B400006);               // NCLIP
    a.word(0x48000000 | (t3 << 16) | (7 << 11));  // mfc2
    a.word(0x48400000 | (t3 << 16) | (31 << 11)); // cfc2
    a.word(0x40000000 | (t3 << 16) | (12 << 11)); // mfc0 SR
    a.word(0x40800000 | (t3 << 16) | (12 << 11)); // mtc0 SR
    a.word(0x0000000C);  // syscall
    a.word(0x42000010);  // rfe
    a.i(kRegimm, 0, t3, 2);   // bltz
    a.i(kRegimm, 1, t3, 1);   // bgez
    a.i(7, 0, t3, 1);         // bgtz
    a.nop();
    a.jr(ra);
    a.nop();
    a.word(0x0000000D);  // break, in the padding
    return a.finish();
}

void write_exe_seeds() {
    const std::vector<u8> program = test::make_psx_exe(discovery_program(kTextBase));
    put("psx_exe_fuzz", "program", program);
    put("discovery_fuzz", "program", program);
    // The same text near the top of the address space, and as a bare text (no header).
    constexpr u32 kHighBase = 0xFFFFF800;
    put("discovery_fuzz", "program_high", test::make_psx_exe(discovery_program(kHighBase), kHighBase));
    std::vector<u8> bare;
    for (const u32 w : discovery_program(kTextBase)) append_le32(bare, w);
    put("discovery_fuzz", "bare_text", bare);

    // Headers at the edges: no text, a size past the file, text at the top of the address
    // space and in other segments, a marker with no end.
    std::vector<u8> empty = test::make_psx_exe({});
    put("psx_exe_fuzz", "no_text", empty);
    std::vector<u8> long_size = test::make_psx_exe({0x03E00008, 0, 0x24020001, 0});
    test::put_le32(long_size, 0x1C, 0x10000);
    put("psx_exe_fuzz", "size_past_end", long_size);
    put("psx_exe_fuzz", "top_of_memory", test::make_psx_exe({0x03E00008, 0, 0x24020001, 0}, 0xFFFFFFF0));
    put("psx_exe_fuzz", "kuseg", test::make_psx_exe({0x03E00008, 0, 0x24020001, 0}, 0x00010000));
    std::vector<u8> kseg1 = test::make_psx_exe({0x03E00008, 0, 0x24020001, 0, 0, 0}, 0xA0010000);
    test::put_le32(kseg1, 0x10, 0xA0010008);  // entry inside the text, not at its start
    test::put_le32(kseg1, 0x28, 0x80020000);  // bss
    test::put_le32(kseg1, 0x2C, 0x1000);
    put("psx_exe_fuzz", "kseg1_bss", kseg1);
    std::vector<u8> marker = test::make_psx_exe({0x03E00008, 0});
    std::fill(marker.begin() + 0x4C, marker.begin() + 2048, u8{'M'});
    test::put_le32(marker, 0x1C, 6);  // not a whole number of words
    put("psx_exe_fuzz", "endless_marker", marker);
}

// ---------------------------------------------------------------------------------------------
// wad_fuzz: an archive whose entries are nested tables at their size limits, overlapping
// entries, entries that end exactly at the archive's end, and code of both kinds.

void write_wad_seeds() {
    const std::vector<std::vector<u8>> entries = {
        tools::nested_table(8, {tools::framed_code(300)}),                                       // smallest table
        tools::nested_table(2048, {tools::call_heavy_code(512), tools::framed_code(256), {}}),   // largest table
        tools::nested_table(16, {tools::framed_code(64), tools::framed_code(64)}),               // pieces too small
        tools::call_heavy_code(96),
        tools::framed_code(60),  // too short for code
    };
    std::vector<u8> wad = tools::wad_archive(entries);
    // An entry that overlaps the one before it and one that ends at the archive's last byte.
    const std::size_t n = entries.size();
    test::put_le32(wad, 8 * n, 2048 + 16);
    test::put_le32(wad, 8 * n + 4, 4096);
    test::put_le32(wad, 8 * (n + 1), static_cast<u32>(wad.size() - 64));
    test::put_le32(wad, 8 * (n + 1) + 4, 64);
    put("wad_fuzz", "fragments", wad);
    // The 256-entry limit: a header full of pairs.
    std::vector<u8> full(2048 + 256, 0);
    for (u32 i = 0; i < 256; ++i) {
        test::put_le32(full, 8 * i, 2048 + i);
        test::put_le32(full, 8 * i + 4, 256 - i);
    }
    put("wad_fuzz", "full_header", full);
}

void write_disc_seeds() {
    put("disc_image_fuzz", "deep_tree", test::hostile_tree_iso(4, 40));
}

// ---------------------------------------------------------------------------------------------
// cue_sheet_fuzz: a flags byte, the sheet's length (4 bytes), the sheet, then the image from
// sector 16 on (the target writes the zero system area in front of it).

constexpr u8 kCueRawImage = 0x01;
constexpr u8 kCueMixedCaseName = 1 << 1;  // "Sheet.CUE"
constexpr u8 kCueLongerName = 2 << 1;     // "sheet.cue.bin": opened as an image
constexpr std::size_t kCueSystemAreaSectors = 16;
const std::string kCueImageName = "disc.bin";

std::vector<u8> cue_input(u8 flags, const std::string& sheet, const std::vector<u8>& image_tail) {
    std::vector<u8> out{flags};
    append_le32(out, static_cast<u32>(sheet.size()));
    out.insert(out.end(), sheet.begin(), sheet.end());
    out.insert(out.end(), image_tail.begin(), image_tail.end());
    return out;
}

// A small disc of the executable, its SYSTEM.CNF and a file in a folder, from sector 16 on.
std::vector<u8> cue_image_tail(bool raw) {
    tools::DiscSpec spec;
    spec.files = {{"SYSTEM.CNF", tools::sample_system_cnf()},
                  {"KVRT_512.08", tools::sample_guest_exe()},
                  {"DATA/NOTE.TXT", pattern_bytes(100, 3)}};
    tools::IsoImage iso;
    std::string error;
    if (!tools::build_iso(spec, iso, &error)) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.c_str());
        std::exit(1);
    }
    const std::vector<u8> image = raw ? tools::raw_image(iso) : iso.data;
    const std::size_t skip = kCueSystemAreaSectors * (raw ? tools::kRawSectorBytes : tools::kIsoSectorSize);
    return std::vector<u8>(image.begin() + static_cast<std::ptrdiff_t>(skip), image.end());
}

void write_cue_seeds() {
    const std::vector<u8> raw = cue_image_tail(true);
    const std::vector<u8> iso = cue_image_tail(false);
    put("cue_sheet_fuzz", "quoted", cue_input(kCueRawImage, tools::cue_sheet(kCueImageName), raw));
    // Lower case without quotes, CR LF line ends, the name followed by a tab; a sheet "Sheet.CUE".
    put("cue_sheet_fuzz", "unquoted", cue_input(kCueMixedCaseName,
        "rem a sheet\r\nfile  " + kCueImageName + "\tbinary\r\n  track 01 mode1/2048\r\n", iso));
    // Each line that names nothing, then the name on a last line without an end, lone CRs between.
    put("cue_sheet_fuzz", "names_nothing_first", cue_input(kCueRawImage,
        "TITLE \"FILE\"\rFILE \"\" BINARY\rFILE \"" + kCueImageName + " BINARY\rFILE \"\r"
        "FILE \t \r  FILE   \"" + kCueImageName + "\" BINARY", raw));
    put("cue_sheet_fuzz", "no_file_line", cue_input(0, "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", iso));
    put("cue_sheet_fuzz", "absolute_device", cue_input(0, "FILE \"/dev/null\" BINARY\n", iso));
    // A line past the line reader's bound is skipped whole, the FILE word inside it too.
    put("cue_sheet_fuzz", "long_line", cue_input(kCueRawImage,
        "FILE elsewhere.bin " + std::string(kMaxTextLineLength, 'x') + "\nFILE " + kCueImageName + "\n", raw));
    put("cue_sheet_fuzz", "not_a_sheet", cue_input(kCueLongerName, tools::cue_sheet(kCueImageName), iso));
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: make_fuzz_seeds <folder>";
    if (velko3::tools::answered_help(argc, argv, kUsage)) return 0;
    if (argc != 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    g_root = argv[1];
    write_bios_seeds();
    write_gpu_seeds();
    write_devices_seeds();
    write_exe_seeds();
    write_wad_seeds();
    write_disc_seeds();
    write_cue_seeds();
    return 0;
}
