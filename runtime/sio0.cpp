/*
 * Runs the serial exchange between the guest's register accesses and one pad. A byte written to
 * the data register goes through exchange, where position picks its meaning: first the address,
 * then the command, then the data bytes answered from the response that start_command filled. Each
 * byte sent queues one reply in the receive ring, which data reads drain. Control writes
 * acknowledge, reset or deselect, and losing select ends the exchange.
 */
#include "runtime/sio0.hpp"

namespace velko3::runtime {
namespace {

constexpr u32 kData = 0x0;
constexpr u32 kStat = 0x4;
constexpr u32 kMode = 0x8;
constexpr u32 kCtrl = 0xA;
constexpr u32 kBaud = 0xE;

constexpr u16 kCtrlSelect = 1u << 1;
constexpr u16 kCtrlAcknowledge = 1u << 4;
constexpr u16 kCtrlReset = 1u << 6;
constexpr u16 kCtrlAckIrq = 1u << 12;
constexpr u16 kCtrlSecondPort = 1u << 13;

// Both ready bits show in each status read, because a transfer is complete by the time the data
// write returns.
constexpr u16 kStatTxReady = 0x0005;
constexpr u16 kStatRxNotEmpty = 0x0002;
constexpr u16 kStatAck = 0x0080;
constexpr u16 kStatIrq = 0x0200;

constexpr u8 kPadAddress = 0x01;
constexpr u8 kNoAnswer = 0xFF;

// Configuration-mode replies, bytes 3 to 8, by command 0x44 to 0x4D (0x45's byte 5 is patched
// with the analog switch).
struct ConfigReply {
    u8 command;
    std::array<u8, 6> bytes;
};
constexpr ConfigReply kConfigReplies[] = {
    {0x44, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {0x45, {0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
    {0x46, {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}}, {0x47, {0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
    {0x4C, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00}}, {0x4D, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

}  // namespace

void Sio0::reset() {
    mode = 0;
    ctrl = 0;
    baud = 0x88;
    irq = false;
    ack = false;
    rx_head = 0;
    rx_count = 0;
    analog = false;
    config = false;
    read_count = 0;
    end_exchange();
}

// Leaves analog and config alone: the pad's mode must outlive an exchange, since the guest enters
// configuration mode in one and sends the configuration commands in later ones.
void Sio0::end_exchange() {
    selected = false;
    position = 0;
    command = 0;
    response_length = 0;
    ack = false;
}

u8 Sio0::pop_rx() {
    if (rx_count == 0) return kNoAnswer;
    const u8 byte = rx_fifo[rx_head];
    rx_head = (rx_head + 1) % kFifoSize;
    --rx_count;
    return byte;
}

void Sio0::push_rx(u8 byte) {
    if (rx_count == kFifoSize) {  // the oldest unread byte is lost
        rx_head = (rx_head + 1) % kFifoSize;
        --rx_count;
    }
    // The free slot follows from head and count: head 6 with 3 unread bytes gives slot 1.
    rx_fifo[(rx_head + rx_count) % kFifoSize] = byte;
    ++rx_count;
}

// The command byte: fills the reply and says whether the pad knows the command.
bool Sio0::start_command(u8 byte) {
    command = byte;
    response.fill(0);
    // Indices in response equal the byte's position in the exchange, so data starts at 3 and slot
    // 0, the address byte, is not used.
    response[1] = identity();
    response[2] = 0x5A;
    u32 length = 0;
    if (byte == 0x42 || byte == 0x43) {
        if (byte == 0x42) ++read_count;
        response[3] = static_cast<u8>(pad.buttons);
        response[4] = static_cast<u8>(pad.buttons >> 8);
        length = 5;
        // A digital pad outside configuration mode ends after the buttons, at 5 bytes instead of
        // 9.
        if (analog || config) {
            response[5] = pad.right_x;
            response[6] = pad.right_y;
            response[7] = pad.left_x;
            response[8] = pad.left_y;
            length = 9;
        }
    } else if (config) {
        for (const ConfigReply& reply : kConfigReplies) {
            if (reply.command != byte) continue;
            for (u32 k = 0; k < reply.bytes.size(); ++k) response[3 + k] = reply.bytes[k];
            if (byte == 0x45) response[5] = analog ? 0x01 : 0x00;
            length = 9;
        }
    }
    // Unknown command, or a configuration command outside that mode. With selected false the
    // following bytes get 0xFF until end_exchange puts position back to 0.
    if (length == 0) {
        selected = false;
        response_length = 0;
        return false;
    }
    response_length = length;
    position = 2;
    return true;
}

bool Sio0::exchange(u8 byte) {
    u8 reply = kNoAnswer;
    bool acknowledged = false;
    if (!(ctrl & kCtrlSelect) || (ctrl & kCtrlSecondPort)) {
        // nothing answers
    } else if (position == 0) {
        // A wrong address leaves position at 0, so the next byte is again tested as an address.
        selected = byte == kPadAddress;
        if (selected) {
            position = 1;
            acknowledged = true;
        }
    } else if (!selected) {
        // nothing answers
    } else if (position == 1) {
        if (start_command(byte)) {
            reply = identity();
            acknowledged = true;
        }
    } else if (position < response_length) {
        // Position 3 is the first data byte. The response was filled at the command byte, so a
        // switch made here shows from the next command on. 0x44 gets this far only in
        // configuration mode.
        if (position == 3 && command == 0x43) config = byte == 0x01;
        if (position == 3 && command == 0x44) analog = byte == 0x01;
        reply = response[position];
        ++position;
        acknowledged = position < response_length;  // the last byte is not acknowledged
    }
    // Queued even when no pad answers, so a guest that reads one byte for each byte written stays
    // in step.
    push_rx(reply);
    ack = acknowledged;
    // Without bit 12 an acknowledge shows only in the status register. Once set, irq holds until a
    // control write with bit 4 or 6, or reset().
    if (acknowledged && (ctrl & kCtrlAckIrq)) {
        irq = true;
        return true;
    }
    return false;
}

u16 Sio0::read_register(u32 offset) {
    switch (offset) {
    case kData: return pop_rx();
    case kStat:
        return static_cast<u16>(kStatTxReady | (rx_count ? kStatRxNotEmpty : 0) | (ack ? kStatAck : 0) |
                                (irq ? kStatIrq : 0));
    case kMode: return mode;
    case kCtrl: return ctrl;
    case kBaud: return baud;
    default: return 0;
    }
}

bool Sio0::write_register(u32 offset, u16 value) {
    switch (offset) {
    case kData: return exchange(static_cast<u8>(value));
    case kCtrl:
        ctrl = value;
        if (value & kCtrlAcknowledge) {
            irq = false;
            ack = false;
        }
        // Drops unread bytes and the interrupt but keeps mode, baud and the pad's analog and
        // config switches.
        if (value & kCtrlReset) {
            ctrl = 0;
            irq = false;
            rx_head = 0;
            rx_count = 0;
            end_exchange();
        }
        // Tests the written value, not ctrl, which a reset has just cleared.
        if (!(value & kCtrlSelect)) end_exchange();
        return false;
    case kMode: mode = value; return false;
    case kBaud: baud = value; return false;
    default: return false;
    }
}

u8 Sio0::read8(u32 address) {
    const u32 offset = address & 0xF;
    if (offset == kData) return pop_rx();
    const u16 value = read_register(offset & ~1u);
    // An odd address yields the high byte of the 16-bit register below it.
    return static_cast<u8>((offset & 1) ? value >> 8 : value);
}

u16 Sio0::read16(u32 address) { return read_register(address & 0xF); }

u32 Sio0::read32(u32 address) {
    const u32 offset = address & 0xF;
    if (offset == kData) return 0xFFFFFF00u | pop_rx();
    return read_register(offset);
}

bool Sio0::write8(u32 address, u8 value) {
    const u32 offset = address & 0xF;
    if (offset == kData) return exchange(value);
    return write_register(offset & ~1u, value);
}

bool Sio0::write16(u32 address, u16 value) { return write_register(address & 0xF, value); }

bool Sio0::write32(u32 address, u32 value) { return write_register(address & 0xF, static_cast<u16>(value)); }

}  // namespace velko3::runtime
