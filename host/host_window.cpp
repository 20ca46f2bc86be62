// The parts of the window that need no window: key map, pad merging, view geometry, the
// software picture and the title. The Win32 parts are in host_window_win32.cpp.
#include "host/host_window.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "runtime/gpu.hpp"

namespace velko3::host {
namespace {

// Inclusive on both sides: 5999 still reads as centre, while 6000 already gives 150, so the byte
// jumps from 128 instead of easing away from it.
constexpr s32 kDeadZone = 5999;
constexpr u8 kStickCentre = 0x80;
constexpr u8 kStickMin = 0;
constexpr u8 kStickMax = 255;
constexpr u8 kTriggerThreshold = 64;
constexpr u64 kTitleRefreshFrames = 16;
constexpr s32 kStatusJustSet = 119;  // the frame after a 120-frame status

// Virtual-key codes of the map (the letters and digits are their ASCII codes).
constexpr u32 kVkBack = 0x08;
constexpr u32 kVkReturn = 0x0D;
constexpr u32 kVkSpace = 0x20;
constexpr u32 kVkLeft = 0x25;
constexpr u32 kVkUp = 0x26;
constexpr u32 kVkRight = 0x27;
constexpr u32 kVkDown = 0x28;
constexpr u32 kVkRightShift = 0xA1;

// XInput's button bits.
struct PadButtonBinding {
    // The two fields differ in kind: xinput_bit is a ready mask, button is a bit number that bit()
    // turns into one.
    u16 xinput_bit;
    u32 button;
};
constexpr PadButtonBinding kPadButtons[] = {
    {0x0020, kButtonSelect}, {0x0040, kButtonL3},    {0x0080, kButtonR3},       {0x0010, kButtonStart},
    {0x0001, kButtonUp},     {0x0008, kButtonRight}, {0x0002, kButtonDown},     {0x0004, kButtonLeft},
    {0x0100, kButtonL1},     {0x0200, kButtonR1},    {0x8000, kButtonTriangle}, {0x2000, kButtonCircle},
    {0x1000, kButtonCross},  {0x4000, kButtonSquare},
};

u16 bit(u32 button) { return static_cast<u16>(1u << button); }
// Button words are active low: a cleared bit means held, so pressing clears bits and releasing
// sets them.
bool pressed(u16 buttons, u32 button) { return (buttons & bit(button)) == 0; }

}  // namespace

// Several keys may share one button, as Backspace and right Shift do for Select. L3 and R3 have no
// key and come only from a pad.
const KeyBinding kKeyMap[] = {
    {kVkBack, kButtonSelect}, {kVkRightShift, kButtonSelect}, {kVkReturn, kButtonStart}, {kVkUp, kButtonUp},
    {'W', kButtonUp},         {kVkRight, kButtonRight},       {'D', kButtonRight},       {kVkDown, kButtonDown},
    {'S', kButtonDown},       {kVkLeft, kButtonLeft},         {'A', kButtonLeft},        {'Q', kButtonL2},
    {'E', kButtonR2},         {'1', kButtonL1},               {'3', kButtonR1},          {'V', kButtonTriangle},
    {'R', kButtonTriangle},   {'C', kButtonCircle},           {'G', kButtonCircle},      {'Z', kButtonCross},
    {kVkSpace, kButtonCross}, {'X', kButtonSquare},           {'F', kButtonSquare},
};
const std::size_t kKeyMapSize = sizeof kKeyMap / sizeof kKeyMap[0];

// Maps -32768..32767 to 0..255 in integer steps, so 32767 gives 255 and -32768 gives 0. The axis
// is widened before it is negated, since -(-32768) does not fit in s16; that case becomes 65536 *
// 255 / 65535, which is still 255.
u8 stick_axis_to_byte(s16 axis, bool invert) {
    const s32 d = invert ? -static_cast<s32>(axis) : static_cast<s32>(axis);
    if (d >= -kDeadZone && d <= kDeadZone) return kStickCentre;
    const s32 scaled = (d + 32768) * 255 / 65535;
    return static_cast<u8>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
}

// The later test wins when opposite directions are held: right beats left and down beats up. An
// axis with no direction held keeps the value it had.
void directions_to_left_stick(runtime::PadState& pad) {
    if (pressed(pad.buttons, kButtonLeft)) pad.left_x = kStickMin;
    if (pressed(pad.buttons, kButtonRight)) pad.left_x = kStickMax;
    if (pressed(pad.buttons, kButtonUp)) pad.left_y = kStickMin;
    if (pressed(pad.buttons, kButtonDown)) pad.left_y = kStickMax;
}

// Adds a reading on top of what the pad already holds. Buttons are only ever cleared here, so a
// key held on the keyboard stays pressed whatever the reading says.
void merge_pad_reading(runtime::PadState& pad, const PadReading& reading) {
    for (const PadButtonBinding& b : kPadButtons) {
        if (reading.buttons & b.xinput_bit) pad.buttons &= static_cast<u16>(~bit(b.button));
    }
    // The comparison is strict: a trigger at 64 is still released and 65 presses the button.
    if (reading.left_trigger > kTriggerThreshold) pad.buttons &= static_cast<u16>(~bit(kButtonL2));
    if (reading.right_trigger > kTriggerThreshold) pad.buttons &= static_cast<u16>(~bit(kButtonR2));
    const u8 lx = stick_axis_to_byte(reading.thumb_lx, false);
    const u8 ly = stick_axis_to_byte(reading.thumb_ly, true);
    const u8 rx = stick_axis_to_byte(reading.thumb_rx, false);
    const u8 ry = stick_axis_to_byte(reading.thumb_ry, true);
    // A stick is taken over as a pair once either axis leaves the dead zone. Pushed fully right
    // with y at rest, it writes 255 and 128, replacing an up or down set earlier; a stick at rest
    // on both axes changes nothing.
    if (lx != kStickCentre || ly != kStickCentre) {
        pad.left_x = lx;
        pad.left_y = ly;
    }
    if (rx != kStickCentre || ry != kStickCentre) {
        pad.right_x = rx;
        pad.right_y = ry;
    }
}

// Finds the largest centred rectangle of the given aspect. A 1920x1080 client at 4:3 is too wide,
// so the height stays 1080, the width becomes 1440 and x is 240; an 800x1000 client gets 800x600
// with y at 200.
ViewRect fit_view(int client_width, int client_height, double aspect) {
    ViewRect r;
    if (static_cast<double>(client_width) / static_cast<double>(client_height) > aspect) {
        r.height = client_height;
        r.width = static_cast<int>(client_height * aspect + 0.5);
        r.x = (client_width - r.width) / 2;
    } else {
        r.width = client_width;
        r.height = static_cast<int>(client_width / aspect + 0.5);
        r.y = (client_height - r.height) / 2;
    }
    return r;
}

// Updates the button word that poll_pad starts from. A key outside the map leaves it unchanged.
void HostWindow::on_key(u32 virtual_key, bool is_pressed) {
    for (const KeyBinding& k : kKeyMap) {
        if (k.virtual_key != virtual_key) continue;
        if (is_pressed)
            key_buttons &= static_cast<u16>(~bit(k.button));
        else
            key_buttons |= bit(k.button);
    }
}

// The full VRAM view comes first because its shape is fixed at two to one, whatever the widescreen
// setting.
double HostWindow::view_aspect() const {
    if (full_vram_view_on) return 2.0;
    return widescreen ? 16.0 / 9.0 : 4.0 / 3.0;
}

// Hands the picture's size back through width and height and fills gdi_pixels row by row with no
// padding, so pixel (column, row) lies at row * width + column.
void HostWindow::convert_view(const runtime::Gpu& gpu, u32& width, u32& height) {
    u32 x0 = 0;
    u32 y0 = 0;
    if (full_vram_view_on) {
        width = runtime::Gpu::kVramWidth;
        height = runtime::Gpu::kVramHeight;
    } else {
        x0 = gpu.display_x;
        y0 = gpu.display_y;
        width = gpu.display_width();
        height = gpu.display_height();
    }
    // Widening before the multiplication keeps the pixel count from being computed in 32 bits.
    gdi_pixels.resize(static_cast<std::size_t>(width) * height);
    u32* out = gdi_pixels.data();
    for (u32 row = 0; row < height; ++row) {
        for (u32 column = 0; column < width; ++column) *out++ = gpu.vram_rgb(x0 + column, y0 + row);
    }
}

// Call once per presented frame; true means the title is due for a refresh. A 120-frame status
// drops to 119 on the first call and so shows at once, while other lengths may wait for the next
// multiple of 16. A count of zero or less is not run down, so its text stays until replaced.
bool HostWindow::count_presented_frame() {
    ++frame_count;
    if (status_frames > 0 && --status_frames == 0) status_text.clear();
    return frame_count % kTitleRefreshFrames == 0 || status_frames == kStatusJustSet;
}

// A status replaces the whole usual title while its text is set. snprintf cuts the result to 223
// characters and a NUL, so a long status is shortened and cannot overrun the buffer.
std::string HostWindow::title_text(const runtime::Gpu& gpu, int client_width, int client_height) const {
    char text[224];
    if (!status_text.empty()) {
        std::snprintf(text, sizeof text, "Velko 3 PS1 Recomp | %s", status_text.c_str());
    } else {
        const char* view = full_vram_view_on ? "FULL VRAM" : hd_active() ? "D3D11 HD" : "PS1 SW";
        std::snprintf(text, sizeof text,
                      "Velko 3 PS1 Recomp | %s %dx%d (%s) | Draws: %llu | [F1=HD/SW, F2=16:9/4:3, F11=Full, F12=Snap]",
                      view, client_width, client_height, widescreen ? "16:9" : "4:3",
                      static_cast<unsigned long long>(gpu.draw_count));
    }
    return text;
}

#ifndef _WIN32

// No windows outside Windows: window mode reports that none can be created.
bool HostWindow::create(const std::string&, int, int) { return false; }
void HostWindow::destroy() { running = false; }
bool HostWindow::pump_messages() { return false; }
// There are no messages to handle here, so the whole span is slept away.
void HostWindow::pump_for(u64 ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
Capture HostWindow::present(runtime::Gpu&, const std::string&) { return Capture::none; }
// The directions are applied to a fresh PadState on each call, so a stick position does not
// outlast the key that caused it.
runtime::PadState HostWindow::poll_pad() {
    runtime::PadState pad;
    pad.buttons = key_buttons;
    directions_to_left_stick(pad);
    return pad;
}
void HostWindow::set_rumble(u8 small_motor, u8 large_motor) {
    last_small = small_motor;
    last_large = large_motor;
}
void HostWindow::set_status(const std::string& text, s32 frames) {
    status_text = text;
    status_frames = frames;
}
void HostWindow::toggle_fullscreen() {}

#endif

}  // namespace velko3::host
