// The Win32 parts of the window: class and window, messages, the GDI view, XInput, the title
// and borderless fullscreen.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/monotonic_clock.hpp"
#include "common/path_text.hpp"
#include "host/host_window.hpp"
#include "runtime/gpu.hpp"

namespace velko3::host {
namespace {

// Window class names are looked up by this text, so registration and CreateWindowExW must use the
// same constant.
constexpr const wchar_t* kWindowClass = L"Velko3RecompWindowClass";
constexpr int kIconResource = 101;
// CS_OWNDC gives the window one device context for its whole life, which is why create can take
// hdc once and the GDI view can draw with it until destroy.
constexpr UINT kClassStyles = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
constexpr s32 kToggleStatusFrames = 90;
// In a key-down message, bit 30 of lParam says that the key was already down, which marks
// auto-repeat; bit 29 says that Alt is held.
constexpr u32 kRepeatBit = 1u << 30;
constexpr u32 kAltBit = 1u << 29;
constexpr int kPadSlots = 4;

// Stays false after a failed registration, so the next create tries again; once true, later
// windows reuse the class.
bool g_class_registered = false;

// XInput's state records, declared here so the program needs no XInput header or import library.
struct XInputGamepad {
    // XInput fills these fields through a raw pointer, so their order and widths must stay exactly
    // as they are.
    WORD wButtons;
    BYTE bLeftTrigger;
    BYTE bRightTrigger;
    SHORT sThumbLX;
    SHORT sThumbLY;
    SHORT sThumbRX;
    SHORT sThumbRY;
};
struct XInputState {
    DWORD dwPacketNumber;
    XInputGamepad Gamepad;
};
struct XInputVibration {
    WORD wLeftMotorSpeed;
    WORD wRightMotorSpeed;
};
using XInputGetStateFn = DWORD(WINAPI*)(DWORD, XInputState*);
using XInputSetStateFn = DWORD(WINAPI*)(DWORD, XInputVibration*);

// Null when no XInput library loaded or the library lacks the name; callers test the pointer
// before calling it.
template <typename Fn>
Fn xinput_entry(const char* name) {
    const HMODULE module = load_xinput();
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The lookup runs on the first call and its result is kept, null included, so a system without
// XInput is not searched again at every poll.
XInputGetStateFn xinput_get_state() {
    static const XInputGetStateFn fn = xinput_entry<XInputGetStateFn>("XInputGetState");
    return fn;
}

XInputSetStateFn xinput_set_state() {
    static const XInputSetStateFn fn = xinput_entry<XInputSetStateFn>("XInputSetState");
    return fn;
}

bool register_window_class() {
    if (g_class_registered) return true;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = kClassStyles;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kWindowClass;
    g_class_registered = RegisterClassExW(&wc) != 0;
    return g_class_registered;
}

void client_size(HWND hwnd, int& width, int& height) {
    RECT r{};
    GetClientRect(hwnd, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
}

void fill_black(HDC hdc, int left, int top, int right, int bottom) {
    const RECT r{left, top, right, bottom};
    FillRect(hdc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

}  // namespace

// Tries the names in order and keeps the first that loads. The module is never freed, because the
// cached entry points lead into it.
HMODULE load_xinput() {
    static const HMODULE module = [] {
        for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) {
            // Only the system folder: a library of that name beside the program is never taken.
            if (HMODULE m = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return m;
        }
        return HMODULE{};
    }();
    return module;
}

bool HostWindow::create(const std::string& title, int width, int height) {
    if (!register_window_class()) return false;
    RECT r{0, 0, width, height};
    // Turns the wanted client size into the outer size. The frame makes left and top negative, so
    // the differences are what count: with 8-pixel borders and a 31-pixel top, 640x480 becomes
    // {-8, -31, 648, 488}, a window of 656x519.
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    const std::wstring wide_title = utf8_to_wide(title);
    HWND window = CreateWindowExW(0, kWindowClass, wide_title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                  CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return false;
    // Messages sent during CreateWindowExW find no object and get window_proc's own handling; from
    // here on they reach handle_message. hwnd must be set before ShowWindow, which sends messages
    // at once, since handle_message passes it to DefWindowProcW.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    hwnd = window;
    hdc = GetDC(window);
    running = true;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    int cw = 0;
    int ch = 0;
    client_size(window, cw, ch);
    // A client area of 0 becomes 1, so the renderer is not asked for empty buffers.
    if (cw < 2) cw = 1;
    if (ch < 2) ch = 1;
    // A missing renderer is no failure of create. F1 can set hd_enabled again, but present goes by
    // renderer.is_ready() and keeps to the GDI view.
    if (!renderer.init_windowed(window, cw, ch)) {
        std::printf("[WARN] Direct3D 11 unavailable; using Win32 GDI software display.\n");
        hd_enabled = false;
        return true;
    }
    std::printf("Direct3D 11 HD Renderer initialized (%dx%d, GPU: %s) | F1=HD/Classic, F2=16:9/4:3\n", cw, ch,
                renderer.adapter_name().c_str());
    return true;
}

// Also runs from the destructor, so it must bear a second call or a window never created: null
// handles are skipped and set_rumble returns at once when the motors are already off. The renderer
// shuts down while its window still exists.
void HostWindow::destroy() {
    set_rumble(0, 0);
    renderer.shutdown();
    if (fullscreen) {
        // ShowCursor keeps a counter, so the hide done on entering fullscreen needs exactly one
        // show to balance it.
        ShowCursor(TRUE);
        fullscreen = false;
    }
    if (hwnd != nullptr) {
        if (hdc != nullptr) ReleaseDC(hwnd, hdc);
        // Detaches the object first: the WM_DESTROY that DestroyWindow sends is then handled by
        // window_proc alone and no longer reaches this object.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    hdc = nullptr;
    hwnd = nullptr;
    running = false;
}

bool HostWindow::pump_messages() {
    if (!running) return false;
    MSG msg;
    // Takes whatever is queued without waiting. The null window filter is needed to see WM_QUIT,
    // which belongs to the thread and not to a window. A close met on the way does not stop the
    // loop; the result reports it afterwards.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            running = false;
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return running;
}

// Drains the queue before it looks at the clock, so even 0 ns handles what is waiting.
void HostWindow::pump_for(u64 ns) {
    constexpr u64 kLongestWaitMs = 50;
    const u64 end = monotonic_ns() + ns;
    for (;;) {
        MSG msg;
        while (hwnd != nullptr && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;  // posted by a destroy; nothing is left to end
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const u64 now = monotonic_ns();
        if (now >= end) return;
        // The added 1 keeps a remainder below a millisecond from becoming a zero wait that spins:
        // 2.5 ms left waits 3 ms, 200 ms left waits 50. A new message ends the wait early.
        const u64 wait_ms = std::min<u64>((end - now) / 1'000'000 + 1, kLongestWaitMs);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(wait_ms), QS_ALLINPUT);
    }
}

Capture HostWindow::present(runtime::Gpu& gpu, const std::string& capture_path) {
    if (!running || hwnd == nullptr || hdc == nullptr) return Capture::none;
    int cw = 0;
    int ch = 0;
    client_size(hwnd, cw, ch);
    // A minimized window has an empty client area; such a frame is neither drawn nor counted.
    if (cw < 1 || ch < 1) return Capture::none;
    Capture captured = Capture::none;
    if (renderer.is_ready()) {
        captured = present_with_renderer(gpu, capture_path, cw, ch);
    } else {
        present_software(gpu, cw, ch);
    }
    // The call does the counting as well as the test, so it must run once for each presented
    // frame, whichever path drew it.
    if (count_presented_frame()) SetWindowTextW(hwnd, utf8_to_wide(title_text(gpu, cw, ch)).c_str());
    return captured;
}

Capture HostWindow::present_with_renderer(runtime::Gpu& gpu, const std::string& capture_path, int cw, int ch) {
    // Size changes are picked up here, just before drawing, since no message handler deals with
    // them.
    if (cw != renderer.width || ch != renderer.height) renderer.resize(cw, ch);
    const std::filesystem::path capture = path_from_utf8(capture_path);
    return renderer.render_frame(gpu, hd_enabled, widescreen, full_vram_view_on,
                                 capture_path.empty() ? nullptr : &capture);
}

// The software view; a capture path is the renderer's and is not used here.
void HostWindow::present_software(const runtime::Gpu& gpu, int cw, int ch) {
    u32 width = 0;
    u32 height = 0;
    convert_view(gpu, width, height);
    const ViewRect dst = fit_view(cw, ch, view_aspect());
    // Only the bars are painted black, never the picture's own area, which would flicker. With a
    // client 1000 wide and a picture 800 wide at x = 100, they cover 0 to 100 and 900 to 1000.
    if (dst.x > 0) {
        fill_black(hdc, 0, 0, dst.x, ch);
        fill_black(hdc, dst.x + dst.width, 0, cw, ch);
    } else if (dst.y > 0) {
        fill_black(hdc, 0, 0, cw, dst.y);
        fill_black(hdc, 0, dst.y + dst.height, cw, ch);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down
    info.bmiHeader.biPlanes = 1;
    // 32-bit BI_RGB matches the 0x00RRGGBB values of gdi_pixels, and its rows need no padding.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Scaling repeats or drops whole pixels instead of blending them.
    SetStretchBltMode(hdc, COLORONCOLOR);
    StretchDIBits(hdc, dst.x, dst.y, dst.width, dst.height, 0, 0, static_cast<int>(width), static_cast<int>(height),
                  gdi_pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

// Joins key messages, the polled keyboard and the first connected pad. The word is active low and
// each source only clears bits, so a button counts as pressed when any of them holds it.
runtime::PadState HostWindow::poll_pad() {
    runtime::PadState pad;
    pad.buttons = key_buttons;
    // GetAsyncKeyState reads the keyboard whichever window has the focus, so without this test
    // keys typed into another program would play the game.
    if (hwnd != nullptr && GetForegroundWindow() == hwnd) {
        for (std::size_t i = 0; i < kKeyMapSize; ++i) {
            // The top bit means down right now. Cross is bit 14, so it turns 0xFFFF into 0xBFFF.
            if (GetAsyncKeyState(static_cast<int>(kKeyMap[i].virtual_key)) & 0x8000)
                pad.buttons &= static_cast<u16>(~(1u << kKeyMap[i].button));
        }
    } else if (hwnd != nullptr && key_buttons != kAllReleased) {
        // The window lost the foreground without a WM_KILLFOCUS (Wine without a window
        // manager does that): the key-up messages go elsewhere, so nothing may stay held.
        release_keys();
        pad.buttons = key_buttons;
    }
    // Must come before the pad is merged: the keyboard's directions set the stick bytes first, and
    // a pad stick out of its centre then replaces them.
    directions_to_left_stick(pad);
    if (const XInputGetStateFn get_state = xinput_get_state()) {
        for (int index = 0; index < kPadSlots; ++index) {
            XInputState state{};
            if (get_state(static_cast<DWORD>(index), &state) != ERROR_SUCCESS) continue;
            // Remembers the slot so that set_rumble drives the pad being read; with no pad
            // connected the last slot stays.
            xinput_index = static_cast<u32>(index);
            PadReading reading;
            reading.buttons = state.Gamepad.wButtons;
            reading.left_trigger = state.Gamepad.bLeftTrigger;
            reading.right_trigger = state.Gamepad.bRightTrigger;
            reading.thumb_lx = state.Gamepad.sThumbLX;
            reading.thumb_ly = state.Gamepad.sThumbLY;
            reading.thumb_rx = state.Gamepad.sThumbRX;
            reading.thumb_ry = state.Gamepad.sThumbRY;
            merge_pad_reading(pad, reading);
            break;
        }
    }
    return pad;
}

void HostWindow::set_rumble(u8 small_motor, u8 large_motor) {
    // Repeated values stop here, so a game that sets the motors every frame does not reach the
    // driver each time.
    if (small_motor == last_small && large_motor == last_large) return;
    last_small = small_motor;
    last_large = large_motor;
    if (const XInputSetStateFn set_state = xinput_set_state()) {
        // XInput's left motor is the large, low-frequency one, hence the swapped order.
        // Multiplying by 257 spreads a byte over the full 16 bits: 255 gives 65535, 128 gives
        // 32896.
        XInputVibration vibration{static_cast<WORD>(large_motor * 257), static_cast<WORD>(small_motor * 257)};
        set_state(xinput_index, &vibration);
    }
}

void HostWindow::set_status(const std::string& text, s32 frames) {
    status_text = text;
    status_frames = frames;
    // Shows the text at once instead of waiting for the next title that present finds due.
    if (hwnd != nullptr) SetWindowTextW(hwnd, utf8_to_wide("Velko 3 PS1 Recomp | " + text).c_str());
}

void HostWindow::toggle_fullscreen() {
    if (hwnd == nullptr) return;
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    if (fullscreen) {
        // The frame style returns before the placement, so the saved window rectangle is applied
        // to a window that has its frame again.
        SetWindowLongPtrW(hwnd, GWL_STYLE, style | WS_OVERLAPPEDWINDOW);
        SetWindowPlacement(hwnd, &saved_placement);
        // Moves and resizes nothing; SWP_FRAMECHANGED makes Windows apply the changed style to the
        // frame.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        ShowCursor(TRUE);
        fullscreen = false;
        return;
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // Both queries come before any change, so a failure leaves the window as it was and
    // saved_placement untouched.
    if (!GetWindowPlacement(hwnd, &placement) ||
        !GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    saved_placement = placement;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    // rcMonitor is the whole monitor, taskbar area included, unlike rcWork.
    const RECT& m = monitor.rcMonitor;
    SetWindowPos(hwnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    ShowCursor(FALSE);
    fullscreen = true;
}

LRESULT HostWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const bool repeat = (static_cast<u32>(lparam) & kRepeatBit) != 0;
    switch (message) {
    case WM_DESTROY:
        running = false;
        PostQuitMessage(0);
        return 0;
    case WM_KILLFOCUS:
        release_keys();
        return 0;
    case WM_CLOSE:
        running = false;  // the game ends, then destroys the window
        return 0;
    case WM_ERASEBKGND:
        // After the first frame, claiming the erase as done keeps the black background brush from
        // flashing between frames; before it, the default handling paints the window black.
        if (frame_count > 0) return 1;
        break;
    case WM_KEYDOWN:
        // A break in here leaves only the inner switch, so an auto-repeated F key does not toggle
        // again but goes on to on_key like any other key.
        switch (wparam) {
        case VK_TAB:
            full_vram_view_on = !full_vram_view_on;
            return 0;
        case VK_ESCAPE:
            // In fullscreen Esc only returns to the window; a second press ends the game.
            if (fullscreen) {
                toggle_fullscreen();
            } else {
                running = false;
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }
            return 0;
        case VK_F1:
            if (repeat) break;
            hd_enabled = !hd_enabled;
            set_status(hd_enabled ? "Renderer: Direct3D 11 HD" : "Renderer: Classic PS1 Software", kToggleStatusFrames);
            return 0;
        case VK_F2:
            if (repeat) break;
            widescreen = !widescreen;
            set_status(widescreen ? "Aspect: True 16:9 Widescreen" : "Aspect: Classic 4:3", kToggleStatusFrames);
            return 0;
        case VK_F11:
            if (repeat) break;
            toggle_fullscreen();
            return 0;
        case VK_F12:
            if (repeat) break;
            snapshot_requested = true;
            return 0;
        default:
            break;
        }
        on_key(static_cast<u32>(wparam), true);
        return 0;
    case WM_KEYUP:
        on_key(static_cast<u32>(wparam), false);
        return 0;
    case WM_SYSKEYDOWN:
        // With Alt held, Enter arrives as a system key. Repeats are swallowed too, so holding it
        // toggles once; other system keys go on to the default handling, which turns Alt+F4 into
        // WM_CLOSE.
        if (wparam == VK_RETURN && (static_cast<u32>(lparam) & kAltBit)) {
            if (!repeat) toggle_fullscreen();
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The static entry that Windows calls; it finds the HostWindow in the window's user data. The
// cases below serve a window with no object attached, before create stores the pointer and after
// destroy clears it.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) return self->handle_message(message, wparam, lparam);
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace velko3::host
