#pragma once
// The HD renderer's shader program, compiled from this text at start-up.
#include <array>
#include <cstddef>
#include <string_view>

namespace velko3::host {

// What every program for the renderer declares: the constant buffer, the VRAM texture and the
// vertex layout the input layout and the vertex records are built for.
constexpr char kHdShaderDeclarations[] = R"hlsl(
cbuffer FrameCB : register(b0)
{
    float4 dispRect; // display origin in VRAM pixels (x, y), display size (z, w)
};

Texture2D<uint> vramTex : register(t0);

struct VSIn
{
    float2 pos : POSITION;
    float3 col : COLOR;
    float2 uv : TEXCOORD0;
    uint clutTpage : TEXCOORD1;
    uint flags : TEXCOORD2;
    uint texWin : TEXCOORD3;
};

struct PSIn
{
    float4 pos : SV_POSITION;
    float3 col : COLOR;
    float2 uv : TEXCOORD0;
    nointerpolation uint clutTpage : TEXCOORD1;
    nointerpolation uint flags : TEXCOORD2;
    nointerpolation uint texWin : TEXCOORD3;
};
)hlsl";

// Standard HLSL for the vs_4_0 / ps_4_0 targets: VSMain_HD, VSMain_Blit, PSMain_Normal,
// PSMain_OpaqueNoStp, PSMain_SemiStp and PSMain_VramBlit.
extern const std::string_view kHdShaderText;
constexpr const char* kHdShaderSourceName = "psx_hd.hlsl";

// The two texts one after the other, NUL-terminated, built at compile time.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> join_shader_text(const char (&first)[A], const char (&second)[B]) {
    std::array<char, A + B - 1> text{};
    for (std::size_t k = 0; k + 1 < A; ++k) text[k] = first[k];
    for (std::size_t k = 0; k < B; ++k) text[A - 1 + k] = second[k];
    return text;
}

}  // namespace velko3::host
