#pragma once

// The HLSL sources of the Direct3D 12 renderer, compiled at bring-up: the
// main GE source (VSMain, VSMainPacked0115, PSMain, ShadowVS,
// ShadowCutoutVS, ShadowCutoutPS) and the present and cloud source
// (PresentVS, PresentPS, CloudMarchPS, CloudTemporalResolvePS,
// CloudCompositePS). Until the full programs arrive, each entry point is a
// minimal program with its contract's inputs, constants and outputs.

#include <string_view>

namespace tervalo {

std::string_view dx12_main_hlsl();
// Ends with a NUL, which the view includes.
std::string_view dx12_present_hlsl();

}  // namespace tervalo
