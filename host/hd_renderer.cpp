/*
 * Shows the game's picture through Direct3D 11, either by drawing the recorded triangles at output
 * size or by stretching VRAM over the viewport. An init call creates the device, then the targets,
 * then the pipeline, and only a finished pipeline sets the ready flag that drawing, resizing and
 * capturing test first. The HD view builds on an offscreen target that survives between frames and
 * is copied to the back buffer, while the classic view draws straight into the back buffer. Both
 * share the vertex list, vertex buffer and VRAM texture, and remembered counters decide whether a
 * call has to draw.
 */
#include "host/hd_renderer.hpp"

#include <vector>

#include "host/hd_frame.hpp"
#include "host/hd_shader.hpp"

#ifdef _WIN32
#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "host/bitmap_file.hpp"
#include "runtime/gpu.hpp"
#endif

namespace velko3::host {

namespace {
constexpr const char* kUnreadablePicture = "the renderer's picture could not be read";
}  // namespace

// Cuts the text at its first zero byte, or keeps all of it when there is none, then strips
// trailing line ends: "error\r\n" plus a zero becomes "error". The result points into the caller's
// bytes, so the blob must outlive it.
std::string_view compiler_message(const void* bytes, std::size_t size) {
    std::string_view text(static_cast<const char*>(bytes), size);
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

#ifdef _WIN32

using Microsoft::WRL::ComPtr;

namespace {

// At 40 bytes a vertex this is a buffer of 2,621,440 bytes, enough for 21,845 triangles before it
// has to grow.
constexpr u32 kMinVertexCapacity = 65536;
constexpr UINT kCompileFlags = 0x8000;  // optimisation level 3
constexpr u32 kClearThreshold = 32;     // a frame of this many triangles starts from black

// Direct3D, DXGI and the shader compiler are loaded at run time from the system folder, so a
// machine without them still runs with the software view instead of failing to start.
struct D3dLibrary {
    using CreateFactory = HRESULT(WINAPI*)(REFIID, void**);
    using CompileFn = HRESULT(WINAPI*)(const void*, SIZE_T, const char*, const D3D_SHADER_MACRO*, ID3DInclude*,
                                       const char*, const char*, UINT, UINT, ID3DBlob**, ID3DBlob**);
    // Each pointer stays null when its DLL or its export is missing, so test it before calling
    // through it.
    PFN_D3D11_CREATE_DEVICE create_device = nullptr;
    PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN create_device_and_swap_chain = nullptr;
    CreateFactory create_factory = nullptr;
    CompileFn compile = nullptr;

    // The modules are not freed again, which keeps the function pointers valid for the life of the
    // process.
    static HMODULE load(const wchar_t* name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

    template <typename Function>
    static void find(HMODULE module, const char* name, Function& function) {
        // A null module leaves the pointer at its null default, so a failed load needs no check of
        // its own.
        if (module) function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    D3dLibrary() {
        const HMODULE d3d = load(L"d3d11.dll");
        find(d3d, "D3D11CreateDevice", create_device);
        find(d3d, "D3D11CreateDeviceAndSwapChain", create_device_and_swap_chain);
        find(load(L"dxgi.dll"), "CreateDXGIFactory1", create_factory);
        find(load(L"d3dcompiler_47.dll"), "D3DCompile", compile);
    }
};

// The DLLs are loaded on the first call and the same table is returned from then on.
const D3dLibrary& d3d_library() {
    static const D3dLibrary library;
    return library;
}

// max_bytes must not exceed the 256 bytes of the local buffer. The length of -1 makes the first
// conversion include the terminator.
std::string utf8_from_wide(const wchar_t* text, int max_bytes) {
    char buffer[256] = {};
    const int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, max_bytes, nullptr, nullptr);
    // The second attempt passes an explicit length, so no terminator is written; one byte is held
    // back and the zero is set by hand. wcsnlen bounds the read at 128 units, the size of a DXGI
    // description.
    if (written <= 0) {
        // Longer than the buffer: keep what fits.
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(wcsnlen(text, 128)), buffer, max_bytes - 1, nullptr,
                            nullptr);
        buffer[max_bytes - 1] = 0;
    }
    return buffer;
}

// The hardware adapter with the most dedicated video memory; software adapters never.
ComPtr<IDXGIAdapter1> choose_adapter() {
    // An empty result is not an error: the init methods then go on to ask for a driver type
    // without naming an adapter.
    ComPtr<IDXGIAdapter1> best;
    const D3dLibrary& lib = d3d_library();
    if (!lib.create_factory) return best;
    ComPtr<IDXGIFactory1> factory;
    if (FAILED(lib.create_factory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf()))))
        return best;
    SIZE_T best_memory = 0;
    for (UINT index = 0;; ++index) {
        ComPtr<IDXGIAdapter1> adapter;
        // Only the end of the list stops the loop. Another failure leaves adapter null, and the
        // next index is tried.
        if (factory->EnumAdapters1(index, adapter.GetAddressOf()) == DXGI_ERROR_NOT_FOUND) break;
        if (!adapter) continue;
        DXGI_ADAPTER_DESC1 desc{};
        if (FAILED(adapter->GetDesc1(&desc))) continue;
        if (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) continue;
        // The first hardware adapter is taken even when it reports no dedicated memory. After that
        // only a strictly larger amount wins, so of 0, 8 GB and 8 GB the second adapter is chosen.
        if (!best || desc.DedicatedVideoMemory > best_memory) {
            best = adapter;
            best_memory = desc.DedicatedVideoMemory;
        }
    }
    return best;
}

// Goes from the device to its DXGI device and on to the adapter, so the name is that of the
// adapter really in use. Empty on failure, which leaves the caller's generic name standing.
std::string adapter_description(ID3D11Device* device) {
    ComPtr<IDXGIDevice> dxgi_device;
    if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi_device.GetAddressOf()))))
        return {};
    ComPtr<IDXGIAdapter> adapter;
    if (FAILED(dxgi_device->GetAdapter(adapter.GetAddressOf()))) return {};
    DXGI_ADAPTER_DESC desc{};
    if (FAILED(adapter->GetDesc(&desc))) return {};
    return utf8_from_wide(desc.Description, 255);
}

// Tried in this order. The shaders are compiled for the 4_0 profiles, which both levels can run.
const D3D_FEATURE_LEVEL kFeatureLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};

}  // namespace

// Everything kept between frames: the Direct3D objects, the reused vertex and batch lists, and the
// values of the last frame that later ones are compared with.
struct HdRendererState {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    // Null in headless mode; render_frame, resize and capture_bmp tell the two modes apart by this
    // pointer.
    ComPtr<IDXGISwapChain> swap_chain;
    ComPtr<ID3D11RenderTargetView> back_buffer_view;
    // The offscreen picture of the HD view. It keeps its contents between frames, so a frame with
    // few triangles can be drawn over the one before.
    ComPtr<ID3D11Texture2D> target;
    ComPtr<ID3D11RenderTargetView> target_view;
    ComPtr<ID3D11Texture2D> vram_texture;
    ComPtr<ID3D11ShaderResourceView> vram_view;
    ComPtr<ID3D11VertexShader> vs_hd, vs_blit;
    ComPtr<ID3D11PixelShader> ps_normal, ps_opaque_no_stp, ps_semi_stp, ps_vram_blit;
    ComPtr<ID3D11InputLayout> input_layout;
    ComPtr<ID3D11Buffer> frame_cb;
    ComPtr<ID3D11Buffer> vertex_buffer;
    // Counted in vertices, not bytes.
    u32 vertex_capacity = 0;
    ComPtr<ID3D11RasterizerState> rasterizer;
    ComPtr<ID3D11BlendState> blend_opaque;
    ComPtr<ID3D11BlendState> blend_modes[4];
    std::vector<HdVertex> vertices;
    std::vector<HdBatch> batches;
    // All bits set stands for nothing seen yet, so that the first real counter values count as a
    // change.
    u64 last_version = ~u64{0};
    u64 last_draw_count = ~u64{0};
    u64 last_flip_count = ~u64{0};
    bool last_hd = true;
    bool last_widescreen = false;
    bool last_full_vram = false;
    // True once a triangle list has been taken up since the target was created. Until then the
    // version shortcut and the wait on leaving the HD view do not apply.
    bool hd_drawn = false;
    // Asks for the picture to be shown again although no counter has moved, as after a resize.
    bool force_redraw = true;
    u64 classic_wait_mark = 0;
    u32 classic_wait_frames = 0;
    bool classic_wait = false;
    // A copy of what the constant buffer holds; a width of -1 matches no real rectangle.
    float disp_rect[4] = {-1, -1, -1, -1};
    std::string gpu_name;
    bool warp = false;
    u32 last_prims = 0;
    u32 last_batches = 0;
    bool ready = false;

    // Every Direct3D object goes; the adapter name and the change detection stay.
    void release_devices() {
        // Unbinds everything first, so the context no longer holds references to the objects
        // released below.
        if (context) context->ClearState();
        ps_normal.Reset();
        ps_opaque_no_stp.Reset();
        ps_semi_stp.Reset();
        ps_vram_blit.Reset();
        for (auto& blend : blend_modes) blend.Reset();
        vs_hd.Reset();
        vs_blit.Reset();
        blend_opaque.Reset();
        rasterizer.Reset();
        vertex_buffer.Reset();
        // Goes to zero together with the buffer, so that the next pipeline creates a fresh one of
        // the minimum size.
        vertex_capacity = 0;
        frame_cb.Reset();
        input_layout.Reset();
        vram_view.Reset();
        vram_texture.Reset();
        target_view.Reset();
        target.Reset();
        back_buffer_view.Reset();
        swap_chain.Reset();
        context.Reset();
        device.Reset();
        ready = false;
    }

    // A new target starts black, so the record of a finished picture goes with the old one.
    // Otherwise an unchanged version would be taken as proof that the target is up to date.
    void reset_target_flags() {
        target_view.Reset();
        target.Reset();
        hd_drawn = false;
        force_redraw = true;
    }

    void clear_target() {
        const float black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(target_view.Get(), black);
    }

    bool create_window_targets() {
        back_buffer_view.Reset();
        reset_target_flags();
        ComPtr<ID3D11Texture2D> back_buffer;
        if (FAILED(swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(back_buffer.GetAddressOf()))))
            return false;
        if (FAILED(device->CreateRenderTargetView(back_buffer.Get(), nullptr, back_buffer_view.GetAddressOf()))) return false;
        D3D11_TEXTURE2D_DESC desc{};
        // CopyResource needs equal sizes and compatible formats, so the target takes over the back
        // buffer's description and changes only how the texture is used.
        back_buffer->GetDesc(&desc);
        desc.BindFlags = D3D11_BIND_RENDER_TARGET;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.CPUAccessFlags = 0;
        desc.MiscFlags = 0;
        return make_target(desc);
    }

    bool create_headless_targets(s32 width, s32 height) {
        back_buffer_view.Reset();
        reset_target_flags();
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(width);
        desc.Height = static_cast<UINT>(height);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        // The same channel order as the swap chain's, which the pixel conversion in capture_bmp
        // relies on.
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET;
        return make_target(desc);
    }

    bool make_target(const D3D11_TEXTURE2D_DESC& desc) {
        if (FAILED(device->CreateTexture2D(&desc, nullptr, target.GetAddressOf()))) return false;
        if (FAILED(device->CreateRenderTargetView(target.Get(), nullptr, target_view.GetAddressOf()))) return false;
        // A new texture has undefined contents, and it can be shown before any triangle has been
        // drawn into it.
        clear_target();
        return true;
    }

    // Returns null on failure, after printing the compiler's message. A missing compiler takes the
    // same path through E_NOTIMPL, with an empty message.
    ComPtr<ID3DBlob> compile(std::string_view text, const char* entry, const char* profile) {
        ComPtr<ID3DBlob> code;
        ComPtr<ID3DBlob> errors;
        const D3dLibrary& lib = d3d_library();
        const HRESULT hr = lib.compile ? lib.compile(text.data(), text.size(), kHdShaderSourceName, nullptr, nullptr,
                                                     entry, profile, kCompileFlags, 0, code.GetAddressOf(),
                                                     errors.GetAddressOf())
                                       : E_NOTIMPL;
        if (FAILED(hr)) {
            const std::string_view message =
                errors ? compiler_message(errors->GetBufferPointer(), errors->GetBufferSize()) : std::string_view();
            // The precision of %.* is an int, so the length is capped to fit.
            const int length = static_cast<int>(std::min<std::size_t>(message.size(), std::numeric_limits<int>::max()));
            std::fprintf(stderr, "[D3D11 %s Error] %.*s\n", entry, length, message.data());
            code.Reset();
        }
        return code;
    }

    // Compiles all six entry points before creating any device object. Any failure returns false
    // with ready still unset, so a half-built pipeline is never drawn with.
    bool create_pipeline(std::string_view text) {
        ComPtr<ID3DBlob> vs_hd_code = compile(text, "VSMain_HD", "vs_4_0");
        if (!vs_hd_code) return false;
        ComPtr<ID3DBlob> vs_blit_code = compile(text, "VSMain_Blit", "vs_4_0");
        if (!vs_blit_code) return false;
        struct PixelEntry {
            const char* name;
            ComPtr<ID3D11PixelShader>* shader;
        };
        // Pairs each entry point with the address of the member that receives it, so one loop
        // compiles and another creates all four.
        const PixelEntry pixel_entries[] = {{"PSMain_Normal", &ps_normal},
                                            {"PSMain_OpaqueNoStp", &ps_opaque_no_stp},
                                            {"PSMain_SemiStp", &ps_semi_stp},
                                            {"PSMain_VramBlit", &ps_vram_blit}};
        ComPtr<ID3DBlob> pixel_code[4];
        for (int i = 0; i < 4; ++i) {
            pixel_code[i] = compile(text, pixel_entries[i].name, "ps_4_0");
            if (!pixel_code[i]) return false;
        }
        if (FAILED(device->CreateVertexShader(vs_hd_code->GetBufferPointer(), vs_hd_code->GetBufferSize(), nullptr,
                                              vs_hd.GetAddressOf())) ||
            FAILED(device->CreateVertexShader(vs_blit_code->GetBufferPointer(), vs_blit_code->GetBufferSize(), nullptr,
                                              vs_blit.GetAddressOf())))
            return false;
        for (int i = 0; i < 4; ++i) {
            if (FAILED(device->CreatePixelShader(pixel_code[i]->GetBufferPointer(), pixel_code[i]->GetBufferSize(),
                                                 nullptr, pixel_entries[i].shader->GetAddressOf())))
                return false;
        }
        // The offsets follow HdVertex field by field: 8 bytes of position, 12 of colour, 8 of
        // texture coordinates and three 4-byte words, 40 in all. Changing the struct means
        // changing this table as well.
        const D3D11_INPUT_ELEMENT_DESC layout[] = {
            {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"COLOR", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 1, DXGI_FORMAT_R32_UINT, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 2, DXGI_FORMAT_R32_UINT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 3, DXGI_FORMAT_R32_UINT, 0, 36, D3D11_INPUT_PER_VERTEX_DATA, 0},
        };
        // Checked against the HD vertex shader only, yet bind_geometry uses the layout with the
        // blit shader too, so the inputs of both must stay compatible.
        if (FAILED(device->CreateInputLayout(layout, 6, vs_hd_code->GetBufferPointer(), vs_hd_code->GetBufferSize(),
                                             input_layout.GetAddressOf())))
            return false;
        D3D11_BUFFER_DESC cb{};
        // Four floats, as update_disp_rect writes them. Direct3D requires constant buffer sizes to
        // be multiples of 16.
        cb.ByteWidth = 16;
        cb.Usage = D3D11_USAGE_DEFAULT;
        cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        if (FAILED(device->CreateBuffer(&cb, nullptr, frame_cb.GetAddressOf()))) return false;
        // A new buffer holds nothing yet: the next frame must write its rectangle even when it
        // equals the one the previous device was given.
        for (float& value : disp_rect) value = -1;
        D3D11_TEXTURE2D_DESC vram_desc{};
        vram_desc.Width = runtime::Gpu::kVramWidth;
        vram_desc.Height = runtime::Gpu::kVramHeight;
        vram_desc.MipLevels = 1;
        vram_desc.ArraySize = 1;
        // The shaders receive the raw 16-bit words: an integer format is neither normalised nor
        // filtered.
        vram_desc.Format = DXGI_FORMAT_R16_UINT;
        vram_desc.SampleDesc.Count = 1;
        vram_desc.Usage = D3D11_USAGE_DEFAULT;
        vram_desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        if (FAILED(device->CreateTexture2D(&vram_desc, nullptr, vram_texture.GetAddressOf()))) return false;
        if (FAILED(device->CreateShaderResourceView(vram_texture.Get(), nullptr, vram_view.GetAddressOf()))) return false;
        D3D11_RASTERIZER_DESC raster{};
        raster.FillMode = D3D11_FILL_SOLID;
        // Recorded triangles may wind either way, so neither side is culled.
        raster.CullMode = D3D11_CULL_NONE;
        raster.DepthClipEnable = FALSE;
        // Clip rectangles are applied as scissors. With the test on, every drawing path has to set
        // a rectangle first, because the default one is empty and hides everything.
        raster.ScissorEnable = TRUE;
        if (FAILED(device->CreateRasterizerState(&raster, rasterizer.GetAddressOf()))) return false;
        if (!create_blend_states()) return false;
        if (!ensure_vertex_capacity(kMinVertexCapacity)) return false;
        // Set last, since this flag lets render_frame use every object created above.
        ready = true;
        return true;
    }

    bool create_blend_states() {
        D3D11_BLEND_DESC opaque{};
        opaque.RenderTarget[0].BlendEnable = FALSE;
        opaque.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
        if (FAILED(device->CreateBlendState(&opaque, blend_opaque.GetAddressOf()))) return false;
        struct Mode {
            D3D11_BLEND source, destination;
            D3D11_BLEND_OP op;
        };
        // (B + F) / 2, B + F, B - F, B + F / 4 with the blend factors set at draw time.
        const Mode modes[4] = {{D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_OP_ADD},
                               {D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD},
                               {D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT},
                               {D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD}};
        // The index is the blend mode of the texture page word. With background 100 and foreground
        // 200 the modes give 150, 255 (300 clamped), 0 (-100 clamped) and 150.
        for (int m = 0; m < 4; ++m) {
            D3D11_BLEND_DESC desc{};
            D3D11_RENDER_TARGET_BLEND_DESC& rt = desc.RenderTarget[0];
            rt.BlendEnable = TRUE;
            rt.SrcBlend = modes[m].source;
            rt.DestBlend = modes[m].destination;
            rt.BlendOp = modes[m].op;
            // Alpha is not blended: the source value replaces the old one in every mode.
            rt.SrcBlendAlpha = D3D11_BLEND_ONE;
            rt.DestBlendAlpha = D3D11_BLEND_ZERO;
            rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
            rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
            if (FAILED(device->CreateBlendState(&desc, blend_modes[m].GetAddressOf()))) return false;
        }
        return true;
    }

    // Makes room for count vertices by doubling: from 65,536, a request for 200,000 tries 131,072
    // and settles on 262,144. The old contents are not carried over, so call this before
    // upload_vertices.
    bool ensure_vertex_capacity(u32 count) {
        if (vertex_capacity >= count && vertex_buffer) return true;
        u64 capacity = std::max<u64>(kMinVertexCapacity, u64{vertex_capacity} * 2);
        while (capacity < count) capacity *= 2;
        // The size is computed in 64 bits and refused when it does not fit the 32-bit ByteWidth,
        // instead of wrapping to a small buffer.
        if (capacity * sizeof(HdVertex) > std::numeric_limits<UINT>::max()) return false;
        D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = static_cast<UINT>(capacity * sizeof(HdVertex));
        desc.Usage = D3D11_USAGE_DYNAMIC;
        desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        // Created in a local first, so a failure leaves the old buffer and its capacity in step
        // with each other.
        ComPtr<ID3D11Buffer> buffer;
        if (FAILED(device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf()))) return false;
        vertex_buffer = buffer;
        vertex_capacity = static_cast<u32>(capacity);
        return true;
    }

    void upload_vram(const runtime::Gpu& gpu) {
        // Replaces the whole texture. The row pitch is two bytes per pixel, with no padding
        // between rows.
        context->UpdateSubresource(vram_texture.Get(), 0, nullptr, gpu.vram.data(), runtime::Gpu::kVramWidth * 2, 0);
    }

    void update_disp_rect(float x, float y, float w, float h) {
        const float rect[4] = {x, y, w, h};
        // Skips the upload when the buffer already holds these values; disp_rect must therefore
        // change only together with the buffer.
        if (std::memcmp(rect, disp_rect, sizeof rect) == 0) return;
        context->UpdateSubresource(frame_cb.Get(), 0, nullptr, rect, 0, 0);
        std::memcpy(disp_rect, rect, sizeof rect);
    }

    // The source must fit the current capacity, which the caller ensures. Discarding gives memory
    // with undefined contents without waiting for the GPU, so each upload writes the complete list
    // from the start.
    void upload_vertices(const std::vector<HdVertex>& source) {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(context->Map(vertex_buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
        std::memcpy(mapped.pData, source.data(), source.size() * sizeof(HdVertex));
        context->Unmap(vertex_buffer.Get(), 0);
    }

    // Sets what both views have in common. The render target, pixel shader, blend state and
    // scissor remain the caller's job.
    void bind_geometry(const HdViewport& viewport, ID3D11VertexShader* vertex_shader) {
        D3D11_VIEWPORT vp{};
        vp.TopLeftX = static_cast<float>(viewport.left);
        vp.TopLeftY = static_cast<float>(viewport.top);
        vp.Width = static_cast<float>(viewport.width);
        vp.Height = static_cast<float>(viewport.height);
        vp.MinDepth = 0;
        vp.MaxDepth = 1;
        context->RSSetViewports(1, &vp);
        context->RSSetState(rasterizer.Get());
        context->IASetInputLayout(input_layout.Get());
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->VSSetShader(vertex_shader, nullptr, 0);
        ID3D11ShaderResourceView* views[] = {vram_view.Get()};
        context->PSSetShaderResources(0, 1, views);
        const UINT stride = sizeof(HdVertex);
        const UINT offset = 0;
        // Bound anew on each call, because ensure_vertex_capacity may have replaced the buffer.
        ID3D11Buffer* buffers[] = {vertex_buffer.Get()};
        context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    }

    // Key 0 is opaque and keys 1 to 4 are blend modes 0 to 3, which leaves -1 free to mean that
    // nothing is set.
    void set_blend(int key) {
        if (key == 0) {
            context->OMSetBlendState(blend_opaque.Get(), nullptr, 0xFFFFFFFF);
            return;
        }
        const int mode = key - 1;
        const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
        // Only modes 0 and 3 read the blend factor: one half for both sides, or one quarter for
        // the source.
        const float* factor = mode == 0 ? half : mode == 3 ? quarter : nullptr;
        context->OMSetBlendState(blend_modes[mode].Get(), factor, 0xFFFFFFFF);
    }

    // Draws the batches in list order, which blending depends on, and changes a state only when it
    // differs from the last one set. The tracking starts empty on each call because the classic
    // view sets the same states in between.
    void draw_batches(const HdDisplayMapping& mapping) {
        HdScreenRect scissor{-1, -1, -1, -1};
        bool scissor_set = false;
        ID3D11PixelShader* shader = nullptr;
        int blend_key = -1;
        auto use_shader = [&](ID3D11PixelShader* wanted) {
            if (wanted == shader) return;
            context->PSSetShader(wanted, nullptr, 0);
            shader = wanted;
        };
        auto use_blend = [&](int key) {
            if (key == blend_key) return;
            set_blend(key);
            blend_key = key;
        };
        for (const HdBatch& batch : batches) {
            // Batches keep their clip rectangles in VRAM pixels, so the mapping must be the one
            // they were built with.
            const HdScreenRect rect = hd_screen_rect(mapping, batch.clip_x1, batch.clip_y1, batch.clip_x2, batch.clip_y2);
            if (!scissor_set || !(rect == scissor)) {
                const D3D11_RECT r{rect.left, rect.top, rect.right, rect.bottom};
                context->RSSetScissorRects(1, &r);
                scissor = rect;
                scissor_set = true;
            }
            if (rect.empty()) continue;
            if (batch.vram_blit) {
                use_shader(ps_vram_blit.Get());
                use_blend(0);
            } else if (!batch.semi_transparent) {
                use_shader(ps_normal.Get());
                use_blend(0);
            } else if (!batch.textured) {
                use_shader(ps_normal.Get());
                use_blend(batch.blend_mode + 1);
            } else {
                // A blend state holds for a whole draw call, so the unblended and blended parts of
                // a textured batch need one draw each over the same vertices. The second is the
                // shared Draw at the end of the loop.
                use_shader(ps_opaque_no_stp.Get());
                use_blend(0);
                context->Draw(batch.vertex_count, batch.first_vertex);
                use_shader(ps_semi_stp.Get());
                // Mode 2 becomes key 3 here, and set_blend takes the 1 off again.
                use_blend(batch.blend_mode + 1);
            }
            context->Draw(batch.vertex_count, batch.first_vertex);
        }
    }
};

HdRenderer::HdRenderer() : state(std::make_unique<HdRendererState>()), shader_text(kHdShaderText) {}

HdRenderer::~HdRenderer() { shutdown(); }

// Releases the devices but keeps the state object, so an init call can follow. Repeating it does
// no harm, as resetting an empty pointer does nothing.
void HdRenderer::shutdown() {
    if (state) state->release_devices();
}

bool HdRenderer::init_windowed(void* window, s32 output_width, s32 output_height) {
    // Checked before shutdown, so unusable arguments leave a running renderer as it was.
    if (!window || output_width < 1 || output_height < 1) return false;
    shutdown();
    width = output_width;
    height = output_height;
    HdRendererState& s = *state;
    const D3dLibrary& lib = d3d_library();
    if (!lib.create_device_and_swap_chain) return false;
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc.Width = static_cast<UINT>(output_width);
    desc.BufferDesc.Height = static_cast<UINT>(output_height);
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    // The flip model needs at least two buffers.
    desc.BufferCount = 2;
    desc.OutputWindow = static_cast<HWND>(window);
    desc.Windowed = TRUE;
    const ComPtr<IDXGIAdapter1> adapter = choose_adapter();
    // Each attempt drops what an earlier one may have left, because GetAddressOf does not release
    // the old object before it is overwritten.
    auto attempt = [&](IDXGIAdapter* chosen, D3D_DRIVER_TYPE driver, DXGI_SWAP_EFFECT effect) {
        s.swap_chain.Reset();
        s.context.Reset();
        s.device.Reset();
        desc.SwapEffect = effect;
        return SUCCEEDED(lib.create_device_and_swap_chain(chosen, driver, nullptr, 0, kFeatureLevels, 2,
                                                          D3D11_SDK_VERSION, &desc, s.swap_chain.GetAddressOf(),
                                                          s.device.GetAddressOf(), nullptr, s.context.GetAddressOf()));
    };
    bool created = false;
    // Direct3D accepts an explicit adapter only with the UNKNOWN driver type. Flip presentation is
    // tried first, with the older discard effect for systems that refuse it.
    if (adapter) {
        created = attempt(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, DXGI_SWAP_EFFECT_FLIP_DISCARD) ||
                  attempt(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, DXGI_SWAP_EFFECT_DISCARD);
    }
    if (!created) {
        created = attempt(nullptr, D3D_DRIVER_TYPE_HARDWARE, DXGI_SWAP_EFFECT_FLIP_DISCARD) ||
                  attempt(nullptr, D3D_DRIVER_TYPE_HARDWARE, DXGI_SWAP_EFFECT_DISCARD);
    }
    // WARP, the software rasteriser, is the last resort, after both the chosen adapter and the
    // default hardware device have failed.
    if (!created) {
        s.warp = true;
        created = attempt(nullptr, D3D_DRIVER_TYPE_WARP, DXGI_SWAP_EFFECT_FLIP_DISCARD) ||
                  attempt(nullptr, D3D_DRIVER_TYPE_WARP, DXGI_SWAP_EFFECT_DISCARD);
    }
    if (!created) return false;
    s.gpu_name = s.warp ? "WARP Software" : "Hardware GPU";
    // Lets only one frame queue up, which keeps the delay to the screen short. This is optional: a
    // failed query leaves the default in place.
    ComPtr<IDXGIDevice1> dxgi_device;
    if (SUCCEEDED(s.device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void**>(dxgi_device.GetAddressOf()))))
        dxgi_device->SetMaximumFrameLatency(1);
    const std::string description = adapter_description(s.device.Get());
    if (!description.empty()) s.gpu_name = description;
    // Stops DXGI from switching to full screen on Alt+Enter. The call has to go to the factory
    // that owns the swap chain, hence GetParent.
    ComPtr<IDXGIFactory> factory;
    if (SUCCEEDED(s.swap_chain->GetParent(__uuidof(IDXGIFactory), reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->MakeWindowAssociation(static_cast<HWND>(window), DXGI_MWA_NO_ALT_ENTER);
    // The targets come first and the pipeline last, so ready is set only when both have succeeded.
    return s.create_window_targets() && s.create_pipeline(shader_text);
}

// Follows the same order of adapters as the windowed form but creates no swap chain; after the
// shutdown that pointer is null, which marks the renderer as headless.
bool HdRenderer::init_headless(s32 output_width, s32 output_height) {
    if (output_width < 1 || output_height < 1) return false;
    shutdown();
    width = output_width;
    height = output_height;
    HdRendererState& s = *state;
    const D3dLibrary& lib = d3d_library();
    if (!lib.create_device) return false;
    auto attempt = [&](IDXGIAdapter* chosen, D3D_DRIVER_TYPE driver) {
        s.context.Reset();
        s.device.Reset();
        return SUCCEEDED(lib.create_device(chosen, driver, nullptr, 0, kFeatureLevels, 2, D3D11_SDK_VERSION,
                                           s.device.GetAddressOf(), nullptr, s.context.GetAddressOf()));
    };
    const ComPtr<IDXGIAdapter1> adapter = choose_adapter();
    bool created = adapter && attempt(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN);
    if (!created) created = attempt(nullptr, D3D_DRIVER_TYPE_HARDWARE);
    if (!created) {
        s.warp = true;
        created = attempt(nullptr, D3D_DRIVER_TYPE_WARP);
    }
    if (!created) return false;
    s.gpu_name = s.warp ? "WARP Software (Headless)" : "Hardware GPU (Headless)";
    const std::string description = adapter_description(s.device.Get());
    if (!description.empty()) s.gpu_name = description + " (Headless)";
    return s.create_headless_targets(output_width, output_height) && s.create_pipeline(shader_text);
}

void HdRenderer::resize(s32 output_width, s32 output_height) {
    if (!is_ready() || output_width < 1 || output_height < 1) return;
    if (output_width == width && output_height == height) return;
    HdRendererState& s = *state;
    // A headless target keeps the size it was created with.
    if (!s.swap_chain) return;
    width = output_width;
    height = output_height;
    // ResizeBuffers fails while anything still refers to a back buffer, so the target is unbound
    // and the view released beforehand.
    s.context->OMSetRenderTargets(0, nullptr, nullptr);
    s.back_buffer_view.Reset();
    s.reset_target_flags();
    // Zero buffers and an unknown format mean that both stay as they are. The views and the
    // offscreen target are then rebuilt at the new size.
    if (SUCCEEDED(s.swap_chain->ResizeBuffers(0, static_cast<UINT>(output_width), static_cast<UINT>(output_height),
                                              DXGI_FORMAT_UNKNOWN, 0)))
        s.create_window_targets();
}

// Shows one frame and reports only on the capture: none when no picture was saved or asked for,
// otherwise written or failed. Full VRAM takes precedence over HD and goes through the classic
// path below.
Capture HdRenderer::render_frame(runtime::Gpu& gpu, bool hd, bool widescreen, bool full_vram,
                                 const std::filesystem::path* capture_path) {
    // The target can be missing although the pipeline is ready, when rebuilding it after a resize
    // has failed.
    if (!is_ready() || !state->target_view || width < 1 || height < 1) return Capture::none;
    HdRendererState& s = *state;
    const bool capture = capture_path && !capture_path->empty();
    Capture captured = Capture::none;
    auto take_capture = [&]() {
        if (capture) captured = capture_bmp(*capture_path) ? Capture::written : Capture::failed;
    };
    const bool headless = !s.swap_chain;
    // Must be worked out before the last_ values are overwritten below.
    const bool mode_changed = hd != s.last_hd || widescreen != s.last_widescreen || full_vram != s.last_full_vram;

    // Leaving a drawn HD view: VRAM lacks what the HD view drew, so show nothing until the
    // game has drawn two whole frames in software (or a single-buffered one has had time to).
    if (hd || full_vram) s.classic_wait = false;
    // last_hd starts out true, so hd_drawn is what keeps a first classic frame from waiting.
    if (!hd && s.last_hd && !full_vram && s.hd_drawn) {
        s.classic_wait = true;
        s.classic_wait_mark = gpu.flip_count;
        s.classic_wait_frames = 0;
        gpu.mark_vram_dirty();
    }
    if (s.classic_wait) {
        // Left at flip count 100, the wait ends at 102, or when the number of calls reaches
        // kClassicWaitMaxFrames. The call that starts the wait is counted too.
        if (gpu.flip_count < s.classic_wait_mark + 2 && ++s.classic_wait_frames < kClassicWaitMaxFrames) {
            // The modes are recorded even though nothing is shown, so mode_changed is false once
            // the wait ends; force_redraw then makes sure that the picture appears.
            s.last_hd = hd;
            s.last_widescreen = widescreen;
            s.last_full_vram = full_vram;
            return Capture::none;
        }
        s.classic_wait = false;
        s.force_redraw = true;
    }
    s.last_hd = hd;
    s.last_widescreen = widescreen;
    s.last_full_vram = full_vram;

    const HdViewport viewport = hd_viewport(width, height, hd_aspect_ratio(widescreen, full_vram));
    // Shows the offscreen target. The capture comes before Present, because with the discard
    // effects the back buffer's contents are undefined afterwards.
    auto present = [&]() {
        s.force_redraw = false;
        if (headless) {
            take_capture();
            return;
        }
        ComPtr<ID3D11Texture2D> back_buffer;
        if (SUCCEEDED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(back_buffer.GetAddressOf()))))
            s.context->CopyResource(back_buffer.Get(), s.target.Get());
        take_capture();
        // An interval of 0 does not wait for the vertical blank, so the pace has to come from the
        // caller.
        s.swap_chain->Present(0, 0);
    };

    if (hd && !full_vram) {
        // take_vram_dirty stands first so that it is called on every HD frame. A headless capture
        // uploads VRAM even when it is not marked as changed.
        if (gpu.take_vram_dirty() || (headless && capture)) s.upload_vram(gpu);
        const std::vector<runtime::HdTriangle>& list = gpu.presented_hd_triangles();
        const u64 version = list.empty() ? gpu.live_version : gpu.presented_version;
        // The same version means that the target already holds this picture. It is shown again
        // only for a forced redraw or a capture.
        if (s.hd_drawn && !mode_changed && !(headless && capture) && version == s.last_version) {
            if (s.force_redraw || capture) present();
            return captured;
        }
        // With no triangles the target keeps its last picture and is just shown again.
        // last_version stays as it was, so a later list is still compared with the last one drawn.
        if (list.empty()) {
            present();
            return captured;
        }
        s.last_version = version;
        s.hd_drawn = true;
        const HdDisplayMapping mapping = hd_display_mapping(viewport, gpu.presented_origin_x(), gpu.presented_origin_y(),
                                                            gpu.presented_width(), gpu.presented_height());
        const HdBuildResult built = build_hd_batches(list, mapping, s.vertices, s.batches);
        s.last_prims = built.kept;
        s.last_batches = static_cast<u32>(s.batches.size());
        // When no triangle is visible or the buffer cannot grow, drawing is skipped and the
        // earlier picture is presented.
        if (built.kept > 0 && s.ensure_vertex_capacity(static_cast<u32>(s.vertices.size()))) {
            ID3D11RenderTargetView* views[] = {s.target_view.Get()};
            s.context->OMSetRenderTargets(1, views, nullptr);
            // Fewer than 32 triangles with no blit are taken as an addition to the picture already
            // there: 31 are drawn over it, 32 start from black.
            if (built.kept >= kClearThreshold || built.any_blit || mode_changed) s.clear_target();
            s.upload_vertices(s.vertices);
            s.bind_geometry(viewport, s.vs_hd.Get());
            // Uses the same minimum of 1 as hd_display_mapping, so the shader's rectangle and the
            // scissor scale agree.
            s.update_disp_rect(mapping.origin_x, mapping.origin_y, static_cast<float>(std::max<u32>(gpu.presented_width(), 1)),
                               static_cast<float>(std::max<u32>(gpu.presented_height(), 1)));
            ID3D11Buffer* constants[] = {s.frame_cb.Get()};
            s.context->VSSetConstantBuffers(0, 1, constants);
            s.draw_batches(mapping);
        }
        present();
        return captured;
    }

    // The classic view: VRAM stretched over the viewport, redrawn only when something changed.
    const bool dirty = gpu.take_vram_dirty();
    // The dirty flag was fetched beforehand, so it is cleared even if another condition already
    // calls for a redraw.
    if (!(s.force_redraw || mode_changed || capture || dirty || gpu.draw_count != s.last_draw_count ||
          gpu.flip_count != s.last_flip_count))
        return Capture::none;
    // This view draws into the back buffer, which only a windowed renderer has.
    if (!s.swap_chain) return Capture::none;
    s.force_redraw = false;
    s.last_draw_count = gpu.draw_count;
    s.last_flip_count = gpu.flip_count;
    s.upload_vram(gpu);
    ID3D11RenderTargetView* views[] = {s.back_buffer_view.Get()};
    s.context->OMSetRenderTargets(1, views, nullptr);
    const float black[4] = {0, 0, 0, 1};
    // Clears the whole buffer, because the picture covers only the viewport and the bars around it
    // must be black.
    s.context->ClearRenderTargetView(s.back_buffer_view.Get(), black);
    // The source rectangle in VRAM pixels: the display area, or all 1024x512 of it.
    const float x0 = full_vram ? 0.0f : static_cast<float>(gpu.display_x);
    const float y0 = full_vram ? 0.0f : static_cast<float>(gpu.display_y);
    const float x1 = full_vram ? 1024.0f : static_cast<float>(gpu.display_x + gpu.display_width());
    const float y1 = full_vram ? 512.0f : static_cast<float>(gpu.display_y + gpu.display_height());
    auto corner = [](float x, float y, float u, float v) {
        HdVertex vertex{};
        vertex.pos[0] = x;
        vertex.pos[1] = y;
        vertex.col[0] = vertex.col[1] = vertex.col[2] = 1.0f;
        vertex.uv[0] = u;
        vertex.uv[1] = v;
        return vertex;
    };
    // Two triangles over the whole clip space. Its y axis points up, so the top corners at y = 1
    // take the upper VRAM row y0.
    s.vertices.assign({corner(-1, 1, x0, y0), corner(1, 1, x1, y0), corner(-1, -1, x0, y1), corner(1, 1, x1, y0),
                       corner(1, -1, x1, y1), corner(-1, -1, x0, y1)});
    s.upload_vertices(s.vertices);
    s.bind_geometry(viewport, s.vs_blit.Get());
    s.context->PSSetShader(s.ps_vram_blit.Get(), nullptr, 0);
    // Replaces whatever clip rectangle the last HD batch left behind.
    const D3D11_RECT scissor{viewport.left, viewport.top, viewport.left + viewport.width, viewport.top + viewport.height};
    s.context->RSSetScissorRects(1, &scissor);
    s.set_blend(0);
    s.context->Draw(6, 0);
    // Before Present, for the same reason as in the HD view.
    take_capture();
    s.swap_chain->Present(0, 0);
    return captured;
}

bool HdRenderer::capture_bmp(const std::filesystem::path& path) {
    // Set first so that each early return below leaves a message. It is cleared once the pixels
    // are readable, and from there on replace_with_bmp24 can report its own error.
    capture_error = kUnreadablePicture;
    if (!is_ready()) return false;
    HdRendererState& s = *state;
    ComPtr<ID3D11Texture2D> source;
    // A window is captured from its back buffer, which holds the result of either view; without a
    // swap chain the offscreen target is the picture.
    if (s.swap_chain) {
        if (FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(source.GetAddressOf()))))
            return false;
    } else {
        source = s.target;
    }
    if (!source) return false;
    D3D11_TEXTURE2D_DESC desc{};
    source->GetDesc(&desc);
    // The CPU cannot map a default-usage texture, so the picture is copied into a staging texture
    // of the same size and format.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    if (FAILED(s.device->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()))) return false;
    s.context->CopyResource(staging.Get(), source.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(s.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return false;
    const u8* pixels = static_cast<const u8*>(mapped.pData);
    capture_error.clear();
    const bool ok = replace_with_bmp24(path, static_cast<s32>(desc.Width), static_cast<s32>(desc.Height),
                                       [&](s32 row, u8* bgr) {
                                           // Rows are found through RowPitch, which may be larger
                                           // than width * 4 because of padding.
                                           const u8* rgba = pixels + static_cast<size_t>(row) * mapped.RowPitch;
                                           for (UINT x = 0; x < desc.Width; ++x) {
                                               // Swaps red and blue and drops alpha: 10, 20, 30,
                                               // 255 is written as 30, 20, 10.
                                               bgr[x * 3 + 0] = rgba[x * 4 + 2];
                                               bgr[x * 3 + 1] = rgba[x * 4 + 1];
                                               bgr[x * 3 + 2] = rgba[x * 4 + 0];
                                           }
                                       },
                                       capture_error);
    // Only now, since the row callback reads the mapped memory while the file is being written.
    s.context->Unmap(staging.Get(), 0);
    return ok;
}

#else  // Direct3D 11 exists only on Windows: every initialisation fails.

// Holds just the name, because adapter_name is shared by both builds; here it stays empty.
struct HdRendererState {
    std::string gpu_name;
};

HdRenderer::HdRenderer() : state(std::make_unique<HdRendererState>()), shader_text(kHdShaderText) {}
HdRenderer::~HdRenderer() = default;
void HdRenderer::shutdown() {}
bool HdRenderer::init_windowed(void*, s32, s32) { return false; }
bool HdRenderer::init_headless(s32, s32) { return false; }
void HdRenderer::resize(s32, s32) {}
Capture HdRenderer::render_frame(runtime::Gpu&, bool, bool, bool, const std::filesystem::path*) { return Capture::none; }
// Fails with the same message that the Windows build gives for an unreadable picture.
bool HdRenderer::capture_bmp(const std::filesystem::path&) {
    capture_error = kUnreadablePicture;
    return false;
}

#endif

#ifdef _WIN32
bool HdRenderer::is_ready() const { return state && state->ready; }
bool HdRenderer::is_warp() const { return state && state->warp; }
// Both counts come from the last triangle list the HD view built; classic frames leave them
// unchanged.
u32 HdRenderer::prim_count() const { return state ? state->last_prims : 0; }
u32 HdRenderer::batch_count() const { return state ? state->last_batches : 0; }
#else
bool HdRenderer::is_ready() const { return false; }
bool HdRenderer::is_warp() const { return false; }
u32 HdRenderer::prim_count() const { return 0; }
u32 HdRenderer::batch_count() const { return 0; }
#endif
// Empty before a device has been created, and still available after shutdown, which does not clear
// it.
std::string HdRenderer::adapter_name() const { return state ? state->gpu_name : std::string(); }

}  // namespace velko3::host
