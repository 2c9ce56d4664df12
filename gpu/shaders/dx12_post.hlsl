// The Direct3D 12 renderer's post programs (source name "KestrinVelmorPost"),
// on the main root signature: PostVS draws one full-screen triangle from
// three vertex ids; BloomPS is the bright pass, the four-tap blur and the
// composite of the bloom, chosen by Flags (bit 0 four-tap blur, bit 1 bright
// pass, bit 2 accumulate the previous bloom).
Texture2D<float4> InputTexture : register(t0);
Texture2D<float4> AccumTexture : register(t1);
SamplerState LinearSampler : register(s0);

cbuffer BloomParams : register(b1) {
  float2 UVOffset;
  float2 SecondaryUVOffset;
  float4 InputThreshold;
  float4 OutputColour;
  float InputScale;
  float Saturation;
  float AccumFade;
  uint Flags;
};

struct PostOutput {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

PostOutput PostVS(uint id : SV_VertexID) {
  PostOutput o;
  o.uv = float2((id << 1) & 2, id & 2);
  o.position = float4(o.uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
  return o;
}

float4 BloomPS(PostOutput i) : SV_Target0 {
  float4 colour;
  if ((Flags & 1u) != 0u) {
    colour = (InputTexture.Sample(LinearSampler, i.uv - 1.5 * UVOffset) +
              InputTexture.Sample(LinearSampler, i.uv - 0.5 * UVOffset) +
              InputTexture.Sample(LinearSampler, i.uv + 0.5 * UVOffset) +
              InputTexture.Sample(LinearSampler, i.uv + 1.5 * UVOffset)) * 0.25;
  } else {
    colour = float4(InputTexture.Sample(LinearSampler, i.uv).rgb, 1.0);
  }
  if ((Flags & 2u) != 0u) {
    colour = saturate(colour - InputThreshold) * InputScale;
    float m = 0.3333 * (colour.r + colour.g + colour.b);
    colour = lerp(float4(m, m, m, 1.0), colour, Saturation);
    if ((Flags & 4u) != 0u) {
      colour += saturate(AccumTexture.Sample(LinearSampler, i.uv + SecondaryUVOffset) *
                         (1.0 - AccumFade));
    }
  } else {
    colour *= OutputColour;
  }
  return saturate(colour);
}
