#pragma once
// The launcher's window mode: one fixed-size window drawn with Direct2D and DirectWrite, the
// disc-image choice, the settings, and at most one worker thread (verify, or build and play).
#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/disc_files.hpp"
#include "host/recomp_config.hpp"
#include "launcher/click_regions.hpp"

namespace velko3::launcher {

enum class RomState : int { none = 0, checking = 1, accepted = 2, rejected = 3 };

// Messages the workers post to the window.
inline constexpr UINT kMsgLogLine = WM_APP + 1;
inline constexpr UINT kMsgStateChanged = WM_APP + 2;
inline constexpr UINT_PTR kRepaintTimer = 1;
inline constexpr std::size_t kMaxLogLines = 80;

// The caption of the disc-image card.
std::wstring disc_card_caption();

class VelkoLauncherApp {
public:
    VelkoLauncherApp() = default;
    ~VelkoLauncherApp();
    VelkoLauncherApp(const VelkoLauncherApp&) = delete;
    VelkoLauncherApp& operator=(const VelkoLauncherApp&) = delete;

    bool initialize(HINSTANCE instance, const std::string& rom);
    static LRESULT CALLBACK static_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    std::filesystem::path find_game_exe() const;
    std::filesystem::path find_recompiler_exe() const;
    bool is_game_built() const;

    // Drawing and clicks.
    bool create_device_resources();
    void discard_device_resources();
    void layout_click_regions();
    int hit_test(float x, float y) const;
    void on_click(int id);
    void paint();

    // Disc image, log, progress and workers.
    void append_log(const std::string& line);
    void set_progress(const std::string& text, float fraction);
    void select_rom(const std::string& path);
    void browse_for_rom();
    void open_folder(const std::filesystem::path& path);
    void start_verify_async(const std::string& rom);
    void start_build_and_play(bool rebuild);

    HINSTANCE instance = nullptr;
    HWND main_window = nullptr;
    std::filesystem::path project_root;
    std::filesystem::path config_path;
    host::RecompConfig settings;
    ID2D1Factory* d2d_factory = nullptr;
    IDWriteFactory* dwrite_factory = nullptr;
    ID2D1HwndRenderTarget* render_target = nullptr;
    ID2D1SolidColorBrush* brush = nullptr;
    IDWriteTextFormat* title_format = nullptr;
    IDWriteTextFormat* subtitle_format = nullptr;
    IDWriteTextFormat* section_format = nullptr;
    IDWriteTextFormat* button_format = nullptr;
    IDWriteTextFormat* big_button_format = nullptr;
    IDWriteTextFormat* badge_format = nullptr;
    IDWriteTextFormat* log_format = nullptr;
    std::vector<ClickRegion> regions;
    int hovered_id = 0;
    bool overlay_shown = false;
    std::mutex state_mutex;
    RomState rom_state = RomState::none;
    std::string status_text = "Drop your Velko 3 (USA v1.1) " + disc_extension_list("", "/") + " file here";
    std::string progress_text;
    float progress_fraction = 0.0f;
    std::vector<std::string> log_lines;
    std::atomic<bool> busy{false};
    std::thread worker;
    // The settings the build worker reloaded after the game ended, guarded by state_mutex; the
    // UI thread takes them over, so the worker never writes `settings` while paint reads it.
    std::optional<host::RecompConfig> reloaded_settings;
    // `settings` as the launcher last read or saved them (UI thread): a click's save writes only
    // what the player changed since, so what a game wrote into config.ini meanwhile stays; the
    // start of a build writes all the launcher shows.
    host::RecompConfig saved_settings;

private:
    void verify_worker(std::string rom, std::filesystem::path recompiler);
    void build_worker(std::string rom, bool rebuild);
    void report_failure(const std::string& message);
    void set_rom_state(RomState state, const std::string& status);
    void adopt_reloaded_settings();
    void save_settings();
    void save_shown_settings();
    void set_hover_cursor() const;
    void invalidate() const;
    void post(UINT message) const;

    bool make_text_format(const wchar_t* family, float size, DWRITE_FONT_WEIGHT weight,
                          DWRITE_TEXT_ALIGNMENT alignment, IDWriteTextFormat** field);
    void draw_button(const D2D1_RECT_F& rect, const std::wstring& label, bool selected, bool hovered);
    void draw_label(const std::wstring& text, const D2D1_RECT_F& rect, IDWriteTextFormat* format, D2D1_COLOR_F colour);
    void fill_rounded(const D2D1_RECT_F& rect, float radius, D2D1_COLOR_F colour);
    void outline_rounded(const D2D1_RECT_F& rect, float radius, D2D1_COLOR_F colour, float width);
    void fill_gradient(const D2D1_RECT_F& rect, D2D1_POINT_2F from, D2D1_POINT_2F to,
                       const D2D1_GRADIENT_STOP* stops, UINT32 count, float radius);
    void draw_header();
    void draw_disc_card(RomState state, const std::string& status);
    void draw_settings_card();
    void draw_log_card(bool working, bool built, const std::string& progress, float fraction,
                       const std::vector<std::string>& lines);
    void draw_bottom_bar(bool working);
    void draw_overlay();
};

}  // namespace velko3::launcher
