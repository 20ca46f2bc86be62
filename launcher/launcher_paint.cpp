// The launcher page: device resources, drawing, click regions and what each click does.
#include <algorithm>
#include <array>

#include "launcher/launcher_app.hpp"
#include "common/disc_files.hpp"
#include "common/path_text.hpp"

namespace velko3::launcher {
namespace {

// The EndDraw result that tells paint() to drop the render target and brush, so that a later paint
// builds them anew.
constexpr HRESULT kRecreateTarget = static_cast<HRESULT>(0x8899000C);

// Channels run from 0 to 255 and are scaled to Direct2D's 0 to 1, so 245 becomes about 0.96; the
// alpha is already on the 0 to 1 scale.
D2D1_COLOR_F rgb(int r, int g, int b, float a = 1.0f) {
    return D2D1::ColorF(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
                        a);
}

D2D1_RECT_F rect_of(float left, float top, float right, float bottom) { return D2D1::RectF(left, top, right, bottom); }

D2D1_RECT_F rect_of(const ClickRegion& region) { return rect_of(region.left, region.top, region.right, region.bottom); }

// The none state leaves the switch and shares the grey below with values outside the enum, so
// every path returns a colour.
D2D1_COLOR_F status_colour(RomState state) {
    switch (state) {
    case RomState::checking: return rgb(245, 184, 46);
    case RomState::accepted: return rgb(78, 224, 146);
    case RomState::rejected: return rgb(255, 107, 107);
    case RomState::none: break;
    }
    return rgb(158, 154, 184);
}

struct SettingButton {
    int id;
    const wchar_t* label;
};

// One line of the settings card with two groups of two buttons. top places the labels alone: the
// buttons get their rectangles from click_region() by id, so moving a row means moving its click
// regions as well.
struct SettingsRow {
    float top;
    const wchar_t* left_label;
    SettingButton left_a, left_b;
    const wchar_t* right_label;
    SettingButton right_a, right_b;
};

constexpr std::array<SettingsRow, 2> kSettingsRows = {{
    {232, L"Renderer", {kRegionRendererHd, L"Direct3D 11 HD"}, {kRegionRendererClassic, L"Classic PS1"},
     L"Aspect Ratio", {kRegionAspectWide, L"16:9 Widescreen"}, {kRegionAspectClassic, L"4:3 Classic"}},
    {276, L"Window Mode", {kRegionWindowed, L"Windowed"}, {kRegionFullscreen, L"Fullscreen"},
     L"Game Folders", {kRegionOpenSaves, L"Open Saves"}, {kRegionOpenLogs, L"Open Logs"}},
}};

struct ControlsRow {
    const wchar_t* action;
    const wchar_t* keyboard;
    const wchar_t* controller;
};

// The array size is part of the type, and draw_overlay() places the rows by index, so a new row
// needs the count here raised and room in the panel.
constexpr std::array<ControlsRow, 10> kControlsRows = {{
    {L"Move", L"WASD / Arrow Keys", L"Left Stick / D-Pad"},
    {L"Jump / Confirm", L"Space or Z", L"A (Cross)"},
    {L"Charge", L"X or F", L"X (Square)"},
    {L"Flame", L"C or G", L"B (Circle)"},
    {L"Look / Hover", L"V or R", L"Y (Triangle)"},
    {L"Camera Left / Right", L"Q / E   (or 1 / 3)", L"LT / RT  (or LB / RB)"},
    {L"Start / Atlas", L"Enter / Backspace", L"Start / Back"},
    {L"HD / Classic Mode", L"F1", L"Live toggle in-game"},
    {L"16:9 / 4:3 Aspect", L"F2", L"Live toggle in-game"},
    {L"Fullscreen / Snap", L"Alt+Enter (F11) / F12", L"Saves HD BMP to logs/"},
}};

}  // namespace

// Releases the format already in the field before making the new one, so it can run again each
// time the render target is rebuilt. On failure the field stays null, which draw_label() takes as
// "draw nothing".
bool VelkoLauncherApp::make_text_format(const wchar_t* family, float size, DWRITE_FONT_WEIGHT weight,
                                        DWRITE_TEXT_ALIGNMENT alignment, IDWriteTextFormat** field) {
    if (*field != nullptr) (*field)->Release();
    *field = nullptr;
    if (FAILED(dwrite_factory->CreateTextFormat(family, nullptr, weight, DWRITE_FONT_STYLE_NORMAL,
                                                DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", field))) {
        *field = nullptr;
        return false;
    }
    (*field)->SetTextAlignment(alignment);
    (*field)->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
    (*field)->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    return true;
}

// An existing render target means the work is done, so paint() can call this every time. A true
// result promises the target but not the brush or the text formats: paint() checks the brush
// itself, and draw_label() skips a null format.
bool VelkoLauncherApp::create_device_resources() {
    if (render_target != nullptr) return true;
    RECT client{};
    GetClientRect(main_window, &client);
    // A minimised window has an empty client area; the lower bound of 1 keeps the target size from
    // being zero.
    const D2D1_SIZE_U size = D2D1::SizeU(static_cast<UINT32>(std::max<LONG>(1, client.right - client.left)),
                                         static_cast<UINT32>(std::max<LONG>(1, client.bottom - client.top)));
    if (FAILED(d2d_factory->CreateHwndRenderTarget(D2D1::RenderTargetProperties(),
                                                   D2D1::HwndRenderTargetProperties(main_window, size),
                                                   &render_target))) {
        render_target = nullptr;
        return false;
    }
    render_target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
    const auto leading = DWRITE_TEXT_ALIGNMENT_LEADING;
    const auto centre = DWRITE_TEXT_ALIGNMENT_CENTER;
    make_text_format(L"Segoe UI", 26.0f, DWRITE_FONT_WEIGHT_BOLD, leading, &title_format);
    make_text_format(L"Segoe UI", 12.0f, DWRITE_FONT_WEIGHT_SEMI_BOLD, leading, &subtitle_format);
    make_text_format(L"Segoe UI", 13.5f, DWRITE_FONT_WEIGHT_SEMI_BOLD, leading, &section_format);
    make_text_format(L"Segoe UI", 13.0f, DWRITE_FONT_WEIGHT_SEMI_BOLD, centre, &button_format);
    make_text_format(L"Segoe UI", 16.0f, DWRITE_FONT_WEIGHT_BOLD, centre, &big_button_format);
    make_text_format(L"Segoe UI", 11.5f, DWRITE_FONT_WEIGHT_BOLD, centre, &badge_format);
    // make_text_format() centres text vertically; log lines are set to the top of their rectangle
    // instead. The check matters because log_format is null after a failure.
    if (make_text_format(L"Consolas", 11.5f, DWRITE_FONT_WEIGHT_REGULAR, leading, &log_format)) {
        log_format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
    }
    if (FAILED(render_target->CreateSolidColorBrush(D2D1::ColorF(1.0f, 1.0f, 1.0f, 1.0f), &brush))) brush = nullptr;
    return true;
}

// The brush was created by this render target and can't be used with another, so the two go
// together. The text formats don't depend on the target and stay until make_text_format() replaces
// them. Both pointers become null, which makes a second call harmless and lets
// create_device_resources() start again.
void VelkoLauncherApp::discard_device_resources() {
    if (brush != nullptr) brush->Release();
    brush = nullptr;
    if (render_target != nullptr) render_target->Release();
    render_target = nullptr;
}

// The regions depend on whether the overlay is open. paint() calls this before drawing, so a
// change of overlay_shown reaches hit_test() by the next paint at the latest.
void VelkoLauncherApp::layout_click_regions() { regions = page_click_regions(overlay_shown); }

int VelkoLauncherApp::hit_test(float x, float y) const { return hit_test_regions(regions, x, y); }

// Runs the action of a click region. Cases that return have finished their work; the display
// switches break out to the shared save and repaint at the end. Browse, Rebuild and Play are
// ignored while a worker is busy, and an id without a case does nothing.
void VelkoLauncherApp::on_click(int id) {
    const bool idle = !busy;
    switch (id) {
    case kRegionBrowse:
        if (idle) browse_for_rom();
        return;
    case kRegionRendererHd:
    case kRegionRendererClassic:
        // Both buttons of a pair share a case and the comparison gives the new value: the HD id
        // stores true, the classic id false. Clicking the button already selected therefore
        // changes nothing, unlike a toggle.
        settings.hd_mode = id == kRegionRendererHd;
        break;
    case kRegionAspectWide:
    case kRegionAspectClassic:
        settings.widescreen = id == kRegionAspectWide;
        break;
    case kRegionWindowed:
    case kRegionFullscreen:
        settings.fullscreen = id == kRegionFullscreen;
        break;
    case kRegionOpenSaves:
        open_folder(project_root / L"saves");
        return;
    case kRegionOpenLogs:
        open_folder(project_root / L"logs");
        return;
    case kRegionControls:
        overlay_shown = !overlay_shown;
        invalidate();
        return;
    case kRegionRebuild:
    case kRegionPlay:
        if (idle) start_build_and_play(id == kRegionRebuild);
        return;
    case kRegionOverlayClose:
        overlay_shown = false;
        invalidate();
        return;
    default:
        return;
    }
    // The three display switches: saved at once, also while a worker runs.
    save_settings();
    invalidate();
}

void VelkoLauncherApp::draw_label(const std::wstring& text, const D2D1_RECT_F& rect, IDWriteTextFormat* format,
                                  D2D1_COLOR_F colour) {
    // A format that could not be created costs its text, not the whole page.
    if (format == nullptr) return;
    // All solid drawing shares this one brush, so each helper sets the colour before it draws and
    // none may rely on the colour left by the last call.
    brush->SetColor(colour);
    render_target->DrawText(text.c_str(), static_cast<UINT32>(text.size()), format, rect, brush,
                            D2D1_DRAW_TEXT_OPTIONS_NONE, DWRITE_MEASURING_MODE_NATURAL);
}

void VelkoLauncherApp::fill_rounded(const D2D1_RECT_F& rect, float radius, D2D1_COLOR_F colour) {
    brush->SetColor(colour);
    render_target->FillRoundedRectangle(D2D1::RoundedRect(rect, radius, radius), brush);
}

void VelkoLauncherApp::outline_rounded(const D2D1_RECT_F& rect, float radius, D2D1_COLOR_F colour, float width) {
    brush->SetColor(colour);
    render_target->DrawRoundedRectangle(D2D1::RoundedRect(rect, radius, radius), brush, width);
}

void VelkoLauncherApp::draw_button(const D2D1_RECT_F& rect, const std::wstring& label, bool selected, bool hovered) {
    // Selection wins over hover: a selected button keeps its violet fill under the mouse.
    fill_rounded(rect, 7, selected ? rgb(109, 74, 255) : hovered ? rgb(43, 40, 72) : rgb(30, 28, 54));
    outline_rounded(rect, 7, selected ? rgb(157, 132, 255) : rgb(54, 50, 88), 1);
    draw_label(label, rect, button_format, selected ? rgb(255, 255, 255) : rgb(184, 181, 209));
}

// A linear gradient over the rectangle (rounded when radius > 0); made and released here.
void VelkoLauncherApp::fill_gradient(const D2D1_RECT_F& rect, D2D1_POINT_2F from, D2D1_POINT_2F to,
                                     const D2D1_GRADIENT_STOP* stops, UINT32 count, float radius) {
    ID2D1GradientStopCollection* collection = nullptr;
    // Without the stops there is no gradient, so the area keeps what was drawn before and the rest
    // of the page goes on.
    if (FAILED(render_target->CreateGradientStopCollection(stops, count, D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                                           &collection))) {
        return;
    }
    ID2D1LinearGradientBrush* gradient = nullptr;
    if (SUCCEEDED(render_target->CreateLinearGradientBrush(D2D1::LinearGradientBrushProperties(from, to), collection,
                                                           &gradient))) {
        // The end points from and to are page coordinates and not relative to rect; the shape
        // merely cuts out the part of the gradient that is visible.
        if (radius > 0) {
            render_target->FillRoundedRectangle(D2D1::RoundedRect(rect, radius, radius), gradient);
        } else {
            render_target->FillRectangle(rect, gradient);
        }
        gradient->Release();
    }
    // Released on both paths, after the brush if there was one; the stop collection exists even
    // when creating the brush failed.
    collection->Release();
}

void VelkoLauncherApp::draw_header() {
    const D2D1_GRADIENT_STOP background[] = {{0.0f, rgb(14, 16, 36)}, {1.0f, rgb(24, 19, 50)}};
    // This opaque fill covers the whole 880 by 600 page and stands in for a Clear, so the header
    // has to be drawn before everything else.
    fill_gradient(rect_of(0, 0, 880, 600), D2D1::Point2F(0, 0), D2D1::Point2F(0, 600), background, 2, 0);
    const D2D1_GRADIENT_STOP band[] = {{0.0f, rgb(40, 27, 90)}, {0.65f, rgb(28, 23, 64)}, {1.0f, rgb(19, 17, 43)}};
    fill_gradient(rect_of(0, 0, 880, 94), D2D1::Point2F(0, 0), D2D1::Point2F(880, 94), band, 3, 0);
    brush->SetColor(rgb(245, 184, 46, 0.7f));
    render_target->FillRectangle(rect_of(0, 92, 880, 94), brush);

    // A diamond around the point (56, 46), 40 wide and 52 high, built and released in each paint.
    // The sink must be closed before the geometry can be filled or outlined.
    ID2D1PathGeometry* emblem = nullptr;
    if (SUCCEEDED(d2d_factory->CreatePathGeometry(&emblem))) {
        ID2D1GeometrySink* sink = nullptr;
        if (SUCCEEDED(emblem->Open(&sink))) {
            sink->BeginFigure(D2D1::Point2F(56, 20), D2D1_FIGURE_BEGIN_FILLED);
            sink->AddLine(D2D1::Point2F(76, 46));
            sink->AddLine(D2D1::Point2F(56, 72));
            sink->AddLine(D2D1::Point2F(36, 46));
            sink->EndFigure(D2D1_FIGURE_END_CLOSED);
            sink->Close();
            sink->Release();
        }
        brush->SetColor(rgb(144, 94, 255));
        render_target->FillGeometry(emblem, brush);
        brush->SetColor(rgb(248, 201, 76));
        render_target->DrawGeometry(emblem, brush, 2);
        emblem->Release();
    }
    draw_label(L"VELKO: LANTERNFALL", rect_of(96, 16, 640, 52), title_format, rgb(255, 255, 255));
    draw_label(L"PS1 STATIC RECOMPILER  \u2022  NATIVE DIRECT3D 11 HD  \u2022  16:9 WIDESCREEN",
               rect_of(96, 52, 660, 78), subtitle_format, rgb(245, 184, 46));

    const D2D1_RECT_F badge = rect_of(704, 30, 844, 60);
    const wchar_t* badge_text = L"SETUP REQUIRED";
    D2D1_COLOR_F badge_colour = rgb(194, 130, 23);
    // A running worker takes precedence over a finished build, so a rebuild shows WORKING... even
    // while the old game is still there.
    if (busy) {
        badge_text = L"WORKING...";
        badge_colour = rgb(109, 74, 255);
    } else if (is_game_built()) {
        badge_text = L"READY TO PLAY";
        badge_colour = rgb(30, 142, 90);
    }
    fill_rounded(badge, 15, badge_colour);
    draw_label(badge_text, badge, badge_format, rgb(255, 255, 255));
}

std::wstring disc_card_caption() {
    return L"PS1 DISC IMAGE  (Drag & drop " + utf8_to_wide(disc_extension_list("", " / ")) + L" anywhere)";
}

// The state and status come in as copies that paint() took under the lock, whereas the path is
// read straight from settings, which belongs to the UI thread.
void VelkoLauncherApp::draw_disc_card(RomState state, const std::string& status) {
    const D2D1_RECT_F card = rect_of(36, 112, 844, 198);
    fill_rounded(card, 10, rgb(24, 23, 48));
    outline_rounded(card, 10, rgb(50, 46, 88), 1);
    draw_label(disc_card_caption(), rect_of(54, 120, 670, 140), subtitle_format, rgb(166, 162, 204));
    const std::wstring rom = settings.rom_path.empty()
                                 ? L"No ROM selected \u2014 click Browse ROM or drop Velko 3 (USA v1.1) here"
                                 : utf8_to_wide(settings.rom_path);
    draw_label(rom, rect_of(54, 142, 674, 166), section_format, rgb(255, 255, 255));
    draw_label(utf8_to_wide(status), rect_of(54, 168, 824, 190), subtitle_format, status_colour(state));

    // The button is drawn in the same rectangle that clicks are tested against, so the picture and
    // the clickable area can't drift apart.
    const D2D1_RECT_F browse = rect_of(click_region(kRegionBrowse));
    fill_rounded(browse, 7, hovered_id == kRegionBrowse ? rgb(62, 56, 112) : rgb(43, 39, 82));
    outline_rounded(browse, 7, rgb(91, 82, 158), 1);
    draw_label(L"Browse ROM...", browse, button_format, rgb(255, 255, 255));
}

void VelkoLauncherApp::draw_settings_card() {
    const D2D1_RECT_F card = rect_of(36, 214, 844, 326);
    fill_rounded(card, 10, rgb(24, 23, 48));
    outline_rounded(card, 10, rgb(50, 46, 88), 1);
    // Each pair of buttons is derived from one bool, so exactly one of the two is highlighted. The
    // folder buttons fall to the default and are never shown as selected.
    const auto selected = [this](int id) {
        switch (id) {
        case kRegionRendererHd: return settings.hd_mode;
        case kRegionRendererClassic: return !settings.hd_mode;
        case kRegionAspectWide: return settings.widescreen;
        case kRegionAspectClassic: return !settings.widescreen;
        case kRegionWindowed: return !settings.fullscreen;
        case kRegionFullscreen: return settings.fullscreen;
        default: return false;
        }
    };
    const auto button = [&](const SettingButton& b) {
        draw_button(rect_of(click_region(b.id)), b.label, selected(b.id), hovered_id == b.id);
    };
    for (const SettingsRow& row : kSettingsRows) {
        draw_label(row.left_label, rect_of(54, row.top, 152, row.top + 32), section_format, rgb(201, 198, 227));
        button(row.left_a);
        button(row.left_b);
        draw_label(row.right_label, rect_of(442, row.top, 550, row.top + 32), section_format, rgb(201, 198, 227));
        button(row.right_a);
        button(row.right_b);
    }
}

// Draws the progress text, the bar and the newest log lines. With no progress text it shows a hint
// that depends on built. The bar is amber while working, full and green when idle with a build,
// and otherwise an empty track.
void VelkoLauncherApp::draw_log_card(bool working, bool built, const std::string& progress, float fraction,
                                     const std::vector<std::string>& lines) {
    const D2D1_RECT_F card = rect_of(36, 342, 844, 504);
    fill_rounded(card, 10, rgb(17, 16, 34));
    outline_rounded(card, 10, rgb(45, 42, 77), 1);
    std::wstring line = utf8_to_wide(progress);
    if (progress.empty()) {
        line = built ? L"Native HD build ready \u2014 click Play Velko 3!"
                     : L"Drop a Velko 3 (v1.1) ROM and click Build & Play to compile automatically.";
    }
    draw_label(line, rect_of(54, 350, 826, 372), subtitle_format, rgb(216, 213, 240));
    fill_rounded(rect_of(54, 376, 826, 386), 5, rgb(35, 32, 64));
    if (working) {
        // The lower bound keeps a visible piece of bar at the start: a fraction of 0 gives 772 *
        // 0.08, about 62 units, and 0.5 gives 386. The upper bound keeps the bar inside its track.
        const float f = std::clamp(fraction, 0.08f, 1.0f);
        fill_rounded(rect_of(54, 376, 54 + 772 * f, 386), 5, rgb(245, 184, 46));
    } else if (built) {
        fill_rounded(rect_of(54, 376, 826, 386), 5, rgb(68, 207, 134));
    }
    // The last six lines are shown, oldest on top: with 80 lines first is 74. The test comes
    // before the subtraction because an unsigned size below 6 would wrap around. Six rows of 17
    // from 396 end at 498, just inside the card's lower edge at 504.
    const std::size_t first = lines.size() > 6 ? lines.size() - 6 : 0;
    for (std::size_t k = 0; first + k < lines.size(); ++k) {
        const float top = 396.0f + 17.0f * static_cast<float>(k);
        draw_label(utf8_to_wide(lines[first + k]), rect_of(54, top, 828, top + 17), log_format, rgb(154, 151, 184));
    }
}

void VelkoLauncherApp::draw_bottom_bar(bool working) {
    draw_button(rect_of(click_region(kRegionControls)), L"Controls", false, hovered_id == kRegionControls);
    // Rebuild and Play show no hover while a worker runs, matching on_click(), which ignores them
    // then. Controls still works and keeps its highlight.
    draw_button(rect_of(click_region(kRegionRebuild)), L"Rebuild", false, !working && hovered_id == kRegionRebuild);
    D2D1_GRADIENT_STOP stops[] = {{0.0f, rgb(116, 78, 255)}, {1.0f, rgb(232, 168, 36)}};
    if (working) {
        stops[0].color = rgb(71, 66, 104);
        stops[1].color = rgb(55, 51, 82);
    } else if (hovered_id == kRegionPlay) {
        stops[0].color = rgb(141, 107, 255);
        stops[1].color = rgb(255, 202, 72);
    }
    const D2D1_RECT_F play = rect_of(click_region(kRegionPlay));
    // These end points are fixed page coordinates, so they have to be changed along with the Play
    // region if it moves.
    fill_gradient(play, D2D1::Point2F(564, 520), D2D1::Point2F(844, 568), stops, 2, 10);
    const wchar_t* label = working ? L"WORKING..." : is_game_built() ? L"PLAY VELKO 3" : L"BUILD & PLAY";
    draw_label(label, play, big_button_format, rgb(255, 255, 255));
}

// Drawn over the finished page: the dark fill is 82 percent opaque, so the page stays faintly
// visible around the panel.
void VelkoLauncherApp::draw_overlay() {
    brush->SetColor(rgb(5, 6, 16, 0.82f));
    render_target->FillRectangle(rect_of(0, 0, 880, 600), brush);
    const D2D1_RECT_F panel = rect_of(90, 96, 790, 504);
    fill_rounded(panel, 12, rgb(24, 23, 48));
    outline_rounded(panel, 12, rgb(245, 184, 46, 0.85f), 1.5f);
    draw_label(L"CONTROLS & SHORTCUTS", rect_of(116, 110, 620, 144), title_format, rgb(255, 255, 255));
    draw_button(rect_of(click_region(kRegionOverlayClose)), L"Close", true, hovered_id == kRegionOverlayClose);
    draw_label(L"ACTION", rect_of(118, 162, 320, 186), subtitle_format, rgb(245, 184, 46));
    draw_label(L"KEYBOARD", rect_of(328, 162, 540, 186), subtitle_format, rgb(245, 184, 46));
    draw_label(L"CONTROLLER", rect_of(548, 162, 768, 186), subtitle_format, rgb(245, 184, 46));
    for (std::size_t k = 0; k < kControlsRows.size(); ++k) {
        // Rows are 26 high and 29 apart. The tenth starts at 192 + 9 * 29 = 453 and ends at 479;
        // an eleventh would end at 508, below the panel's edge at 504.
        const float y = 192.0f + 29.0f * static_cast<float>(k);
        fill_rounded(rect_of(112, y, 768, y + 26), 4, rgb(35, 33, 66, 0.7f));
        draw_label(kControlsRows[k].action, rect_of(118, y, 320, y + 26), section_format, rgb(255, 255, 255));
        draw_label(kControlsRows[k].keyboard, rect_of(328, y, 540, y + 26), subtitle_format, rgb(207, 203, 240));
        draw_label(kControlsRows[k].controller, rect_of(548, y, 764, y + 26), subtitle_format, rgb(159, 160, 200));
    }
}

// Draws one whole frame, back to front: the header with the page background, the cards, the bottom
// bar and, if open, the overlay on top of them all.
void VelkoLauncherApp::paint() {
    // The draw helpers use the brush without a check, so a frame without one is skipped here.
    if (!create_device_resources() || brush == nullptr) return;
    layout_click_regions();
    render_target->BeginDraw();
    draw_header();

    RomState state;
    std::string status;
    std::string progress;
    float fraction;
    std::vector<std::string> lines;
    {
        // Workers change these fields, so they are copied together under the lock and drawn from
        // the copies. The lock is released before the drawing, so a worker adding a log line
        // doesn't wait for it.
        std::lock_guard<std::mutex> lock(state_mutex);
        state = rom_state;
        status = status_text;
        progress = progress_text;
        fraction = progress_fraction;
        lines = log_lines;
    }
    // Read once, so that the log card and the bottom bar agree even if the worker finishes in the
    // middle of the frame.
    const bool working = busy;
    const bool built = is_game_built();
    draw_disc_card(state, status);
    draw_settings_card();
    draw_log_card(working, built, progress, fraction, lines);
    draw_bottom_bar(working);
    if (overlay_shown) draw_overlay();

    // Direct2D reports errors of the drawing calls here. After a lost target the resources are
    // dropped, and the next paint() creates new ones.
    if (render_target->EndDraw() == kRecreateTarget) discard_device_resources();
}

}  // namespace velko3::launcher
