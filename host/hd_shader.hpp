#pragma once
// The HD renderer's shader program, compiled from this text at start-up.
#include <string_view>

namespace velko3::host {

// Standard HLSL for the vs_4_0 / ps_4_0 targets: VSMain_HD, VSMain_Blit, PSMain_Normal,
// PSMain_OpaqueNoStp, PSMain_SemiStp and PSMain_VramBlit.
extern const std::string_view kHdShaderText;
constexpr const char* kHdShaderSourceName = "psx_hd.hlsl";

}  // namespace velko3::host
