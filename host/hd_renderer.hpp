#pragma once
// The Direct3D 11 HD renderer: redraws the GPU's recorded triangles at the output resolution,
// windowed through a swap chain on the game window or headless into an off-screen target
// that can be captured as a bitmap. Without Direct3D 11 (another platform, or a machine
// without it) every initialisation fails and the callers fall back to the software view.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/types.hpp"

namespace velko3::runtime {
class Gpu;
}

namespace velko3::host {

struct HdRendererState;

// A message the shader compiler hands over as bytes and their number: those bytes, up to a zero
// among them (not every compiler writes a closing zero, and none need count it), without the
// line ends at its end, so that it prints as the compiler's own lines.
std::string_view compiler_message(const void* bytes, std::size_t size);

// What became of a capture asked of a frame: none when the frame presented no picture (no
// renderer, the wait after leaving the HD view), else whether the file was written whole.
enum class Capture : u8 { none, written, failed };

class HdRenderer {
public:
    // Leaving the HD view waits for two display flips before the classic view shows; a game
    // that never moves its display start would leave the last HD picture up for good, so the
    // wait also ends after this many frames (half a second at 60 Hz).
    static constexpr u32 kClassicWaitMaxFrames = 30;

    std::unique_ptr<HdRendererState> state;
    s32 width = 0;
    s32 height = 0;
    // The shader program compiled at initialisation. Tests on a platform whose compiler lacks
    // part of the language give a text of the same interface here before initialising.
    std::string_view shader_text;
    // Why the last capture failed.
    std::string capture_error;

    HdRenderer();
    ~HdRenderer();
    HdRenderer(const HdRenderer&) = delete;
    HdRenderer& operator=(const HdRenderer&) = delete;

    bool init_windowed(void* window, s32 output_width, s32 output_height);
    bool init_headless(s32 output_width, s32 output_height);
    void shutdown();
    void resize(s32 output_width, s32 output_height);

    // Composes and presents one frame; a non-empty capture path receives a BMP of it.
    Capture render_frame(runtime::Gpu& gpu, bool hd, bool widescreen, bool full_vram,
                         const std::filesystem::path* capture = nullptr);
    // The current picture as a BMP file, which it replaces in one step: a failure (a full disk)
    // leaves the file as it was and no part of the picture. False with the reason in
    // capture_error.
    bool capture_bmp(const std::filesystem::path& path);

    bool is_ready() const;
    bool is_warp() const;
    u32 prim_count() const;
    u32 batch_count() const;
    std::string adapter_name() const;
};

}  // namespace velko3::host
