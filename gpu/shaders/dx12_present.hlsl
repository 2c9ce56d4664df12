// The present and cloud programs of the Direct3D 12 renderer, compiled at
// bring-up. PresentVS draws one full-screen triangle at depth 0, shared by
// the present and the cloud passes; PresentPS shows the display target. The
// cloud programs take CloudState (b0, 40 values), two SRVs t0..t1, one
// sampler s0 and CloudTemporalState (b2, 20 values). Until the full programs
// arrive, the cloud entry points are minimal programs with their contracts'
// inputs and outputs: clear sky, the march sample, the composite of it.
Texture2D<float4> SourceTexture : register(t0);
Texture2D<float4> SecondTexture : register(t1);
SamplerState SourceSampler : register(s0);

cbuffer CloudState : register(b0) {
  float3 CloudRayRight; float g_Time;
  float3 CloudRayUp; float randomSeed;
  float3 CloudRayForward; float g_Opacity;
  float3 CloudCameraPosition; uint g_Settings;
  float3 g_CloudCoverage; float g_CloudSpeed;
  float3 vSunLightDir; float fDayProgression;
  float3 g_vSunColor; float g_AtmDense;
  float3 g_vCloudBaseColor; float g_Mist;
  float3 g_FogColor; float g_FogDens;
  float g_Brightness; float3 CloudPadding;
};

cbuffer CloudTemporalState : register(b2) {
  float3 PrevCloudRayRight; float CloudHistoryValid;
  float3 PrevCloudRayUp; float CloudTemporalBlend;
  float3 PrevCloudRayForward; float CloudSpatialMix;
  float2 CloudTexelSize; float2 CloudSubPixel;
  float CloudFullResolutionMarch; float CloudClampExpand; float2 CloudTemporalPadding;
};

struct PresentOutput {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

PresentOutput PresentVS(uint id : SV_VertexID) {
  PresentOutput o;
  float2 corner = float2(id == 2 ? 3.0 : -1.0, id == 1 ? 3.0 : -1.0);
  o.position = float4(corner, 0.0, 1.0);
  o.uv = float2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
  return o;
}

float4 PresentPS(PresentOutput i) : SV_Target0 {
  return float4(SourceTexture.Sample(SourceSampler, i.uv).rgb, 1.0);
}

float4 CloudMarchPS(PresentOutput i) : SV_Target0 {
  return float4(0.0, 0.0, 0.0, 1.0);
}

float4 CloudTemporalResolvePS(PresentOutput i) : SV_Target0 {
  return SourceTexture.Sample(SourceSampler, i.uv);
}

float4 CloudCompositePS(PresentOutput i) : SV_Target0 {
  float4 history = SourceTexture.Sample(SourceSampler, i.uv);
  return float4(history.rgb * g_Opacity * g_Brightness, saturate((1.0 - history.a) * g_Opacity));
}
