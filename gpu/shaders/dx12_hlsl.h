#pragma once

// The HLSL sources of the Direct3D 12 renderer, compiled at bring-up and
// embedded at build time from gpu/shaders/dx12_ge.hlsl (VSMain,
// VSMainPacked0115, PSMain, ShadowVS, ShadowCutoutVS, ShadowCutoutPS) and
// gpu/shaders/dx12_present.hlsl (PresentVS, PresentPS, CloudMarchPS,
// CloudTemporalResolvePS, CloudCompositePS).

#include <string_view>

namespace tervalo {

std::string_view dx12_ge_hlsl();
// Ends with a NUL, which the view includes.
std::string_view dx12_present_hlsl();
// gpu/shaders/dx12_post.hlsl (PostVS, BloomPS).
std::string_view dx12_post_hlsl();

}  // namespace tervalo
