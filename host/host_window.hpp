#pragma once
// The game's window: one top-level Win32 window that presents through the Direct3D 11
// renderer, or through the software (GDI) view of the display area or of the whole VRAM while
// no renderer is ready; the keyboard map and XInput pads, rumble, the title bar as the status
// line and borderless fullscreen. Messages are handled only while pump_messages or pump_for runs,
// on the thread that created the window (the guest's thread, whose per-VBlank hook pumps it).
// Outside Windows no window can be created and create fails.
#include <string>
#include <vector>

#include "common/types.hpp"
#include "host/hd_renderer.hpp"
#include "runtime/pad_state.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velko3::runtime {
class Gpu;
}

namespace velko3::host {

#ifdef _WIN32
using WindowHandle = HWND;
using DeviceContext = HDC;
using WindowPlacement = WINDOWPLACEMENT;
#else
using WindowHandle = void*;
using DeviceContext = void*;
struct WindowPlacement {};
#endif

// Buttons of the pad word (active low), in the console's bit order.
enum PadButton : u32 {
    kButtonSelect = 0,
    kButtonL3 = 1,
    kButtonR3 = 2,
    kButtonStart = 3,
    kButtonUp = 4,
    kButtonRight = 5,
    kButtonDown = 6,
    kButtonLeft = 7,
    kButtonL2 = 8,
    kButtonR2 = 9,
    kButtonL1 = 10,
    kButtonR1 = 11,
    kButtonTriangle = 12,
    kButtonCircle = 13,
    kButtonCross = 14,
    kButtonSquare = 15,
};

struct KeyBinding {
    u32 virtual_key;
    u32 button;
};

// The keyboard map (Windows virtual-key codes), shared by key messages and polling.
extern const KeyBinding kKeyMap[];
extern const std::size_t kKeyMapSize;

// One pad's reading in XInput's layout: its button bits, triggers and signed stick axes.
struct PadReading {
    u16 buttons = 0;
    u8 left_trigger = 0;
    u8 right_trigger = 0;
    s16 thumb_lx = 0;
    s16 thumb_ly = 0;
    s16 thumb_rx = 0;
    s16 thumb_ry = 0;
};

// A stick axis as a pad byte: 128 inside the dead zone, else scaled to 0..255.
u8 stick_axis_to_byte(s16 axis, bool invert);
// The left stick from the digital directions of the button word (Right and Down win).
void directions_to_left_stick(runtime::PadState& pad);
// A connected pad's buttons clear more bits; a stick out of its centre replaces the bytes.
void merge_pad_reading(runtime::PadState& pad, const PadReading& reading);

// Where a picture of the given aspect ratio lands in the client area, centred with bars.
struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
ViewRect fit_view(int client_width, int client_height, double aspect);

// The button word with nothing pressed (active low).
constexpr u16 kAllReleased = 0xFFFF;

class HostWindow {
public:
    WindowHandle hwnd = nullptr;
    DeviceContext hdc = nullptr;
    HdRenderer renderer;
    bool running = false;
    bool full_vram_view_on = false;  // Tab
    bool fullscreen = false;
    bool hd_enabled = true;  // F1
    bool widescreen = true;  // F2
    bool snapshot_requested = false;
    std::string status_text;
    s32 status_frames = 0;
    u16 key_buttons = kAllReleased;
    std::vector<u32> gdi_pixels;  // 0x00RRGGBB
    u64 frame_count = 0;
    u32 xinput_index = 0;
    u8 last_small = 0;
    u8 last_large = 0;
    WindowPlacement saved_placement{};

    HostWindow() = default;
    ~HostWindow() { destroy(); }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // title is UTF-8; width and height are the client area's.
    bool create(const std::string& title, int width, int height);
    void destroy();
    // False once the player closed the window (Esc, the close button): the window stays until
    // destroy, so that what the game still does before it ends (the card) can be shown.
    bool pump_messages();
    // Handles the window's messages for `ns` nanoseconds, closed or not: a window the game keeps
    // at its end stays responsive.
    void pump_for(u64 ns);
    // Presents the frame; with a ready renderer a non-empty capture path receives the picture
    // presented (the software view takes none). Says what became of the capture.
    Capture present(runtime::Gpu& gpu, const std::string& capture_path);
    runtime::PadState poll_pad();
    void set_rumble(u8 small_motor, u8 large_motor);
    void set_status(const std::string& text, s32 frames);
    void toggle_fullscreen();
    void on_key(u32 virtual_key, bool pressed);
    // Focus lost: every key released and rumble off, so that nothing stays held.
    void release_keys() {
        key_buttons = kAllReleased;
        set_rumble(0, 0);
    }
    bool take_snapshot_request() {
        const bool requested = snapshot_requested;
        snapshot_requested = false;
        return requested;
    }

    bool hd_renderer_ready() const { return renderer.is_ready(); }
    bool hd_active() const { return hd_enabled && hd_renderer_ready(); }
    std::string adapter_name() const { return renderer.adapter_name(); }
    bool is_fullscreen() const { return fullscreen; }
    bool full_vram_view() const { return full_vram_view_on; }
    bool is_widescreen() const { return widescreen; }
    void set_hd_enabled(bool on) { hd_enabled = on; }
    void set_widescreen(bool on) { widescreen = on; }
    WindowHandle window_handle() const { return hwnd; }
    s32 renderer_width() const { return renderer.width; }
    s32 renderer_height() const { return renderer.height; }

    // The view's picture into gdi_pixels; its size in width and height.
    void convert_view(const runtime::Gpu& gpu, u32& width, u32& height);
    double view_aspect() const;
    // The title the window shows now, with the client size given.
    std::string title_text(const runtime::Gpu& gpu, int client_width, int client_height) const;
    // The frame count and status countdown of one presented frame; true when the title is due.
    bool count_presented_frame();

#ifdef _WIN32
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    Capture present_with_renderer(runtime::Gpu& gpu, const std::string& capture_path, int client_width,
                                  int client_height);
    void present_software(const runtime::Gpu& gpu, int client_width, int client_height);
#endif
};

#ifdef _WIN32
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
HMODULE load_xinput();
#endif

}  // namespace velko3::host
