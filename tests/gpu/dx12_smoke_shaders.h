#pragma once

// Smoke programs for bringing the Direct3D 12 renderer up for real under
// wine: the table's entry points inside wine's HLSL subset.

#include <string>

#include "gpu/dx12/dx12_state.h"

namespace tervalo::test_support {

// Smoke programs: the table's entry points inside wine's compiler (no
// discard, derivatives, frac, floor, user functions, SampleLevel, structured
// buffers or shader model 5.1). First the main source's entry points but
// PSMain.
// VSMain passes the position (clip space) and the colour on; PSMain draws
// the colour.
inline constexpr char kSmokeMainHead[] = R"hlsl(
void VSMain(float4 position : POSITION0, float4 color : COLOR0,
            out float4 out_position : SV_Position, out float4 out_color : COLOR0) {
  out_position = position;
  out_color = color;
}
cbuffer DrawTransform : register(b0) {
  float4 TransformRow0;
  float4 TransformRow1;
  float4 TransformRow2;
};
float4 ShadowVS(float4 position : POSITION0) : SV_Position {
  float4 p = float4(position.xyz, 1.0);
  return float4(dot(TransformRow0, p), dot(TransformRow1, p), dot(TransformRow2, p), 1.0);
}
float4 ShadowCutoutVS(float4 position : POSITION0) : SV_Position { return position; }
float4 ShadowCutoutPS(float4 position : SV_Position) : SV_Target0 { return float4(0.0, 0.0, 0.0, 1.0); }
void VSMainPacked0115(int x : POSITION1, out float4 out_position : SV_Position,
                      out float4 out_color : COLOR0) {
  out_position = float4(x, 0.0, 0.0, 1.0);
  out_color = float4(1.0, 1.0, 1.0, 1.0);
}
)hlsl";
inline const std::string kSmokeMain = std::string(kSmokeMainHead) + R"hlsl(
float4 PSMain(float4 position : SV_Position, float4 color : COLOR0) : SV_Target0 { return color; }
)hlsl";

inline constexpr char kSmokePresent[] = R"hlsl(
float4 PresentVS(uint id : SV_VertexID) : SV_Position {
  return float4((float)(id / 2) * 4.0 - 1.0, (float)(id % 2) * 4.0 - 1.0, 0.0, 1.0);
}
float4 PresentPS(float4 position : SV_Position) : SV_Target0 { return float4(0.25, 0.5, 0.75, 1.0); }
float4 CloudMarchPS(float4 position : SV_Position) : SV_Target0 { return float4(0.0, 0.0, 0.0, 1.0); }
float4 CloudTemporalResolvePS(float4 position : SV_Position) : SV_Target0 { return float4(0.0, 0.0, 0.0, 1.0); }
float4 CloudCompositePS(float4 position : SV_Position) : SV_Target0 { return float4(0.0, 0.0, 0.0, 0.0); }
)hlsl";

inline const Dx12ShaderSources kSmoke = {kSmokeMain,
                                         {kSmokePresent, sizeof(kSmokePresent) - 1},
                                         "5_0"};

}  // namespace tervalo::test_support
