/*
 * Checks the input and picture logic of the host window without opening a real one. The input
 * tests turn key codes, stick values and gamepad readings into pad state, where 0xFFFF means no
 * button is held and 128 is a centred stick. The view tests fit a picture into a client area,
 * convert VRAM to pixels and follow the title through its frame countdown. Several tests carry one
 * object's state from step to step, so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/host_window.hpp"
#include "runtime/gpu.hpp"
#include "tests/support/pad_words.hpp"

using namespace velko3;
using namespace velko3::host;
using runtime::PadState;

using velko3::test::held;

TEST(HostWindowInput, StickAxisDeadZoneAndScale) {
    struct Case {
        s16 axis;
        bool invert;
        u8 expected;
    };
    // The expected bytes outside the dead zone fit (axis + 32768) / 257 rounded down: 6000 gives
    // 38768 / 257 = 150. Inverting negates the axis before scaling, so 6000 gives 104 like -6000,
    // not 255 - 150 = 105. The zone's edge, 6000, already counts as moved.
    const Case cases[] = {
        {0, false, 128},      {5999, false, 128},   {-5999, false, 128}, {6000, false, 150},
        {-6000, false, 104},  {32767, false, 255},  {-32768, false, 0},  {32767, true, 0},
        {-32768, true, 255},  {6000, true, 104},
    };
    for (const Case& c : cases) EXPECT_EQ(stick_axis_to_byte(c.axis, c.invert), c.expected) << c.axis << " " << c.invert;
}

TEST(HostWindowInput, KeyMapPressAndRelease) {
    struct Case {
        u32 key;
        u32 button;
    };
    const Case cases[] = {
        {0x08, kButtonSelect}, {0xA1, kButtonSelect}, {0x0D, kButtonStart},   {0x26, kButtonUp},   {'W', kButtonUp},
        {0x27, kButtonRight},  {'D', kButtonRight},   {0x28, kButtonDown},    {'S', kButtonDown},  {0x25, kButtonLeft},
        {'A', kButtonLeft},    {'Q', kButtonL2},      {'E', kButtonR2},       {'1', kButtonL1},    {'3', kButtonR1},
        {'V', kButtonTriangle}, {'R', kButtonTriangle}, {'C', kButtonCircle}, {'G', kButtonCircle}, {'Z', kButtonCross},
        {0x20, kButtonCross},  {'X', kButtonSquare},  {'F', kButtonSquare},
    };
    // One window serves all the keys, so a button left held by one case would spoil the next.
    HostWindow window;
    for (const Case& c : cases) {
        window.on_key(c.key, true);
        EXPECT_EQ(window.key_buttons, held({c.button})) << c.key;
        window.on_key(c.key, false);
        EXPECT_EQ(window.key_buttons, 0xFFFF) << c.key;
    }
    // Right Shift has its own code, 0xA1, and is Select above; the code 0x10 names no side and
    // must not press it.
    for (u32 other : {0x10u, u32{'B'}, u32{'P'}, 0x70u}) {  // Shift as a message, letters without a button, F1
        window.on_key(other, true);
        EXPECT_EQ(window.key_buttons, 0xFFFF) << other;
    }
}

TEST(HostWindowInput, DirectionsAndPadMerge) {
    PadState pad;
    // Left and Right are held together to settle which one sets the stick; Up gives 0, the top of
    // the vertical axis.
    pad.buttons = held({kButtonLeft, kButtonRight, kButtonUp});
    directions_to_left_stick(pad);
    EXPECT_EQ(pad.left_x, 255) << "Right wins";
    EXPECT_EQ(pad.left_y, 0);

    // A centred pad stick leaves the keyboard's stick; its buttons add to the keyboard's.
    PadReading reading;
    reading.buttons = 0x1000 | 0x0010;  // A, START
    // The two triggers stand on either side of the threshold: 65 presses L2, 64 does not yet press
    // R2.
    reading.left_trigger = 65;
    reading.right_trigger = 64;
    merge_pad_reading(pad, reading);
    EXPECT_EQ(pad.buttons, held({kButtonLeft, kButtonRight, kButtonUp, kButtonCross, kButtonStart, kButtonL2}));
    EXPECT_EQ(pad.left_x, 255);
    EXPECT_EQ(pad.left_y, 0);
    EXPECT_EQ(pad.right_x, 128);

    // A stick out of its dead zone replaces both bytes of that stick.
    reading = PadReading{};
    reading.thumb_lx = 6000;
    reading.thumb_ry = 32767;
    merge_pad_reading(pad, reading);
    // The vertical byte goes from the keyboard's 0 back to 128, because thumb_ly is 0 and the pad
    // now owns the whole stick.
    EXPECT_EQ(pad.left_x, 150);
    EXPECT_EQ(pad.left_y, 128);
    EXPECT_EQ(pad.right_x, 128);
    // A gamepad's vertical axis is positive upwards while the pad byte is 0 at the top, so full up
    // must come out inverted.
    EXPECT_EQ(pad.right_y, 0);
}

TEST(HostWindowView, FitIntoClientArea) {
    struct Case {
        int cw, ch;
        double aspect;
        ViewRect expected;
    };
    // The picture takes the full height or width and is centred on the other axis: 720 * 4 / 3 =
    // 960 wide leaves (1280 - 960) / 2 = 160 on the left. In the 1 x 1 area the height of 0.75
    // must still become one pixel.
    const Case cases[] = {
        {1280, 720, 4.0 / 3.0, {160, 0, 960, 720}},
        {1280, 720, 16.0 / 9.0, {0, 0, 1280, 720}},
        {1280, 720, 2.0, {0, 40, 1280, 640}},
        {1, 1, 4.0 / 3.0, {0, 0, 1, 1}},
        {640, 1000, 4.0 / 3.0, {0, 260, 640, 480}},
    };
    for (const Case& c : cases) {
        const ViewRect r = fit_view(c.cw, c.ch, c.aspect);
        EXPECT_EQ(r.x, c.expected.x) << c.cw << "x" << c.ch;
        EXPECT_EQ(r.y, c.expected.y) << c.cw << "x" << c.ch;
        EXPECT_EQ(r.width, c.expected.width) << c.cw << "x" << c.ch;
        EXPECT_EQ(r.height, c.expected.height) << c.cw << "x" << c.ch;
    }
}

TEST(HostWindowView, SoftwarePictureOfDisplayAndWholeVram) {
    auto gpu = std::make_unique<runtime::Gpu>();
    gpu->display_mode = 0x01;
    gpu->display_x = 1000;  // wraps to column 0 after 24 pixels
    gpu->display_y = 0;
    gpu->vram[0 * 1024 + 1000] = 0x001F;          // red
    gpu->vram[0 * 1024 + 0] = 0x03E0;             // green, 24 pixels in
    gpu->vram[239 * 1024 + 1023] = 0x7C00 | 0x8000;  // blue, bit 15 ignored
    HostWindow window;
    u32 w = 0;
    u32 h = 0;
    window.convert_view(*gpu, w, h);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    // Pixels hold red in the high byte, whereas VRAM words hold it in the low five bits.
    EXPECT_EQ(window.gdi_pixels[0], 0xFF0000u);
    EXPECT_EQ(window.gdi_pixels[24], 0x00FF00u);
    // Column 23 of the last row is VRAM column 1000 + 23 = 1023, the last one before the wrap.
    EXPECT_EQ(window.gdi_pixels[239 * 320 + 23], 0x0000FFu);
    EXPECT_DOUBLE_EQ(window.view_aspect(), 16.0 / 9.0);

    window.full_vram_view_on = true;
    window.convert_view(*gpu, w, h);
    EXPECT_EQ(w * h, 1024u * 512u);
    // The whole-VRAM view ignores the display origin, so the red word now sits at its own column,
    // 1000.
    EXPECT_EQ(window.gdi_pixels[1000], 0xFF0000u);
    EXPECT_DOUBLE_EQ(window.view_aspect(), 2.0);
}

TEST(HostWindowView, TitleAndStatusCountdown) {
    auto gpu = std::make_unique<runtime::Gpu>();
    gpu->draw_count = 42;
    HostWindow window;
    window.hd_enabled = false;
    EXPECT_EQ(window.title_text(*gpu, 1280, 720),
              "Velko 3 PS1 Recomp | PS1 SW 1280x720 (16:9) | Draws: 42 | [F1=HD/SW, F2=16:9/4:3, F11=Full, F12=Snap]");
    window.widescreen = false;
    window.full_vram_view_on = true;
    // The label in brackets follows the widescreen setting even in the VRAM view, whose own aspect
    // is 2.0.
    EXPECT_NE(window.title_text(*gpu, 1, 1).find("| FULL VRAM 1x1 (4:3) |"), std::string::npos);

    // A 90-frame status shows until it runs out; the title is due every 16 frames.
    window.set_status("Aspect: Classic 4:3", 90);
    EXPECT_EQ(window.title_text(*gpu, 1, 1), "Velko 3 PS1 Recomp | Aspect: Classic 4:3");
    std::vector<u64> due;
    // The 100 frames outlast the 90-frame status, so the loop covers both its end and the regular
    // title updates.
    for (int i = 0; i < 100; ++i) {
        if (window.count_presented_frame()) due.push_back(window.frame_count);
    }
    EXPECT_EQ(due, (std::vector<u64>{16, 32, 48, 64, 80, 96}));
    EXPECT_TRUE(window.status_text.empty());
    // A 120-frame status refreshes the title on the frame after it was set.
    window.set_status("SNAPSHOT SAVED -> snap_001.bmp", 120);
    // This is frame 101, which is no multiple of 16, so only the new status can make the title
    // due.
    EXPECT_TRUE(window.count_presented_frame());
}

#ifndef _WIN32
// Creation must report failure here, and pumping messages afterwards must return false as well.
TEST(HostWindowNative, NoWindowOutsideWindows) {
    HostWindow window;
    EXPECT_FALSE(window.create("t", 320, 240));
    EXPECT_FALSE(window.pump_messages());
}
#endif
