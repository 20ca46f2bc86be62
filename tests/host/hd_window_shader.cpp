// Linked into the HD window test program in place of the renderer's embedded shader text, so
// that a limited compiler (Wine's) builds the pipeline and the window's HD view really draws.
// The object defines the library's only symbol of hd_shader.cpp, so the linker never takes
// that one. One mark tells the views apart in screenshots: the HD view's flat colours come out
// with red and blue exchanged, where the classic view shows VRAM as it stands.
#include <array>

#include "host/hd_shader.hpp"
#include "tests/host/hd_shader_limited.hpp"

namespace velko3::host {
namespace {

constexpr std::string_view kFlatColour = "float4 result = float4(i.col, 1.0);";
constexpr std::string_view kFlatColourSwapped = "float4 result = float4(i.col.bgr, 1.0);";
constexpr std::size_t kSize = test::kLimitedHdShaderText.size() - kFlatColour.size() + kFlatColourSwapped.size();

constexpr std::array<char, kSize + 1> swap_flat_colour() {
    constexpr std::string_view text = test::kLimitedHdShaderText;
    constexpr std::size_t at = text.find(kFlatColour);
    static_assert(at != std::string_view::npos, "the limited shader's flat colour line moved");
    std::array<char, kSize + 1> out{};
    std::size_t n = 0;
    for (std::size_t k = 0; k < at; ++k) out[n++] = text[k];
    for (const char c : kFlatColourSwapped) out[n++] = c;
    for (std::size_t k = at + kFlatColour.size(); k < text.size(); ++k) out[n++] = text[k];
    return out;
}

constexpr auto kText = swap_flat_colour();

}  // namespace

const std::string_view kHdShaderText{kText.data(), kSize};

}  // namespace velko3::host
