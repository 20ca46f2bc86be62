/*
 * Drives the CD-ROM controller as a guest program would, by writing its byte-wide ports and the
 * DMA channel registers through a Bus, advancing time with tick() and watching the interrupt bit
 * in i_stat. The fixture's helpers follow the guest's order: select a register bank, send
 * parameters and then the command, wait for the interrupt, drain the response, acknowledge. A
 * derived fixture puts generated disc images behind the same controller to test sector delivery,
 * XA filtering and the answers that depend on the disc. The last part checks XA-ADPCM decoding and
 * resampling: sectors built in memory go straight to the decoder, and the frames left in the SPU's
 * CD ring are compared with independent models of the same arithmetic. The resampler keeps its
 * ring and phase between calls, so tests that count or compare frames reset that state or measure
 * differences.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "formats/disc_image.hpp"
#include "runtime/machine.hpp"
#include "tests/support/random_bytes.hpp"
#include "tests/support/test_discs.hpp"

using namespace velko3;
using namespace velko3::runtime;

namespace {

// Reads give the status, writes choose the bank. What the three ports above it mean depends on
// that bank, so every access to them needs the right select() first.
constexpr u32 kPort0 = 0x1F801800;
constexpr u32 kMadr3 = 0x1F8010B0;
constexpr u32 kBcr3 = 0x1F8010B4;
constexpr u32 kChcr3 = 0x1F8010B8;
// Bit 24 enables the channel and bit 28 triggers it by hand. The transfer is finished when the
// register write returns, so the tests read RAM without ticking.
constexpr u32 kStartNow = (1u << 24) | (1u << 28);

// Interrupt types are numbers in the low three bits of the flag register, not single bits: 3 and 1
// share bit 0, so compare them for equality rather than testing bits.
constexpr u8 kFirst = 3;
constexpr u8 kSecond = 2;
constexpr u8 kDataReady = 1;
constexpr u8 kError = 5;

struct Response {
    u8 type = 0;
    std::vector<u8> bytes;
};

// cd refers to the controller inside the bus, so port writes and direct access to its fields act
// on the same state.
class CdRomTest : public testing::Test {
protected:
    std::unique_ptr<Bus> owner = std::make_unique<Bus>();
    Bus& bus = *owner;
    CdRom& cd = bus.cdrom;

    void select(u8 index) { bus.write8(kPort0, index); }
    // Parameters go in before the command byte, because writing that byte consumes whatever the
    // FIFO holds. Bank 0 stays selected afterwards.
    void command(u8 code, std::vector<u8> params = {}) {
        select(0);
        for (u8 p : params) bus.write8(kPort0 + 2, p);
        bus.write8(kPort0 + 1, code);
    }
    // The response that the interrupt now raised announces, acknowledged.
    Response take() {
        // The type has to be read before the acknowledgement, which clears it. Status bit 5 says
        // that response bytes remain, so the loop copes with any length, none included. Bank 1
        // stays selected.
        Response r;
        select(1);
        r.type = bus.read8(kPort0 + 3) & 7;
        while (bus.read8(kPort0) & 0x20) r.bytes.push_back(bus.read8(kPort0 + 1));
        bus.write8(kPort0 + 3, 0x1F);
        return r;
    }
    // Ticks of `step` cycles until the controller interrupts; the response, or type 0 after
    // `limit` ticks.
    Response next(u32 step = 1, u32 limit = 16) {
        // Clearing i_stat before each tick makes a set CD-ROM bit mean that this very tick raised
        // it. Other interrupts pending in i_stat are lost, which a test mixing devices must allow
        // for.
        for (u32 i = 0; i < limit; ++i) {
            bus.i_stat = 0;
            bus.tick(step);
            if (bus.i_stat & (1u << kIrqCdrom)) return take();
        }
        return {};
    }
    // Waits up to 4,096,000 cycles, about nine sector periods at single speed and eighteen at
    // double. That leaves room for XA sectors that pass without an interrupt before the data
    // sector arrives.
    Response next_sector() { return next(4096, 1000); }
    // Each word is four bytes, so 512 words fetch one 2,048-byte sector. The bytes are read back
    // from RAM at madr, not taken from the controller.
    std::vector<u8> dma_words(u32 words, u32 madr = 0x100000) {
        bus.write32(kMadr3, madr);
        bus.write32(kBcr3, words);
        bus.write32(kChcr3, kStartNow);
        std::vector<u8> out(4 * words);
        for (u32 i = 0; i < out.size(); ++i) out[i] = bus.read8(madr + i);
        return out;
    }
    // Bit 7 is dropped and then raised again in bank 0, so each sector gets a fresh request.
    // Status bit 6 then reports that bytes are waiting.
    void request_data() {
        select(0);
        bus.write8(kPort0 + 3, 0x00);
        bus.write8(kPort0 + 3, 0x80);
    }
    // Setmode, Setloc, then ReadN. Each response is taken before the next command goes out, so
    // that no unacknowledged interrupt holds up a later one. An XA filter set beforehand survives
    // these commands.
    void start_reading(u32 lba, u8 mode) {
        command(0x0E, {mode});
        EXPECT_EQ(next().type, kFirst);
        const auto at = lba_to_bcd_position(lba);
        command(0x02, {at[0], at[1], at[2]});
        EXPECT_EQ(next().type, kFirst);
        command(0x06);
        EXPECT_EQ(next().type, kFirst);
    }
};

TEST_F(CdRomTest, PortsOfAFreshController) {
    // Bits 3 and 4 say that the parameter FIFO is empty and has room; bits 0 and 1 echo the bank.
    // With bank 1 selected the same idle state therefore reads 0x19.
    EXPECT_EQ(bus.read8(kPort0), 0x18);
    EXPECT_EQ(bus.read8(kPort0 + 3), 0xFF);  // every interrupt enabled
    select(1);
    EXPECT_EQ(bus.read8(kPort0), 0x19);
    EXPECT_EQ(bus.read8(kPort0 + 3), 0xE0);  // none raised
    // The ports are 8-bit only: a wider access reaches the plain register shadow.
    bus.write16(kPort0, 0x0003);
    EXPECT_EQ(bus.read8(kPort0), 0x19);
}

TEST_F(CdRomTest, ParameterFifoHoldsSixteenAndAcknowledgeBit6EmptiesIt) {
    select(0);
    // The seventeenth byte is dropped: the size stays at 16.
    for (u8 p = 0; p < 17; ++p) bus.write8(kPort0 + 2, p);
    EXPECT_EQ(bus.read8(kPort0), 0x00);  // neither empty nor with room
    EXPECT_EQ(cd.params.size, 16u);
    select(1);
    bus.write8(kPort0 + 3, 0x40);
    // 0x19 is bank 1 plus both FIFO bits, so bit 6 of the acknowledgement emptied the parameters
    // without changing the bank.
    EXPECT_EQ(bus.read8(kPort0), 0x19);
}

TEST_F(CdRomTest, CommandResponses) {
    struct Case {
        const char* name;
        u8 code;
        std::vector<u8> params;
        Response first;
        Response second;  // type 0: none
    };
    // Most answers start with the status byte: 0x02 is the motor, 0x20 is added while reading, and
    // Stop leaves 0x00. Track numbers and times are BCD, so the end without a disc is 62 minutes
    // 50 seconds.
    const std::vector<Case> cases = {
        {"Setloc", 0x02, {0x00, 0x02, 0x10}, {kFirst, {0x02}}, {}},
        {"ReadN", 0x06, {}, {kFirst, {0x22}}, {}},
        {"MotorOn", 0x07, {}, {kFirst, {0x02}}, {kSecond, {0x02}}},
        {"Stop", 0x08, {}, {kFirst, {0x00}}, {kSecond, {0x00}}},
        {"Pause", 0x09, {}, {kFirst, {0x02}}, {kSecond, {0x02}}},
        {"Init", 0x0A, {}, {kFirst, {0x02}}, {kSecond, {0x02}}},
        {"Mute", 0x0B, {}, {kFirst, {0x02}}, {}},
        {"Setmode", 0x0E, {0x80}, {kFirst, {0x02}}, {}},
        {"GetlocL before any read", 0x10, {}, {kFirst, {0x00, 0x02, 0x00, 2, 0, 0, 0, 0}}, {}},
        {"GetlocP", 0x11, {}, {kFirst, {1, 1, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00}}, {}},
        {"GetTN", 0x13, {}, {kFirst, {0x02, 1, 1}}, {}},
        {"GetTD of track 1", 0x14, {0x01}, {kFirst, {0x02, 0x00, 0x02}}, {}},
        {"GetTD of the end without a disc", 0x14, {0x00}, {kFirst, {0x02, 0x62, 0x50}}, {}},
        {"SeekL", 0x15, {}, {kFirst, {0x02}}, {kSecond, {0x02}}},
        {"Test version", 0x19, {0x20}, {kFirst, {0x95, 0x05, 0x16, 0xC1}}, {}},
        {"Test switches", 0x19, {0x05}, {kFirst, {0x00, 0x00}}, {}},
        {"Test other", 0x19, {0x04}, {kFirst, {0x02}}, {}},
        {"GetID", 0x1A, {}, {kFirst, {0x02}}, {kSecond, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}},
        {"ReadTOC", 0x1E, {}, {kFirst, {0x02}}, {kSecond, {0x02}}},
        {"error range start", 0x50, {}, {kError, {0x03, 0x40}}, {}},
        {"error range end", 0x56, {}, {kError, {0x03, 0x40}}, {}},
        {"unknown", 0x1F, {0x01, 0x02}, {kFirst, {0x02}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Commands leave state behind, such as reading after ReadN or a stopped motor after Stop,
        // which would change the status byte of the next case.
        cd.reset();
        command(c.code, c.params);
        EXPECT_TRUE(cd.params.empty());
        const Response first = next();
        EXPECT_EQ(first.type, c.first.type);
        EXPECT_EQ(first.bytes, c.first.bytes);
        // Where no second response is due, next() gives up after 16 one-cycle ticks and returns
        // type 0 with no bytes, which equals an empty Response. ReadN's first sector is far later
        // than that, so it isn't mistaken for one.
        const Response second = next();
        EXPECT_EQ(second.type, c.second.type);
        EXPECT_EQ(second.bytes, c.second.bytes);
    }
    EXPECT_EQ(cd.command_count, 1u);  // the last case's; a reset clears the counter
}

TEST_F(CdRomTest, SetlocPositions) {
    struct Case {
        u8 m, s, f;
        u32 lba;
    };
    // A position is BCD minutes, seconds and frames at 75 frames a second, less the 150 frames
    // before sector 0: 01:00:00 is 4500 - 150 = 4350. Positions inside those first two seconds
    // clamp to 0.
    for (const Case c : {Case{0x00, 0x02, 0x00, 0}, Case{0x00, 0x00, 0x10, 0}, Case{0x01, 0x00, 0x00, 4350},
                         Case{0x00, 0x02, 0x16, 16}, Case{0x62, 0x50, 0x56, 282656}}) {
        command(0x02, {c.m, c.s, c.f});
        next();
        EXPECT_EQ(cd.seek_lba, c.lba) << std::hex << int{c.m} << ":" << int{c.s} << ":" << int{c.f};
        // Two of the positions map to sector 0, so only the others can be converted back to what
        // was sent.
        if (c.lba != 0) {
            EXPECT_EQ(lba_to_bcd_position(c.lba), (std::array<u8, 3>{c.m, c.s, c.f}));
        }
    }
}

TEST_F(CdRomTest, SecondResponseComesOnTheSecondTickAfterTheAcknowledgement) {
    command(0x09);
    bus.tick(1);
    EXPECT_TRUE(bus.i_stat & (1u << kIrqCdrom));
    // This clears only the bus's latch. The controller still holds its flag, and that flag keeps
    // the second response back until take() acknowledges it.
    bus.i_stat = 0;
    bus.tick(1);  // unacknowledged: nothing more
    EXPECT_FALSE(bus.i_stat & (1u << kIrqCdrom));
    EXPECT_EQ(take().type, kFirst);
    bus.tick(1);
    EXPECT_FALSE(bus.i_stat & (1u << kIrqCdrom));
    bus.tick(1);
    EXPECT_TRUE(bus.i_stat & (1u << kIrqCdrom));
    EXPECT_EQ(take().type, kSecond);
}

TEST_F(CdRomTest, MaskedInterruptTypesAreDeliveredWithoutTheLine) {
    select(1);
    bus.write8(kPort0 + 2, 0x1C);  // type 3 shares no bit with it
    command(0x01);
    bus.tick(1);
    EXPECT_FALSE(bus.i_stat & (1u << kIrqCdrom));
    // The enable mask gates only the line to i_stat. The type is still recorded, so a guest that
    // polls the flag register finds it.
    EXPECT_EQ(cd.irq_flags, kFirst);
}

TEST_F(CdRomTest, FirstDataSectorArrivesOneSectorPeriodAfterRead) {
    for (const auto& [mode, period] : {std::pair<u8, u32>{0x00, 451584}, std::pair<u8, u32>{0x80, 225792}}) {
        cd.reset();
        command(0x0E, {mode});
        next();
        command(0x06);
        bus.i_stat = 0;
        bus.tick(1);
        // The response must be acknowledged here, since a raised flag would hold back the
        // data-ready interrupt and spoil the timing.
        EXPECT_EQ(take().type, kFirst);
        bus.i_stat = 0;
        // The tick that delivered the response already counted one cycle, so at single speed the
        // total is now 1 + 451,582 = 451,583, one short of the period. The next cycle has to
        // complete it.
        bus.tick(period - 2);
        EXPECT_FALSE(bus.i_stat & (1u << kIrqCdrom)) << period;
        bus.tick(1);
        ASSERT_TRUE(bus.i_stat & (1u << kIrqCdrom)) << period;
        const Response r = take();
        EXPECT_EQ(r.type, kDataReady);
        EXPECT_EQ(r.bytes, std::vector<u8>{0x22});
    }
}

TEST_F(CdRomTest, WithoutADiscReadsDeliverZeroSectorsAndAdvance) {
    start_reading(100, 0x00);
    for (u32 k = 0; k < 2; ++k) {
        EXPECT_EQ(next_sector().type, kDataReady);
        request_data();
        EXPECT_EQ(dma_words(512), std::vector<u8>(2048, 0));
    }
    // read_lba names the next sector to read: two deliveries starting at 100 leave 102.
    EXPECT_EQ(cd.read_lba, 102u);
    EXPECT_EQ(cd.sector_count, 2u);
}

TEST_F(CdRomTest, PortAndDmaReadsStopAtTheSectorsEnd) {
    // The port and DMA share one read position. One byte goes through the port, so the 12-byte
    // transfer finds 7 bytes and fills the other 5 with zeros, and the position then stays at 8.
    cd.data.assign(8, 0xAB);
    EXPECT_EQ(bus.read8(kPort0 + 2), 0xAB);
    EXPECT_EQ(dma_words(3), (std::vector<u8>{0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bus.read8(kPort0 + 2), 0);
    EXPECT_EQ(cd.data_pos, 8u);
    // A block size of 0 moves 65,536 words, wrapping inside RAM.
    bus.write32(0x1FFFFC, 0xFFFFFFFF);
    bus.write32(kMadr3, 0x1FFFFC);
    bus.write32(kBcr3, 0);
    bus.write32(kChcr3, kStartNow);
    EXPECT_EQ(bus.read32(0x1FFFFC), 0u);
    // 0x1FFFFC plus 65,536 words of four bytes is 0x23FFFC, which wraps within 2 MiB to 0x3FFFC.
    EXPECT_EQ(bus.read32(kMadr3), 0x3FFFCu);
}

class CdRomDiscTest : public CdRomTest {
protected:
    // Declared before disc, so it is destroyed after it and outlives the opened image.
    test::ScratchDir dir{"cdrom"};
    formats::DiscImage disc;
    // 6,844 bytes occupy four sectors, the last holding only 700 of them, so the zero padding of a
    // partial sector is tested as well.
    std::vector<u8> contents = test::random_bytes(3 * 2048 + 700, 13);

    // cd.disc points at the fixture's own disc object, so opening another image replaces what the
    // controller reads. A failed assertion returns from this helper only, not from the calling
    // test.
    void attach(tools::DiscFormat format, const tools::DiscSpec& spec) {
        std::string error;
        ASSERT_TRUE(disc.open(test::write_test_disc(dir, test::format_name(format), spec, format), &error)) << error;
        cd.disc = &disc;
    }
    tools::DiscSpec data_disc() const {
        tools::DiscSpec spec;
        spec.files.push_back({"DATA/FILE.BIN", contents});
        return spec;
    }
};

TEST_F(CdRomDiscTest, ReadsFileSectorsOfEveryImageFormat) {
    for (const tools::DiscFormat format : test::kAllDiscFormats) {
        SCOPED_TRACE(test::format_name(format));
        cd.reset();
        attach(format, data_disc());
        const auto file = disc.find_file("DATA/FILE.BIN");
        ASSERT_TRUE(file);
        start_reading(file->lba, 0x80);
        std::vector<u8> read;
        for (u32 k = 0; k < 4; ++k) {
            ASSERT_EQ(next_sector().type, kDataReady);
            request_data();
            EXPECT_TRUE(bus.read8(kPort0) & 0x40);
            const auto words = dma_words(512);
            read.insert(read.end(), words.begin(), words.end());
            // 512 words use up the whole 2,048-byte sector, so the bit that reports waiting data
            // has to drop.
            EXPECT_FALSE(bus.read8(kPort0) & 0x40);
        }
        std::vector<u8> expected = contents;
        expected.resize(read.size(), 0);
        EXPECT_EQ(read, expected);
        // The header of the last sector read.
        command(0x10);
        // The header of the last sector read; a 2048-byte image has no subheader of its own.
        const auto at = lba_to_bcd_position(file->lba + 3);
        // 0x89 is the data bit 0x08 with end of record 0x01 and end of file 0x80, as fits the
        // file's fourth and last sector.
        const u8 submode = format == tools::DiscFormat::iso ? 0x08 : 0x89;
        EXPECT_EQ(next().bytes, (std::vector<u8>{at[0], at[1], at[2], 2, 0, 0, submode, 0}));
    }
}

TEST_F(CdRomDiscTest, WholeSectorsStartWithTheHeader) {
    for (const tools::DiscFormat format : {tools::DiscFormat::raw, tools::DiscFormat::iso}) {
        SCOPED_TRACE(test::format_name(format));
        cd.reset();
        attach(format, data_disc());
        const u32 lba = disc.find_file("DATA/FILE.BIN")->lba;
        start_reading(lba, 0x20);
        ASSERT_EQ(next_sector().type, kDataReady);
        // Mode bit 0x20 delivers everything after the 12 sync bytes: 2352 - 12 = 2340.
        ASSERT_EQ(cd.data.size(), 2340u);
        const auto at = lba_to_bcd_position(lba);
        // Four header bytes (position and mode 2) come first, then the four-byte subheader twice.
        // User data therefore starts at offset 12.
        EXPECT_EQ(std::vector<u8>(cd.data.begin(), cd.data.begin() + 12),
                  (std::vector<u8>{at[0], at[1], at[2], 2, 0, 0, 0x08, 0, 0, 0, 0x08, 0}));
        EXPECT_TRUE(std::equal(contents.begin(), contents.begin() + 2048, cd.data.begin() + 12));
    }
}

TEST_F(CdRomDiscTest, ReadsPastTheEndDeliverZeroSectors) {
    attach(tools::DiscFormat::raw, data_disc());
    const u32 end = static_cast<u32>(disc.image_size() / formats::kRawSectorSize);
    start_reading(end - 1, 0x80);
    // The first pass reads the last real sector; the next two lie past the end, and reading still
    // interrupts and moves on.
    for (u32 k = 0; k < 3; ++k) {
        ASSERT_EQ(next_sector().type, kDataReady);
        if (k > 0) {
            EXPECT_EQ(cd.data, std::vector<u8>(2048, 0));
        }
    }
    EXPECT_EQ(cd.read_lba, end + 2);
}

TEST_F(CdRomDiscTest, GetTDAnswersTheVolumeSpace) {
    tools::IsoImage iso;
    ASSERT_TRUE(tools::build_iso(data_disc(), iso, nullptr));
    // Overwrites the little-endian volume space size in the primary volume descriptor, which sits
    // in sector 16. The answer must come from this field, not from the much shorter image: 300,000
    // + 150 frames are 4,002 seconds, or 66:42.
    test::put_le32(iso.data, 16 * 2048 + 80, 300000);
    ASSERT_TRUE(disc.open_memory(iso.data, nullptr));
    cd.disc = &disc;
    command(0x14, {0x00});
    EXPECT_EQ(next().bytes, (std::vector<u8>{0x02, 0x66, 0x42}));
}

// Audio sectors of two interleaved channels, then a data file.
TEST_F(CdRomDiscTest, XaAudioSectorsAreConsumedWithoutInterruptsAndFiltered) {
    tools::DiscSpec spec;
    tools::DiscFile audio{"MUSIC.XA", std::vector<u8>(6 * tools::kForm2DataSize, 0x11)};
    audio.xa = true;
    audio.xa_file = 1;
    // The channels alternate from sector to sector, so three of the six sectors belong to each.
    audio.xa_channels = {0, 1};
    spec.files.push_back(audio);
    spec.files.push_back({"AFTER.BIN", contents});
    attach(tools::DiscFormat::raw, spec);
    const u32 lba = disc.find_file("MUSIC.XA")->lba;
    ASSERT_EQ(disc.find_file("AFTER.BIN")->lba, lba + 6);

    command(0x0D, {1, 1});
    next();
    start_reading(lba, 0xC8);  // double speed, XA audio, filter
    // The six audio sectors raise nothing, so the first interrupt seen belongs to the seventh
    // sector, which starts AFTER.BIN. Both counters below include the silent sectors, those the
    // filter rejects among them.
    ASSERT_EQ(next_sector().type, kDataReady);
    EXPECT_EQ(cd.read_lba, lba + 7);
    EXPECT_EQ(cd.sector_count, 7u);
    EXPECT_EQ(cd.xa_sector_count, 3u);  // channel 1 only
    EXPECT_TRUE(std::equal(contents.begin(), contents.begin() + 2048, cd.data.begin()));
    EXPECT_GT(bus.spu.cd_frames, 0u);

    // With XA audio off the same sectors are data.
    cd.reset();
    start_reading(lba, 0x80);
    ASSERT_EQ(next_sector().type, kDataReady);
    EXPECT_EQ(cd.read_lba, lba + 1);
    EXPECT_EQ(cd.xa_sector_count, 0u);
}

TEST_F(CdRomTest, PendingResponsesStayBounded) {
    // Nothing is ticked or acknowledged between the commands, so no response can leave the queue
    // and only its own limit holds it back.
    for (u32 i = 0; i < 10000; ++i) command(0x1A);
    EXPECT_LE(cd.pending.size(), CdRom::kMaxPending);
}

// ---- XA-ADPCM ----

std::array<u8, CdRom::kRawSectorBytes> xa_sector(u8 coding, u8 parameter, u8 sample_byte, u8 channel = 0) {
    std::array<u8, CdRom::kRawSectorBytes> raw{};
    // Bytes 16 to 19 are the subheader: file, channel, submode and coding. Submode 0x64 marks a
    // real-time form 2 audio sector.
    raw[16] = 1;
    raw[17] = channel;
    raw[18] = 0x64;
    raw[19] = coding;
    for (u32 g = 0; g < 18; ++g) {
        // 18 sound groups of 128 bytes follow the 24 bytes of sync, header and subheader. All 16
        // header bytes of a group get the same parameter, so every block decodes with one filter
        // and range.
        u8* group = &raw[24 + 128 * g];
        std::fill_n(group, 16, parameter);
        std::fill_n(group + 16, 112, sample_byte);
    }
    return raw;
}

TEST(XaResampler, PhasesSumToUnityAndPhase0PeaksInTheMiddle) {
    const XaTaps& taps = xa_resampler_taps();
    // A sum of 32,768 is a gain of one in 15-bit fixed point, so a steady level passes through at
    // any phase without a ripple.
    for (const auto& phase : taps) EXPECT_EQ(std::accumulate(phase.begin(), phase.end(), 0), 32768);
    EXPECT_EQ(std::max_element(taps[0].begin(), taps[0].end()) - taps[0].begin(), 7);
}

// 44,100 / 37,800 is 7/6 and 44,100 / 18,900 is 7/3, so these input counts end exactly on a phase
// cycle. Muting zeroes the samples entering the ring but keeps the frame count, so output timing
// doesn't change.
TEST_F(CdRomTest, ResamplerYieldsSevenFramesPerSixOrThree) {
    for (const auto& [rate, inputs] : {std::pair<u32, u32>{37800, 6}, std::pair<u32, u32>{18900, 3}}) {
        for (const bool muted : {false, true}) {
            cd.reset();
            cd.muted = muted;
            const u64 before = bus.spu.cd_frames;
            for (u32 i = 0; i < inputs; ++i) cd.push_xa_frame(1000, -1000, rate);
            EXPECT_EQ(bus.spu.cd_frames - before, 7u) << rate << " muted " << muted;
            EXPECT_EQ(cd.xa.ring[0][0], muted ? 0 : 1000);
        }
    }
}

// The volumes are, in order, left to left, left to right, right to right and right to left, with
// 0x80 as unity. In the last case the left side is (255 * 1000 - 255 * 2000) >> 7, which floors
// -1992.2 to -1993.
TEST_F(CdRomTest, VolumesMixTheChannels) {
    struct Case {
        std::array<u8, 4> volumes;
        s16 left, right;
    };
    for (const Case c : {Case{{0x80, 0x00, 0x80, 0x00}, 1000, -2000}, Case{{0x00, 0x80, 0x00, 0x80}, -2000, 1000},
                         Case{{0x40, 0x40, 0x40, 0x40}, -500, -500}, Case{{0xFF, 0x00, 0x00, 0xFF}, -1993, 0}}) {
        // Puts the ring's write position back to slot 0, where the expectations look.
        cd.reset_xa();
        cd.volumes = c.volumes;
        cd.push_xa_frame(1000, -2000, 37800);
        EXPECT_EQ(cd.xa.ring[0][0], c.left);
        EXPECT_EQ(cd.xa.ring[1][0], c.right);
    }
    // The guest sets the volumes through the pending registers and applies them.
    select(2);
    bus.write8(kPort0 + 2, 0x11);
    bus.write8(kPort0 + 3, 0x22);
    select(3);
    bus.write8(kPort0 + 1, 0x33);
    bus.write8(kPort0 + 2, 0x44);
    // The four port writes are only staged. Bit 5 of the next write applies them together, and its
    // bit 0 mutes ADPCM.
    EXPECT_NE(cd.volumes, (std::array<u8, 4>{0x11, 0x22, 0x33, 0x44}));
    bus.write8(kPort0 + 3, 0x21);
    EXPECT_EQ(cd.volumes, (std::array<u8, 4>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_TRUE(cd.adpcm_muted);
}

TEST_F(CdRomTest, XaDecodingOfEachCodingAndTheRangeLimits) {
    struct Case {
        u8 coding;
        // 18 groups of 28 samples per block, with 8 blocks at 4 bits and 4 at 8 bits: 18 * 8 * 28
        // = 4,032 mono frames. Stereo or 8-bit samples halve that, and both together quarter it.
        u64 frames_pushed;  // input frames at the coding's rate
        u8 range;
        u8 same_as;  // the range that decodes alike
    };
    // 4-bit mono, 4-bit stereo, 8-bit mono, 8-bit stereo at 37,800 Hz; 4-bit mono at 18,900.
    for (const Case c : {Case{0x00, 4032, 13, 9}, Case{0x01, 2016, 15, 9}, Case{0x10, 2016, 9, 8},
                         Case{0x11, 1008, 12, 8}, Case{0x04, 4032, 14, 9}}) {
        const u32 rate = (c.coding & 0x04) ? 18900 : 37800;
        auto decode = [&](u8 range) {
            // Each run starts with no sample history, so two runs can differ only through the
            // range.
            cd.reset();
            const u64 before = bus.spu.cd_frames;
            const auto raw = xa_sector(c.coding, static_cast<u8>(0x10 | range), 0x97);
            cd.decode_xa_sector(raw.data());
            return std::pair{cd.xa, bus.spu.cd_frames - before};
        };
        const auto [state, frames] = decode(c.range);
        const auto [reference, reference_frames] = decode(c.same_as);
        EXPECT_EQ(state.old, reference.old) << int{c.coding};
        EXPECT_EQ(state.older, reference.older);
        EXPECT_EQ(state.ring, reference.ring);
        // Guards against equal but silent results, which would let the comparisons above pass
        // without proving anything.
        EXPECT_NE(state.old[0], 0);
        EXPECT_EQ(cd.xa_sector_count, 1u);
        // Whole output frames: 44,100 per second of input.
        EXPECT_NEAR(static_cast<double>(frames), c.frames_pushed * 44100.0 / rate, 1.0) << int{c.coding};
        // One range lower shifts one bit less and must decode differently, which shows that the
        // equality above comes from the limit and not from the range being ignored.
        const auto [other, other_frames] = decode(static_cast<u8>(c.same_as - 1));
        EXPECT_NE(other.old, reference.old) << int{c.coding};
    }
}

TEST_F(CdRomTest, ZeroSamplesWithZeroHistoryDecodeToZeros) {
    const auto raw = xa_sector(0x00, 0x0C, 0x00);
    cd.decode_xa_sector(raw.data());
    EXPECT_EQ(cd.xa.old, (std::array<s32, 2>{0, 0}));
    for (const auto& ring : cd.xa.ring) EXPECT_EQ(ring, (std::array<s16, 16>{}));
}

TEST_F(CdRomTest, TheFilterSkipsOtherChannels) {
    cd.mode = CdRom::kModeXaFilter;
    cd.filter_file = 1;
    cd.filter_channel = 1;
    const auto other = xa_sector(0x00, 0x08, 0x35, 0);
    auto other_file = xa_sector(0x00, 0x08, 0x35, 1);
    // The first rejected sector has the right file but the wrong channel, this one the right
    // channel but the wrong file, so both fields have to be compared.
    other_file[16] = 2;
    const u64 before = bus.spu.cd_frames;
    cd.decode_xa_sector(other.data());
    cd.decode_xa_sector(other_file.data());
    EXPECT_EQ(cd.xa_sector_count, 0u);
    EXPECT_EQ(bus.spu.cd_frames, before);
    const auto ours = xa_sector(0x00, 0x08, 0x35, 1);
    cd.decode_xa_sector(ours.data());
    EXPECT_EQ(cd.xa_sector_count, 1u);
    EXPECT_GT(bus.spu.cd_frames, before);
}

// ---- XA-ADPCM against models of the decoder and the resampler written from the formulas ----

using CdFrames = std::vector<std::pair<s16, s16>>;

// Prediction weights in 64ths, chosen by the filter number: these apply to the last sample, the
// negative table to the one before it.
constexpr s32 kXaPositive[4] = {0, 60, 115, 98};
constexpr s32 kXaNegative[4] = {0, 0, -52, -55};

s32 clamp_s16(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -32768, 32767)); }

// The taps worked out afresh: a Blackman-windowed sinc per phase, normalised to 32,768, with the
// rounding remainder on tap 7.
XaTaps model_taps() {
    constexpr double pi = std::numbers::pi;
    XaTaps taps{};
    for (u32 j = 0; j < 7; ++j) {
        std::array<double, 16> h{};
        double sum = 0;
        for (u32 k = 0; k < 16; ++k) {
            // Distance in input samples from tap k to the output instant, which lies j sevenths
            // after tap 7. The factor 0.86 puts the low-pass cutoff at that fraction of the
            // input's Nyquist frequency, and the same factor scales the result below.
            const double x = (k - 7.0 - j / 7.0) * 0.86;
            // At tap 7 of phase 0 the distance is zero and the quotient would be 0/0; the limit is
            // 1.
            const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(pi * x) / (pi * x);
            h[k] = (0.42 - 0.5 * std::cos(2 * pi * k / 15) + 0.08 * std::cos(4 * pi * k / 15)) * sinc * 0.86;
            sum += h[k];
        }
        s32 total = 0;
        for (u32 k = 0; k < 16; ++k) total += taps[j][k] = static_cast<s32>(std::nearbyint(h[k] / sum * 32768));
        taps[j][7] += 32768 - total;
    }
    return taps;
}

// One decoded sample: the signed nibble or byte (in the top bits of 16) shifted by the range,
// plus the prediction from the channel's last two samples.
struct XaChannelModel {
    s32 old = 0, older = 0;
    s32 decode(u8 parameter, u16 top_aligned, bool eight_bit) {
        const u32 range = parameter & 15;
        // Ranges past the limit don't shift further: 4-bit samples fall back to 9 for 13 to 15,
        // and 8-bit samples stop at 8.
        const u32 shift = eight_bit ? std::min(range, 8u) : range > 12 ? 9 : range;
        const u32 filter = (parameter >> 4) & 3;
        // The cast makes the top bit the sign before the shift. Nibble 9 arrives as 0x9000, which
        // is -28,672, and range 9 turns it into -56.
        const s32 t = static_cast<s16>(top_aligned) >> shift;
        const s32 s = clamp_s16(t + ((kXaPositive[filter] * old + kXaNegative[filter] * older + 32) >> 6));
        // The history keeps the clamped output, so clipping feeds into later predictions. older
        // has to be copied before old is overwritten.
        older = old;
        old = s;
        return s;
    }
};

// A sector's sound groups to the input frames, in the order each coding lays them out.
struct XaDecodeModel {
    // Mono uses left alone, so right keeps its zero history, and the controller's second channel
    // is expected to do the same.
    XaChannelModel left, right;
    std::vector<std::pair<s32, s32>> frames;

    void sector(const u8* raw) {
        // Each field of the coding byte counts only when it equals 1; a value of 2 or 3 falls back
        // to mono or 4-bit.
        const u8 coding = raw[19];
        const bool stereo = (coding & 3) == 1;
        const bool eight_bit = ((coding >> 4) & 3) == 1;
        for (u32 g = 0; g < 18; ++g) {
            const u8* group = raw + 24 + 128 * g;
            const auto parameter = [&](u32 block) { return group[4 + block]; };
            const auto byte = [&](u32 k) { return group[16 + k]; };
            const auto nibble = [&](u32 k, bool high) {
                return static_cast<u16>(((byte(k) >> (high ? 4 : 0)) & 15) << 12);
            };
            const auto whole = [&](u32 k) { return static_cast<u16>(byte(k) << 8); };
            if (!eight_bit && !stereo) {
                for (u32 b = 0; b < 8; ++b) {
                    for (u32 j = 0; j < 28; ++j) {
                        // Blocks are interleaved by column, with sample j in row j of four bytes.
                        // Block 5 reads the high nibble of byte 2 + 4j. All 28 samples of a block
                        // are decoded before the next block, because the history runs from one
                        // into the other.
                        const s32 s = left.decode(parameter(b), nibble(b / 2 + 4 * j, b % 2 == 1), false);
                        frames.push_back({s, s});
                    }
                }
            } else if (!eight_bit) {
                for (u32 b = 0; b < 8; b += 2) {
                    for (u32 j = 0; j < 28; ++j) {
                        const s32 l = left.decode(parameter(b), nibble(b / 2 + 4 * j, false), false);
                        // An even block and the odd one after it form a stereo pair and share each
                        // byte: the low nibble is left, the high nibble right. Every block keeps
                        // its own parameter.
                        frames.push_back({l, right.decode(parameter(b + 1), nibble(b / 2 + 4 * j, true), false)});
                    }
                }
            } else if (!stereo) {
                for (u32 b = 0; b < 4; ++b) {
                    for (u32 j = 0; j < 28; ++j) {
                        const s32 s = left.decode(parameter(b), whole(b + 4 * j), true);
                        frames.push_back({s, s});
                    }
                }
            } else {
                for (u32 b = 0; b < 4; b += 2) {
                    for (u32 j = 0; j < 28; ++j) {
                        const s32 l = left.decode(parameter(b), whole(b + 4 * j), true);
                        // With 8-bit samples the pair lies in neighbouring bytes instead, so the
                        // right channel reads column b + 1.
                        frames.push_back({l, right.decode(parameter(b + 1), whole(b + 1 + 4 * j), true)});
                    }
                }
            }
        }
    }
};

// The volume stage and the 7-phase resampler to 44,100 Hz.
struct XaResampleModel {
    XaTaps taps = model_taps();
    std::array<u8, 4> volumes{0x80, 0x00, 0x80, 0x00};
    std::array<std::array<s32, 16>, 2> ring{};
    u32 position = 0;
    u32 accumulator = 0;
    CdFrames out;

    void push(s32 l, s32 r, u32 rate) {
        // The product is widened to 64 bits because the inputs may exceed 16 bits; the clamp comes
        // after mixing and shifting, so only the mixed result is limited.
        ring[0][position] = clamp_s16((s64{l} * volumes[0] + s64{r} * volumes[3]) >> 7);
        ring[1][position] = clamp_s16((s64{l} * volumes[1] + s64{r} * volumes[2]) >> 7);
        position = (position + 1) % 16;
        // The accumulator is the output instant within an input step, in units of 1/44,100. At
        // 37,800 the first push emits at 0 and 37,800, then carries 75,600 - 44,100 = 31,500 over.
        // Both rates are multiples of 6,300, a seventh of 44,100, so the phase index divides
        // exactly.
        for (; accumulator < 44100; accumulator += rate) {
            const auto& tap = taps[accumulator * 7 / 44100];
            s64 sum[2] = {0, 0};
            for (u32 k = 0; k < 16; ++k) {
                // position has already moved on and now names the oldest slot, so tap 0 weighs the
                // oldest input and tap 15 the newest.
                for (u32 side = 0; side < 2; ++side) sum[side] += s64{tap[k]} * ring[side][(position + k) % 16];
            }
            out.push_back({s16(clamp_s16((sum[0] + 16384) >> 15)), s16(clamp_s16((sum[1] + 16384) >> 15))});
        }
        accumulator -= 44100;
    }
};

// The CD-audio ring's frames, oldest first.
CdFrames cd_ring_frames(const Spu& spu) {
    CdFrames frames;
    // Copies without consuming, so cd_read and cd_count stay as they were and the ring can be
    // examined again.
    for (u32 i = 0; i < spu.cd_count; ++i) {
        const SpuStereo& f = spu.cd_ring[(spu.cd_read + i) % Spu::kCdRingFrames];
        frames.push_back({f.left, f.right});
    }
    return frames;
}

// A sector whose every sample byte differs from the others of its group, with a filter and a
// range of its own for every block (ranges past the limits of both sample sizes among them)
// and the unused header bytes of each group set apart from the parameters.
std::array<u8, CdRom::kRawSectorBytes> distinct_xa_sector(u8 coding, u32 seed) {
    static constexpr u8 kRanges[] = {4, 7, 9, 11, 13, 2, 15, 8, 12, 6, 0, 10, 5, 14, 3};
    std::array<u8, CdRom::kRawSectorBytes> raw{};
    raw[16] = 1;
    raw[18] = 0x64;
    raw[19] = coding;
    for (u32 g = 0; g < 18; ++g) {
        u8* group = &raw[24 + 128 * g];
        // These bytes have bits 6 and 7 set, which real parameters never have here, so a decoder
        // that took parameters from the wrong end of the header would give different samples.
        for (u32 k = 0; k < 4; ++k) group[k] = group[12 + k] = static_cast<u8>(0xC0 | (k + g) % 16);
        for (u32 b = 0; b < 8; ++b) {
            const u32 filter = (b + g + seed) % 4;
            group[4 + b] = static_cast<u8>(filter << 4 | kRanges[(3 * b + g + seed) % std::size(kRanges)]);
        }
        // 37 is odd, so its multiples modulo 256 don't repeat within 112 steps and any misplaced
        // byte shows up in the output.
        for (u32 k = 0; k < 112; ++k) group[16 + k] = static_cast<u8>(37 * k + 11 * g + 5 * seed + 3);
    }
    return raw;
}

TEST(XaResampler, TapsFollowTheWindowedSinc) { EXPECT_EQ(xa_resampler_taps(), model_taps()); }

// Two sectors in a row (histories, rings and phase carry over) of each coding, every output
// frame against the models; the codings' fields with values other than 1 mean the defaults.
TEST_F(CdRomTest, XaSectorLayoutOfEachCoding) {
    struct Case {
        const char* name;
        u8 coding;
        std::array<u8, 4> volumes;
    };
    constexpr std::array<u8, 4> kUnity = {0x80, 0x00, 0x80, 0x00};
    // All four volumes differ, so a swapped pair shows. Each side's two add up to 124, below the
    // unity of 128, so mixing cannot clip and hide an error.
    constexpr std::array<u8, 4> kCrossed = {0x70, 0x18, 0x64, 0x0C};
    const Case cases[] = {
        {"4-bit mono", 0x00, kUnity},
        {"4-bit stereo", 0x01, kCrossed},
        {"8-bit mono", 0x10, kUnity},
        {"8-bit stereo", 0x11, kCrossed},
        {"4-bit mono at 18,900 Hz", 0x04, kCrossed},
        {"8-bit stereo at 18,900 Hz", 0x15, kUnity},
        {"fields of 2: 4-bit mono at 37,800 Hz", 0x2A, kUnity},
        {"fields of 3: 4-bit mono at 37,800 Hz", 0x3F, kUnity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cd.reset();
        // The frames are collected in the SPU's ring, which has to start empty for each coding.
        bus.spu.reset();
        cd.volumes = c.volumes;
        XaDecodeModel decoder;
        XaResampleModel resampler;
        resampler.volumes = c.volumes;
        const u32 rate = ((c.coding >> 2) & 3) == 1 ? 18900 : 37800;
        for (u32 seed = 0; seed < 2; ++seed) {
            const auto raw = distinct_xa_sector(c.coding, seed);
            cd.decode_xa_sector(raw.data());
            decoder.sector(raw.data());
        }
        // Resampling after all the decoding is equivalent, since nothing flows back from the
        // resampler to the sample history.
        for (const auto& [l, r] : decoder.frames) resampler.push(l, r, rate);
        const CdFrames got = cd_ring_frames(bus.spu);
        // Nothing drains the ring here, so it must hold both sectors: up to 8,064 inputs at 18,900
        // Hz, or 18,816 frames. The sizes must also match before the mismatch search below, which
        // walks the second range by the first one's length.
        ASSERT_EQ(got.size(), resampler.out.size());
        const auto [first_got, first_expected] = std::mismatch(got.begin(), got.end(), resampler.out.begin());
        EXPECT_TRUE(first_got == got.end()) << "first difference at output frame " << (first_got - got.begin());
        EXPECT_EQ(cd.xa.old, (std::array<s32, 2>{decoder.left.old, decoder.right.old}));
        EXPECT_EQ(cd.xa.older, (std::array<s32, 2>{decoder.left.older, decoder.right.older}));
    }
}

// Inputs of every size through the resampler at both rates against the model (its rounding adds
// one half before the shift, which floors), and a constant input that comes out unchanged at
// every phase, negative values included.
TEST_F(CdRomTest, XaResamplerRounding) {
    for (u32 rate : {37800u, 18900u}) {
        SCOPED_TRACE(rate);
        cd.reset();
        bus.spu.reset();
        XaResampleModel resampler;
        const auto noise = test::random_bytes(2 * 400, rate);
        for (u32 i = 0; i < 400; ++i) {
            s32 l = static_cast<s16>(noise[2 * i] | noise[2 * i + 1] << 8);
            s32 r = l * 7 / static_cast<s32>(i % 5 + 1) - 1000;  // beyond 16 bits, clamped by the volume stage
            if (i >= 200 && i < 240) l = r = (i & 1) ? 32767 : -32768;  // full scale overshoots
            if (i >= 300) l >>= (i % 12), r >>= (i % 9);  // small values, where rounding shows most
            cd.push_xa_frame(l, r, rate);
            resampler.push(l, r, rate);
        }
        EXPECT_EQ(cd_ring_frames(bus.spu), resampler.out);
    }
    // The right channel gets -value - 1, the bitwise complement, which stays within 16 bits even
    // for -32,768.
    for (s32 value : {-5, 7, -32768, 32767}) {
        cd.reset();
        bus.spu.reset();
        for (u32 i = 0; i < 16; ++i) cd.push_xa_frame(value, -value - 1, 37800);
        // After 16 pushes the 16-tap window holds only the constant. Frames before this count
        // still mix in the zeros of the reset and are not compared.
        const u32 settled = bus.spu.cd_count;
        // Twelve more inputs give 14 frames, so each of the seven phases is checked twice.
        for (u32 i = 0; i < 12; ++i) cd.push_xa_frame(value, -value - 1, 37800);
        const CdFrames frames = cd_ring_frames(bus.spu);
        for (u32 i = settled; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i], (std::pair<s16, s16>(s16(value), s16(-value - 1)))) << value << " frame " << i;
        }
    }
}

}  // namespace
