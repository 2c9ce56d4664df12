// The main GE program of the Direct3D 12 renderer, compiled at bring-up
// with vs_5_1 and ps_5_1: VSMain (GPU vertex), VSMainPacked0115 (packed 0x0115
// vertex), PSMain, and the shadow programs ShadowVS, ShadowCutoutVS and
// ShadowCutoutPS. Until the full program arrives, each entry point is a
// minimal program with its contract's inputs, constants and outputs.
//
// The main root signature: t0 SourceTexture and t3 NormalMap (one table),
// s0, b0 DrawTransform (40 values, vertex stage), b1 DrawPixelState (21
// values), t1 LightingBlocks and t2 ShadowMap (one table).
Texture2D<float4> SourceTexture : register(t0);
StructuredBuffer<float4> LightingBlocks : register(t1);
Texture2D<float> ShadowMap : register(t2);
Texture2D<float4> NormalMap : register(t3);
SamplerState SourceSampler : register(s0);

cbuffer DrawTransform : register(b0) {
  float4 TransformRow0;
  float4 TransformRow1;
  float4 TransformRow2;
  float4 TransformRow3;
  float4 ModelToViewZ;
  float4 UvScaleOffset;
  float4 FogParameters;
  uint4 TransformControl;
  float4 VertexColorMul;
  float4 VertexColorAdd;
};

cbuffer DrawPixelState : register(b1) {
  uint AlphaControlPacked;
  uint TextureControlPacked;
  uint TextureEnvPacked;
  uint FogControlPacked;
  uint FramebufferFormat;
  uint LightingSlot;
  uint MaterialFlags;
  uint PaletteControl;
  float2 CloudInvProjectionX;
  float2 CloudInvProjectionY;
  float3 CloudUp;
  float CloudCameraPosition;
  float CloudTime;
  float CloudCoverage;
  float CloudOpacity;
  float CloudMarchSteps;
  float CloudEnabled;
};

struct GpuVertex {
  float4 position : POSITION0;
  float4 color : COLOR0;
  float2 uv : TEXCOORD0;
  float q : TEXCOORD1;
  float fog : FOG0;
  float3 normal : NORMAL0;
};

struct Packed0115Vertex {
  uint2 uv : TEXCOORD2;
  uint color : COLOR1;
  int x : POSITION1;
  int y : POSITION2;
  int z : POSITION3;
};

struct PixelInput {
  float4 position : SV_Position;
  float4 color : COLOR0;
  float3 uvq : TEXCOORD0;
  float fog : TEXCOORD1;
  float3 normal : TEXCOORD2;
};

float4 Transform(float4 p) {
  return float4(dot(p, TransformRow0), dot(p, TransformRow1), dot(p, TransformRow2),
                dot(p, TransformRow3));
}

PixelInput VSMain(GpuVertex v) {
  PixelInput o;
  o.position = Transform(v.position);
  o.color = v.color * VertexColorMul + VertexColorAdd;
  o.uvq = float3(v.uv * UvScaleOffset.xy + UvScaleOffset.zw, v.q);
  o.fog = v.fog;
  o.normal = v.normal;
  return o;
}

PixelInput VSMainPacked0115(Packed0115Vertex v) {
  PixelInput o;
  o.position = Transform(float4(v.x, v.y, v.z, 1.0));
  uint c = v.color;
  o.color = float4(c & 31, (c >> 5) & 31, (c >> 10) & 31, 0) / 31.0;
  o.color.a = (c >> 15) & 1;
  o.uvq = float3(float2(v.uv) * UvScaleOffset.xy + UvScaleOffset.zw, 1.0);
  o.fog = 1.0;
  o.normal = float3(0.0, 0.0, 1.0);
  return o;
}

float4 PSMain(PixelInput i) : SV_Target0 {
  float4 color = i.color;
  if ((TextureControlPacked >> 24) != 0) {
    color *= SourceTexture.Sample(SourceSampler, i.uvq.xy / i.uvq.z);
  }
  return color;
}

float4 ShadowVS(GpuVertex v) : SV_Position {
  return Transform(v.position);
}

struct ShadowCutoutOutput {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

ShadowCutoutOutput ShadowCutoutVS(GpuVertex v) {
  ShadowCutoutOutput o;
  o.position = Transform(v.position);
  o.uv = v.uv;
  return o;
}

void ShadowCutoutPS(ShadowCutoutOutput i) {
  clip(SourceTexture.Sample(SourceSampler, i.uv).a - 0.5);
}
