// The game's pad library, served at its entry points instead of running its generated bodies:
// the host's pad state lands in the game's buffers once per VBlank and its vibration buffer
// drives the rumble.
#include "runtime/machine.hpp"

namespace velko3::runtime {

// True means the call was answered here, with its result in v0. False leaves the registers and the
// pad state untouched, so the caller can tell that the address is not one of these entry points.
bool Runtime::pad_hook(CpuContext& ctx, u32 address) {
    u32& v0 = ctx.r[kRegV0];
    const u32 a0 = ctx.r[kRegA0];
    const u32 a1 = ctx.r[kRegA1];
    const u32 a2 = ctx.r[kRegA2];
    switch (address) {
    case game::kPadInitAndStart:  // init with the two buffers, then start polling
        pad_buffer1 = a0;
        pad_buffer2 = a1;
        [[fallthrough]];
    case game::kPadStartPolling:  // start polling
        pad_polling = true;
        // Filled at once, so the buffers already hold a report before the next VBlank delivery
        // refreshes them.
        write_pad_buffers();
        v0 = 1;
        return true;
    case game::kPadStopPolling:  // stop polling
        pad_polling = false;
        v0 = 1;
        return true;
    case game::kPadPortState:
        v0 = a0 == 0 ? 6 : 0;
        return true;
    case game::kPadControllerInfo:
        v0 = a0 != 0 ? 0 : (a1 == 1 || a1 == 2 || a1 == 4) ? 7 : 1;
        return true;
    case game::kPadControllerMode:
        if (a0 != 0) {
            v0 = 0;
        } else if (static_cast<s32>(a1) < 0) {
            // a1 is tested as signed, so 0xFFFFFFFF lands here whatever a2 holds.
            v0 = 2;
        } else {
            switch (a2) {
            case 1: v0 = 1; break;
            case 2: v0 = a1 != 0 ? 2 : 1; break;
            case 3: v0 = a1 != 0 ? 1 : 0; break;
            case 4: v0 = 10; break;
            default: v0 = 0; break;
            }
        }
        return true;
    case game::kPadReady:
        v0 = 1;
        return true;
    case game::kPadActuatorBuffer:  // the vibration buffer
        if (a0 == 0) {
            actuator_buffer = a1;
            actuator_length = a2;
        }
        v0 = 1;
        return true;
    case game::kPadActuatorAlign:  // which buffer bytes drive which motor
        if (a0 == 0 && is_ram_address(a1)) {
            // Cleared first, so a motor that none of the six bytes names keeps 0xFF. Bytes 01 00
            // FF FF FF FF give large 0 and small 1; of duplicates the last wins.
            small_motor_index = 0xFF;
            large_motor_index = 0xFF;
            for (u8 i = 0; i < 6; ++i) {
                const u8 motor = bus.read8(a1 + i);
                if (motor == 0) small_motor_index = i;
                if (motor == 1) large_motor_index = i;
            }
        }
        v0 = 1;
        return true;
    default:
        return false;
    }
}

void Runtime::write_pad_buffers() {
    if (!pad_polling) return;
    if (is_ram_address(pad_buffer1)) {
        ++pad_update_count;
        // Buttons go low byte first, then the right stick before the left. 0x73 is what
        // Sio0::identity gives for an analog pad.
        const u8 bytes[8] = {0x00, 0x73, static_cast<u8>(pad_state.buttons), static_cast<u8>(pad_state.buttons >> 8),
                             pad_state.right_x, pad_state.right_y, pad_state.left_x, pad_state.left_y};
        for (u32 i = 0; i < 8; ++i) bus.write8(pad_buffer1 + i, bytes[i]);
    }
    if (is_ram_address(pad_buffer2)) bus.write8(pad_buffer2, 0xFF);
}

void Runtime::set_pad_state(const PadState& state) {
    pad_state = state;
    bus.sio0.pad = state;
    write_pad_buffers();
}

// The outputs are zeroed first so that an early return means both motors off. For the small motor
// any nonzero byte becomes 0xFF, while the large one passes its byte through.
void Runtime::get_rumble(u8& small_motor, u8& large_motor) const {
    small_motor = 0;
    large_motor = 0;
    if (!pad_polling || actuator_length == 0 || !is_ram_address(actuator_buffer)) return;
    // bus.ram is indexed directly, so the address is reduced first and each sum is masked to stay
    // inside RAM.
    const u32 base = mask_address(actuator_buffer);
    if (small_motor_index < actuator_length)
        small_motor = bus.ram[(base + small_motor_index) & (kGuestRamSize - 1)] != 0 ? 0xFF : 0;
    if (large_motor_index < actuator_length) large_motor = bus.ram[(base + large_motor_index) & (kGuestRamSize - 1)];
}

}  // namespace velko3::runtime
