/*
 * Drives the serial port model through register reads and writes, as a guest program would, and
 * checks the pad's replies, the acknowledge and interrupt bits and the queue of received bytes.
 * The fixture holds one port with known pad values, already selected, and its send helper runs a
 * whole exchange, pairing each reply with its acknowledge state. Tests of queueing, interrupts or
 * port choice write the registers directly, since send empties the queue as it goes and rewrites
 * CTRL at its end. The last test goes through a whole Bus to cover access widths, interrupt
 * delivery and reset.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/machine.hpp"
#include "runtime/sio0.hpp"

using namespace velko3::runtime;

namespace {

constexpr u32 kData = 0x1F801040;
constexpr u32 kStat = 0x1F801044;
constexpr u32 kMode = 0x1F801048;
constexpr u32 kCtrl = 0x1F80104A;
constexpr u32 kBaud = 0x1F80104E;

constexpr u16 kSelect = 0x0002;
constexpr u16 kAcknowledge = 0x0010;
constexpr u16 kReset = 0x0040;
constexpr u16 kAckIrq = 0x1000;
constexpr u16 kSecondPort = 0x2000;

constexpr u16 kStatAck = 0x0080;
constexpr u16 kStatIrq = 0x0200;

struct Byte {
    u8 reply;
    bool acknowledged;
};

class Sio0Test : public testing::Test {
protected:
    Sio0 sio;

    void SetUp() override {
        // The two button bytes and four stick bytes all differ, so a swapped order shows in the
        // expected replies.
        sio.pad.buttons = 0x5AC3;
        sio.pad.right_x = 0x11;
        sio.pad.right_y = 0x22;
        sio.pad.left_x = 0x33;
        sio.pad.left_y = 0x44;
        sio.write16(kCtrl, kSelect);
    }
    // Sends the bytes one by one as a guest does: write DATA, read STAT, read DATA.
    std::vector<Byte> send(const std::vector<u8>& bytes) {
        std::vector<Byte> out;
        for (u8 b : bytes) {
            sio.write8(kData, b);
            const bool acknowledged = sio.read16(kStat) & kStatAck;
            out.push_back({sio.read8(kData), acknowledged});
        }
        // Without this step the next 0x01 would count as a further byte of the old exchange. Both
        // writes replace the whole register, so an interrupt enable set before the call is lost.
        sio.write16(kCtrl, 0);  // deselect ends the exchange
        sio.write16(kCtrl, kSelect);
        return out;
    }
    static std::vector<u8> replies(const std::vector<Byte>& bytes) {
        std::vector<u8> out;
        for (const Byte& b : bytes) out.push_back(b.reply);
        return out;
    }
    // Every byte but the last is acknowledged.
    static void expect_acknowledged_but_last(const std::vector<Byte>& bytes) {
        // This holds only when the exchange is exactly as long as the reply: with six bytes sent
        // for a five-byte digital reply, index 4 would fail.
        for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i].acknowledged, i + 1 < bytes.size()) << i;
    }
};

}  // namespace

TEST_F(Sio0Test, DigitalRead) {
    const auto r = send({0x01, 0x42, 0x00, 0x00, 0x00});
    // Buttons go out low byte first: 0x5AC3 arrives as 0xC3, then 0x5A.
    EXPECT_EQ(replies(r), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xC3, 0x5A}));
    expect_acknowledged_but_last(r);
    EXPECT_EQ(sio.read_count, 1u);
}

TEST_F(Sio0Test, AnalogThroughConfigurationMode) {
    const auto enter = send({0x01, 0x43, 0x00, 0x01, 0x00});
    EXPECT_EQ(enter[1].reply, 0x41) << "the command byte answers with the old identity";
    EXPECT_TRUE(sio.config);
    EXPECT_EQ(replies(send({0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})),
              (std::vector<u8>{0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}));
    // The fourth byte is the argument, here 1 for analog on. The 0x45 reply shows the change at
    // index 5, which goes from 0x00 to 0x01.
    send({0x01, 0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(sio.analog);
    EXPECT_EQ(replies(send({0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}))[5], 0x01);
    send({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_FALSE(sio.config);
    const auto r = send({0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(replies(r), (std::vector<u8>{0xFF, 0x73, 0x5A, 0xC3, 0x5A, 0x11, 0x22, 0x33, 0x44}));
    expect_acknowledged_but_last(r);
}

TEST_F(Sio0Test, ConfigurationRepliesOnlyInConfigurationMode) {
    struct Case {
        u8 command;
        std::vector<u8> bytes;  // 3 to 8
    };
    const Case cases[] = {{0x44, {0, 0, 0, 0, 0, 0}},       {0x46, {0, 0, 1, 2, 0, 0x0A}},
                          {0x47, {0, 0, 2, 0, 1, 0}},       {0x4C, {0, 0, 0, 4, 0, 0}},
                          {0x4D, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
    for (const Case& c : cases) {
        // Outside configuration mode the command byte itself goes unacknowledged, which ends the
        // exchange early.
        const auto outside = send({0x01, c.command, 0x00});
        EXPECT_EQ(replies(outside), (std::vector<u8>{0xFF, 0xFF, 0xFF})) << std::hex << int{c.command};
        EXPECT_FALSE(outside[1].acknowledged);
    }
    send({0x01, 0x43, 0x00, 0x01, 0x00});
    for (const Case& c : cases) {
        // 0x44 with a zero argument leaves analog mode off.
        std::vector<u8> expected = {0xFF, 0xF3, 0x5A};
        // The shared three-byte header plus six bytes from the table make the nine-byte reply.
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(replies(send({0x01, c.command, 0, 0, 0, 0, 0, 0, 0})), expected) << std::hex << int{c.command};
    }
}

TEST_F(Sio0Test, UnansweredBytes) {
    // A memory-card address: nothing answers until a byte 0x01 addresses the pad.
    auto r = send({0x81, 0x42, 0x00});
    for (const Byte& b : r) EXPECT_FALSE(b.acknowledged);
    EXPECT_EQ(replies(r), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
    // These replies are deliberately left unread, and no deselect comes between the bytes, so 0x01
    // is picked up in the middle of a selection.
    sio.write8(kData, 0x81);
    sio.write8(kData, 0x42);
    sio.write8(kData, 0x01);
    EXPECT_TRUE(sio.read16(kStat) & kStatAck);
    sio.write16(kCtrl, 0);
    sio.write16(kCtrl, kSelect | kSecondPort);
    sio.write8(kData, 0x01);
    EXPECT_FALSE(sio.read16(kStat) & kStatAck) << "no pad in the second port";
    sio.write16(kCtrl, kReset);  // empties the queue of the bytes left unread above
    sio.write16(kCtrl, kSelect);
    // A byte after the reply is complete gets no answer either.
    r = send({0x01, 0x42, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.back().reply, 0xFF);
    EXPECT_FALSE(r.back().acknowledged);
}

TEST_F(Sio0Test, AcknowledgeInterruptAndControlBits) {
    sio.write16(kCtrl, kSelect | kAckIrq);
    EXPECT_TRUE(sio.write8(kData, 0x01));
    EXPECT_EQ(sio.read16(kStat) & (kStatAck | kStatIrq), kStatAck | kStatIrq);
    // Select stays set here, because dropping it would end the exchange and the 0x42 below would
    // go unanswered.
    sio.write16(kCtrl, kSelect | kAckIrq | kAcknowledge);
    EXPECT_EQ(sio.read16(kStat) & (kStatAck | kStatIrq), 0);
    EXPECT_TRUE(sio.write8(kData, 0x42)) << "the exchange goes on after the acknowledge";
    sio.write16(kCtrl, kReset);
    EXPECT_EQ(sio.read16(kCtrl), 0);
    EXPECT_EQ(sio.read16(kStat), 0x0005);
    EXPECT_EQ(sio.position, 0u);
    sio.write16(kMode, 0x000D);
    sio.write16(kBaud, 0x0088);
    // The 32-bit read spans MODE and CTRL; CTRL is zero after the reset, so only 0x000D shows.
    EXPECT_EQ(sio.read32(kMode), 0x000Du);
    EXPECT_EQ(sio.read8(kBaud + 1), 0x00);
    EXPECT_EQ(sio.read8(kBaud), 0x88);
    EXPECT_EQ(sio.read32(kData), 0xFFFFFFFFu);
}

TEST_F(Sio0Test, QueueKeepsTheLastEight) {
    // Nine replies arrive for eight places, so the oldest, the 0xFF for the address byte, is lost.
    // The digital reply ends after five bytes, which leaves four 0xFF at the end.
    for (u8 b : {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) sio.write8(kData, b);
    const std::vector<u8> expected = {0x41, 0x5A, 0xC3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF};
    for (u8 e : expected) EXPECT_EQ(sio.read8(kData), e);
    EXPECT_EQ(sio.read8(kData), 0xFF) << "empty";
    EXPECT_EQ(sio.read16(kStat) & 0x0002, 0);
}

TEST(Sio0Bus, WritesRaiseLineSevenAndResetKeepsThePad) {
    auto bus = std::make_unique<Bus>();
    bus->sio0.pad.buttons = 0x1234;
    bus->write16(kCtrl, kSelect | kAckIrq);
    // A 32-bit write sends a single byte: only one 0xFF is queued ahead of the 0x41 that answers
    // 0x42.
    bus->write32(kData, 0x01);
    EXPECT_TRUE(bus->i_stat & (1u << kIrqSio0));
    bus->write8(kData, 0x42);
    EXPECT_EQ(bus->read8(kData), 0xFF);
    EXPECT_EQ(bus->read16(kData), 0x41);
    bus->reset();
    EXPECT_EQ(bus->sio0.pad.buttons, 0x1234);
    EXPECT_EQ(bus->sio0.read_count, 0u);
    EXPECT_EQ(bus->read16(kBaud), 0x88);
}
