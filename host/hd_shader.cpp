/*
 * Builds the HLSL program text by joining the shared declarations to the entry points below. The
 * vertex stages either map VRAM pixel positions through dispRect to clip space, with y flipped, or
 * pass on positions already in clip space. For textured pixels, sample_psx_texel wraps uv to a 256
 * by 256 page, applies the texture window, then reads a direct word or goes through a CLUT. Word
 * zero is discarded there, and PSMain_OpaqueNoStp and PSMain_SemiStp split the other texels by bit
 * 15, so each texel passes exactly one of the two.
 */
#include "host/hd_shader.hpp"

namespace velko3::host {

namespace {

// VRAM holds raw 16-bit words; every texel is fetched with Load so no filtering blurs a
// CLUT index, and texture pages, windows and CLUTs are decoded as the GPU itself does.
constexpr char kEntryPoints[] = R"hlsl(
PSIn pass_through(VSIn i, float4 position)
{
    PSIn o;
    o.pos = position;
    o.col = i.col;
    o.uv = i.uv;
    o.clutTpage = i.clutTpage;
    o.flags = i.flags;
    o.texWin = i.texWin;
    return o;
}

PSIn VSMain_HD(VSIn i)
{
    float x = ((i.pos.x - dispRect.x) / max(1.0, dispRect.z)) * 2.0 - 1.0;
    float y = 1.0 - ((i.pos.y - dispRect.y) / max(1.0, dispRect.w)) * 2.0;
    return pass_through(i, float4(x, y, 0.0, 1.0));
}

PSIn VSMain_Blit(VSIn i)
{
    return pass_through(i, float4(i.pos, 0.0, 1.0));
}

uint vram_word(uint x, uint y)
{
    return vramTex.Load(int3(int(x & 1023u), int(y & 511u), 0));
}

float3 rgb555_to_float3(uint c)
{
    uint3 v = uint3(c & 31u, (c >> 5) & 31u, (c >> 10) & 31u);
    return float3((v << 3) | (v >> 2)) / 255.0;
}

uint sample_psx_texel(PSIn i)
{
    uint u = uint(int(floor(i.uv.x))) & 255u;
    uint v = uint(int(floor(i.uv.y))) & 255u;
    if (i.texWin != 0u)
    {
        uint mask_x = i.texWin & 31u;
        uint mask_y = (i.texWin >> 5) & 31u;
        uint offset_x = (i.texWin >> 10) & 31u;
        uint offset_y = (i.texWin >> 15) & 31u;
        u = (u & ~(mask_x * 8u)) | ((offset_x & mask_x) * 8u);
        v = (v & ~(mask_y * 8u)) | ((offset_y & mask_y) * 8u);
    }
    uint clut = i.clutTpage & 0xFFFFu;
    uint page = i.clutTpage >> 16;
    uint page_x = (page & 15u) * 64u;
    uint row = v + ((page >> 4) & 1u) * 256u;
    uint depth = (page >> 7) & 3u;
    if (depth >= 2u)
        return vram_word(page_x + u, row);
    uint index;
    if (depth == 0u)
        index = (vram_word(page_x + u / 4u, row) >> ((u & 3u) * 4u)) & 15u;
    else
        index = (vram_word(page_x + u / 2u, row) >> ((u & 1u) * 8u)) & 255u;
    return vram_word((clut & 63u) * 16u + index, (clut >> 6) & 511u);
}

float4 shade_texel(PSIn i, uint texel)
{
    float3 c = rgb555_to_float3(texel);
    if ((i.flags & 2u) == 0u)
        c = saturate(c * i.col * (255.0 / 128.0));
    return float4(c, 1.0);
}

float4 PSMain_Normal(PSIn i) : SV_Target
{
    if ((i.flags & 1u) == 0u)
        return float4(i.col, 1.0);
    uint texel = sample_psx_texel(i);
    if (texel == 0u)
        discard;
    return shade_texel(i, texel);
}

float4 PSMain_OpaqueNoStp(PSIn i) : SV_Target
{
    uint texel = sample_psx_texel(i);
    if (texel == 0u || (texel & 0x8000u) != 0u)
        discard;
    return shade_texel(i, texel);
}

float4 PSMain_SemiStp(PSIn i) : SV_Target
{
    uint texel = sample_psx_texel(i);
    if (texel == 0u || (texel & 0x8000u) == 0u)
        discard;
    return shade_texel(i, texel);
}

float4 PSMain_VramBlit(PSIn i) : SV_Target
{
    uint word = vram_word(uint(int(floor(i.uv.x))), uint(int(floor(i.uv.y))));
    return float4(rgb555_to_float3(word), 1.0);
}
)hlsl";

// The declarations must come first, because the entry points use dispRect, vramTex, VSIn and PSIn.
// Joining overwrites the first text's closing NUL, which would otherwise sit in the middle of the
// program.
constexpr auto kText = join_shader_text(kHdShaderDeclarations, kEntryPoints);

}  // namespace

// The length leaves out the closing NUL, though the byte still follows the text in kText. The view
// owns nothing and stays valid because kText lasts for the whole run.
const std::string_view kHdShaderText{kText.data(), kText.size() - 1};

}  // namespace velko3::host
