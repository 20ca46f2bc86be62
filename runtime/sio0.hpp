#pragma once
// Pad port: one digital/analog pad in the first port, answering the pad protocol byte by byte
// from the PadState the host hands over. No memory card (the BIOS emulation serves it) and no
// pad in the second port.
#include <array>

#include "common/types.hpp"
#include "runtime/pad_state.hpp"

namespace velko3::runtime {

class Sio0 {
public:
    static constexpr u32 kBase = 0x1F801040;
    static constexpr u32 kEnd = 0x1F80104F;  // inclusive
    static constexpr u32 kFifoSize = 8;

    PadState pad;  // the state the port reports; a reset keeps it
    u16 mode = 0;
    u16 ctrl = 0;  // bit 1 select, 4 acknowledge, 6 reset, 12 ACK interrupt enable, 13 second port
    u16 baud = 0x88;
    bool irq = false;
    bool ack = false;
    std::array<u8, kFifoSize> rx_fifo{};  // a ring of received bytes
    u32 rx_head = 0;
    u32 rx_count = 0;
    bool selected = false;
    u32 position = 0;
    u8 command = 0;
    bool analog = false;
    bool config = false;
    std::array<u8, 10> response{};
    u32 response_length = 0;
    u64 read_count = 0;  // pad read commands received

    Sio0() { reset(); }
    void reset();

    u8 read8(u32 address);
    u16 read16(u32 address);
    u32 read32(u32 address);
    // True when the bus must raise the SIO0 interrupt.
    bool write8(u32 address, u8 value);
    bool write16(u32 address, u16 value);
    bool write32(u32 address, u32 value);
    // The port never asks for an interrupt from the clock.
    bool tick(u32) { return false; }

    bool exchange(u8 byte);
    void end_exchange();
    u8 identity() const { return config ? 0xF3 : analog ? 0x73 : 0x41; }

private:
    u8 pop_rx();
    void push_rx(u8 byte);
    u16 read_register(u32 offset);
    bool write_register(u32 offset, u16 value);
    bool start_command(u8 byte);
};

}  // namespace velko3::runtime
