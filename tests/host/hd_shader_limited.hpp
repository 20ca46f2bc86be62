/*
 * Builds one HLSL source text at compile time: the shared declarations, then the vertex and pixel
 * entry points. The vertex shaders either scale positions by dispRect into clip space or take them
 * as they are, and hand the other fields on. The textured pixel shaders read a word from vramTex,
 * turn it into a colour and then choose by the word: one keeps words with bit 15 clear, another
 * those with it set, so a nonzero word shows in just one of the two.
 */
#pragma once
// Entry points of the renderer's interface, after its shared declarations, in the subset of HLSL that a limited compiler
// takes (no user functions, no discard, no ?: and no literal suffixes), for tests on such a
// platform only. Where the real program discards a texel this one writes black; the tests'
// model of the picture does the same.
#include <string_view>

#include "host/hd_shader.hpp"

namespace velko3::host::test {

// The raw string keeps the backslashes and line breaks that the shader's preprocessor needs for
// macros of several lines. SAMPLE_TEXEL must come before SHADE, which reads texel, and both
// declare variables, so each fits only once in a scope. At depth 0 four indices share a word: u =
// 5 reads word 1 shifted right by 4. RGB_OF widens 31 to 248 | 7 = 255.
constexpr char kLimitedEntryPoints[] = R"hlsl(
// Its preprocessor does not expand a macro inside another's arguments, so each macro below is
// written out in full and works on the fixed names i, texel and result.
#define SAMPLE_TEXEL \
    uint u = uint(int(floor(i.uv.x))) & 255; \
    uint v = uint(int(floor(i.uv.y))) & 255; \
    if (i.texWin != 0) { \
        uint mx = i.texWin & 31; uint my = (i.texWin >> 5) & 31; \
        uint ox = (i.texWin >> 10) & 31; uint oy = (i.texWin >> 15) & 31; \
        u = (u & (255 - mx * 8)) | ((ox & mx) * 8); \
        v = (v & (255 - my * 8)) | ((oy & my) * 8); \
    } \
    uint clut = i.clutTpage & 65535; \
    uint page = i.clutTpage >> 16; \
    uint page_x = (page & 15) * 64; \
    uint row = v + ((page >> 4) & 1) * 256; \
    uint depth = (page >> 7) & 3; \
    uint texel = 0; \
    uint index = 0; \
    if (depth >= 2) { texel = vramTex.Load(int3(int((page_x + u) & 1023), int(row & 511), 0)); } \
    else { \
        if (depth == 0) { index = (vramTex.Load(int3(int((page_x + u / 4) & 1023), int(row & 511), 0)) >> ((u & 3) * 4)) & 15; } \
        else { index = (vramTex.Load(int3(int((page_x + u / 2) & 1023), int(row & 511), 0)) >> ((u & 1) * 8)) & 255; } \
        texel = vramTex.Load(int3(int(((clut & 63) * 16 + index) & 1023), int((clut >> 6) & 511), 0)); \
    }

#define PASS_THROUGH \
    o.col = i.col; o.uv = i.uv; o.clutTpage = i.clutTpage; o.flags = i.flags; o.texWin = i.texWin;

#define RGB_OF(word, out) \
    uint3 channels = uint3(word & 31, (word >> 5) & 31, (word >> 10) & 31); \
    out = float3((channels << 3) | (channels >> 2)) / 255.0;

#define SHADE \
    float3 c; \
    RGB_OF(texel, c) \
    if ((i.flags & 2) == 0) { c = saturate(c * i.col * (255.0 / 128.0)); } \
    result = float4(c, 1.0);

PSIn VSMain_HD(VSIn i)
{
    PSIn o;
    o.pos = float4(((i.pos.x - dispRect.x) / max(1.0, dispRect.z)) * 2.0 - 1.0,
                   1.0 - ((i.pos.y - dispRect.y) / max(1.0, dispRect.w)) * 2.0, 0.0, 1.0);
    PASS_THROUGH
    return o;
}

PSIn VSMain_Blit(VSIn i)
{
    PSIn o;
    o.pos = float4(i.pos, 0.0, 1.0);
    PASS_THROUGH
    return o;
}

float4 PSMain_Normal(PSIn i) : SV_Target
{
    float4 result = float4(i.col, 1.0);
    if ((i.flags & 1) != 0)
    {
        SAMPLE_TEXEL
        SHADE
        if (texel == 0) { result = float4(0.0, 0.0, 0.0, 1.0); }
    }
    return result;
}

float4 PSMain_OpaqueNoStp(PSIn i) : SV_Target
{
    float4 result;
    SAMPLE_TEXEL
    SHADE
    if (texel == 0 || (texel & 32768) != 0) { result = float4(0.0, 0.0, 0.0, 1.0); }
    return result;
}

float4 PSMain_SemiStp(PSIn i) : SV_Target
{
    float4 result;
    SAMPLE_TEXEL
    SHADE
    if (texel == 0 || (texel & 32768) == 0) { result = float4(0.0, 0.0, 0.0, 1.0); }
    return result;
}

float4 PSMain_VramBlit(PSIn i) : SV_Target
{
    uint word = vramTex.Load(int3(int(uint(int(floor(i.uv.x))) & 1023), int(uint(int(floor(i.uv.y))) & 511), 0));
    float3 rgb;
    RGB_OF(word, rgb)
    return float4(rgb, 1.0);
}
)hlsl";

// The view below points into this array, so it needs static storage; the window test's shader also
// searches the joined text for the flat colour line.
inline constexpr auto kLimitedHdShaderStorage = join_shader_text(kHdShaderDeclarations, kLimitedEntryPoints);
// The array's last element stays outside the view and is not part of the shader's length.
constexpr std::string_view kLimitedHdShaderText{kLimitedHdShaderStorage.data(), kLimitedHdShaderStorage.size() - 1};

}  // namespace velko3::host::test
