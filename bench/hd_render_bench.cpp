// HD renderer speed, headless: time of a captured frame for 1,000 and 10,000 triangles, per
// triangle against an empty frame, and the software rasteriser drawing the same scene. Run it
// by hand on Windows (or under Wine, where Direct3D runs in software: compare the ratios).
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "host/hd_renderer.hpp"
#include "runtime/gpu.hpp"
#include "tests/host/hd_shader_limited.hpp"

using namespace velko3;
using Clock = std::chrono::steady_clock;

namespace {

u32 xy(u32 x, u32 y) { return y << 16 | x; }

// quads Gouraud quads of 24 x 24 pixels spread over a 320 x 240 display.
void draw_scene(runtime::Gpu& gpu, int quads) {
    gpu.write_gp1(0x08000001);
    gpu.write_gp1(0x05000000);
    gpu.write_gp0(0xE3000000);
    gpu.write_gp0(0xE4000000 | (239u << 10) | 319u);
    for (int i = 0; i < quads; ++i) {
        const u32 x = static_cast<u32>(i * 37) % 296, y = static_cast<u32>(i * 23) % 216;
        const u32 colour = static_cast<u32>(i) * 2654435761u & 0x7F7F7F;
        gpu.write_gp0(0x38000000 | colour);
        gpu.write_gp0(xy(x, y));
        gpu.write_gp0(colour + 0x101010);
        gpu.write_gp0(xy(x + 24, y));
        gpu.write_gp0(colour + 0x202020);
        gpu.write_gp0(xy(x, y + 24));
        gpu.write_gp0(colour + 0x303030);
        gpu.write_gp0(xy(x + 24, y + 24));
    }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
    host::HdRenderer renderer;
    if (!renderer.init_headless(1280, 960)) {
        renderer.shader_text = host::test::kLimitedHdShaderText;  // a compiler without the whole language
        if (!renderer.init_headless(1280, 960)) {
            std::printf("no Direct3D 11 device\n");
            return 1;
        }
    }
    std::printf("adapter: %s\n", renderer.adapter_name().c_str());
    const auto capture = std::filesystem::temp_directory_path() / "velko3_hd_bench.bmp";
    constexpr int kFrames = 20;
    double empty_frame = 0;
    for (int triangles : {0, 1000, 10000}) {
        runtime::Gpu gpu;
        draw_scene(gpu, triangles / 2);
        renderer.render_frame(gpu, true, false, false, &capture);  // warm-up: buffers grow once
        auto start = Clock::now();
        for (int f = 0; f < kFrames; ++f) renderer.render_frame(gpu, true, false, false, &capture);
        const double frame = seconds_since(start) / kFrames;
        if (triangles == 0) {
            empty_frame = frame;
            std::printf("empty captured frame: %.3f ms\n", frame * 1e3);
            continue;
        }
        start = Clock::now();
        for (int f = 0; f < kFrames; ++f) {
            runtime::Gpu software;
            draw_scene(software, triangles / 2);
        }
        const double raster = seconds_since(start) / kFrames;
        std::printf("%5d triangles: %.3f ms per captured frame, %.2f us per triangle over the empty frame; "
                    "software rasteriser %.3f ms (%.2f us per triangle)\n",
                    triangles, frame * 1e3, (frame - empty_frame) / triangles * 1e6, raster * 1e3,
                    raster / triangles * 1e6);
    }
    std::filesystem::remove(capture);
    return 0;
}
