// The main GE program of the Direct3D 12 renderer, compiled at bring-up
// with vs_5_1 and ps_5_1: VSMain (GPU vertex), VSMainPacked0115 (packed 0x0115
// vertex) and PSMain draw every batch; ShadowVS, ShadowCutoutVS and
// ShadowCutoutPS draw the sun-shadow casters into the shadow map.
//
// The main root signature: t0 SourceTexture and t3 NormalMap (one table),
// s0, b0 DrawTransform (40 values, vertex stage), b1 DrawPixelState (21
// values), t1 LightingBlocks and t2 ShadowMap (one table).
//
// LightingBlocks holds blocks of 32 rows. A per-pixel lighting block:
// rows 0..4 material ambient, diffuse, specular, emissive and global ambient
// colours; row 5 camera position and specular exponent; row 6 control bits
// (x: ambient/diffuse/specular source is the vertex colour; y: bit 0 true eye
// vector, bit 2 show the normal, bit 3 receive the sun shadow, bit 4 shadow
// debug view); rows 7 + 6i .. 12 + 6i light i. A palette is a group of
// blocks of one colour per row. The last block (4096) is the sun block.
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
  // x: mode (0 clip space, 1 transformed here, 2 PSP screen space); y: leave
  // the clip depth unclamped; z: apply VertexColorMul and VertexColorAdd.
  uint4 TransformControl;
  float4 VertexColorMul;
  float4 VertexColorAdd;
};

cbuffer DrawPixelState : register(b1) {
  uint AlphaControlPacked;    // on, function, reference, mask (bytes 0..3)
  uint TextureControlPacked;  // function, texture alpha, doubling, bound
  uint TextureEnvPacked;      // environment colour, low 24 bits
  uint FogControlPacked;      // fog colour, low 24 bits; high byte: fog on
  uint FramebufferFormat;     // 0 565, 1 5551, 2 4444, 3 8888
  uint LightingSlot;          // 1-based lighting block, 0 none
  uint MaterialFlags;         // bit 0 normal-mapped, bit 1 smooth fog
  uint PaletteControl;        // 1-based block, bit 16 linear, 17/18 clamp u/v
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

static const uint kRowsPerBlock = 32;
static const uint kSunBlockRow = 4095 * 32;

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
  float2 uv : TEXCOORD0;
  float q : TEXCOORD1;
  float fog : TEXCOORD2;
  float3 world_position : TEXCOORD3;
  float3 world_normal : TEXCOORD4;
};

// ---------------------------------------------------------------- vertex --

float4 AdjustColor(float4 color) {
  if (TransformControl.z != 0) {
    color = floor(saturate(color * VertexColorMul + VertexColorAdd) * 255.0) / 255.0;
  }
  return color;
}

// Mode 1: the clip position of a model position, depth clamped to 0..w
// unless TransformControl.y says otherwise.
float4 TransformedPosition(float4 p) {
  float w = dot(TransformRow3, p);
  if (abs(w) < 1e-12) w = 1.0;
  float z = dot(TransformRow2, p);
  if (TransformControl.y == 0) z = clamp(z, 0.0, w);
  return float4(dot(TransformRow0, p), dot(TransformRow1, p), z, w);
}

float TransformedFog(float4 p) {
  return (dot(ModelToViewZ, p) + FogParameters.x) * FogParameters.y;
}

PixelInput VSMain(GpuVertex v) {
  PixelInput o;
  float4 p = v.position;
  o.uv = v.uv;
  o.fog = v.fog;
  if (TransformControl.x == 1) {
    o.position = TransformedPosition(p);
    o.uv = v.uv * UvScaleOffset.xy + UvScaleOffset.zw;
    o.fog = TransformedFog(p);
  } else if (TransformControl.x == 2) {
    float w = abs(p.w) < 1e-12 ? 1.0 : p.w;
    o.position = float4((p.x * UvScaleOffset.x - 1.0) * w, (1.0 - p.y * UvScaleOffset.y) * w,
                        saturate(p.z * UvScaleOffset.z) * w, w);
  } else {
    o.position = p;
  }
  o.color = AdjustColor(v.color);
  o.q = v.q;
  o.world_position = p.xyz;
  o.world_normal = v.normal;
  return o;
}

// 5 bits expanded to 8, as a fraction of 255.
float Expand5(uint c) {
  return (float)((c << 3) | (c >> 2)) / 255.0;
}

PixelInput VSMainPacked0115(Packed0115Vertex v) {
  PixelInput o;
  float4 p = float4(float3((float)v.x, (float)v.y, (float)v.z) / 32768.0, 1.0);
  o.position = TransformedPosition(p);
  o.fog = TransformedFog(p);
  o.uv = float2(v.uv) / 128.0 * UvScaleOffset.xy + UvScaleOffset.zw;
  uint c = v.color;
  float4 color = float4(Expand5(c & 31u), Expand5((c >> 5) & 31u), Expand5((c >> 10) & 31u),
                        (c & 0x8000u) != 0 ? 1.0 : 0.0);
  o.color = AdjustColor(color);
  o.q = 1.0;
  o.world_position = p.xyz;
  o.world_normal = float3(0.0, 0.0, 1.0);
  return o;
}

// ----------------------------------------------------------------- pixel --

// The GE's power: 1 for an exponent not above 0, x itself for x not above 0.
float GePow(float x, float e) {
  if (e <= 0.0) return 1.0;
  if (x <= 0.0) return x;
  return pow(abs(x), e);
}

float3 NormalOr(float3 n, float3 fallback) {
  return dot(n, n) > 1e-20 ? normalize(n) : fallback;
}

float3 ColorOf24(uint value) {
  return float3(value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu) / 255.0;
}

// The sun-shadow lookup of a camera-relative position p with geometric normal
// n: x the shadow amount, y |sun . n|, z 1 inside the map's square.
float3 SunShadow(float3 p, float3 n) {
  static const float2 kKernel[12] = {
      float2(-0.326212, -0.405805), float2(-0.840144, -0.073580), float2(-0.695914, 0.457137),
      float2(-0.203345, 0.620716),  float2(0.962340, -0.194983),  float2(0.473434, -0.480026),
      float2(0.519456, 0.767022),   float2(0.185461, -0.893124),  float2(0.507431, 0.064425),
      float2(0.896420, 0.412458),   float2(-0.321940, -0.932615), float2(-0.791559, -0.597705)};
  float4 row0 = LightingBlocks[kSunBlockRow];
  float4 row1 = LightingBlocks[kSunBlockRow + 1];
  float4 row2 = LightingBlocks[kSunBlockRow + 2];
  float4 row3 = LightingBlocks[kSunBlockRow + 3];
  float4 row4 = LightingBlocks[kSunBlockRow + 4];
  float3 sun = LightingBlocks[kSunBlockRow + 5].xyz;
  float facing = abs(dot(sun, n));
  if (row3.x == 0.0) return float3(0.0, facing, 0.0);
  float4 p1 = float4(p, 1.0);
  float3 l = float3(dot(row0, p1), dot(row1, p1), dot(row2, p1));
  float2 uv = float2(l.x * 0.5 + 0.5, 0.5 - l.y * 0.5);
  if (!(uv.x > 0.0 && uv.x < 1.0 && uv.y > 0.0 && uv.y < 1.0 && l.z > 0.0 && l.z < 1.0)) {
    return float3(0.0, facing, 0.0);
  }
  float size = row3.y;
  float d = l.z - ((1.0 - facing) * row4.x + row3.z);
  float angle = frac(sin(dot(p.xz + p.y, float2(12.9898, 78.233))) * 43758.5453) * 6.2831853;
  float2 sc = float2(sin(angle), cos(angle)) * row3.w;
  int last = (int)max(size - 1.0, 0.0);
  float shadowed = 0.0;
  [unroll] for (int i = 0; i < 12; ++i) {
    float2 t = kKernel[i];
    float2 offset = float2(dot(t, sc), dot(t, float2(sc.y, -sc.x)));
    int2 texel = clamp((int2)(uv * size + offset), int2(0, 0), int2(last, last));
    if (d > ShadowMap.Load(int3(texel, 0))) shadowed += 1.0;
  }
  float amount = saturate(shadowed / 12.0 * row4.y * (1.0 - l.z)) * saturate(2.0 * facing);
  return float3(amount, facing, 1.0);
}

// Per-pixel GE lighting with block `block` (0-based): c the vertex colour, p
// the camera-relative position, n0 the shading normal, g the geometric
// normal, b the unmapped normal.
float4 Light(uint block, float4 c, float3 p, float3 n0, float3 g, float3 b, bool mapped) {
  uint base = block * kRowsPerBlock;
  uint4 control = asuint(LightingBlocks[base + 6]);
  float4 ambient_source = (control.x & 1u) != 0 ? c : LightingBlocks[base];
  float4 diffuse_source = (control.x & 2u) != 0 ? c : LightingBlocks[base + 1];
  float4 specular_source = (control.x & 4u) != 0 ? c : LightingBlocks[base + 2];
  float4 emissive = LightingBlocks[base + 3];
  float4 global_ambient = LightingBlocks[base + 4];
  float4 camera = LightingBlocks[base + 5];
  float exponent = camera.w;

  float3 n = NormalOr(n0, g);
  float3 e = float3(0.0, 0.0, 1.0);
  float3 to_camera = camera.xyz - p;
  if ((control.y & 1u) != 0 && dot(to_camera, to_camera) > 1e-20) e = normalize(to_camera);

  float3 result = emissive.rgb + ambient_source.rgb * global_ambient.rgb;
  float alpha = ambient_source.a * global_ambient.a;
  bool directional_on = false;
  [unroll] for (uint i = 0; i < 4; ++i) {
    uint row = base + 7 + 6 * i;
    float4 position = LightingBlocks[row];
    float4 attenuation = LightingBlocks[row + 1];
    float4 spot = LightingBlocks[row + 2];
    float4 ambient = LightingBlocks[row + 3];
    float4 diffuse = LightingBlocks[row + 4];
    float4 specular = LightingBlocks[row + 5];
    if (diffuse.w == 0.0) continue;
    float3 l = position.xyz;
    float factor = 1.0;
    if (!(position.w >= 1.0)) {
      directional_on = true;
    } else {
      float3 v = position.xyz - p;
      float dist = length(v);
      l = dist > 0.0 ? v / dist : float3(0.0, 0.0, 1.0);
      float denominator = attenuation.x + attenuation.y * dist + attenuation.z * dist * dist;
      factor = denominator > 0.0 ? saturate(1.0 / denominator) : 0.0;
      if (position.w >= 2.0) {
        float cone = dot(spot.xyz, l);
        factor *= cone >= spot.w ? max(0.0, GePow(cone, ambient.w)) : 0.0;
      }
    }
    result += ambient.rgb * ambient_source.rgb * factor;
    float diffuse_factor = dot(n, l);
    if (attenuation.w == 2.0) diffuse_factor = GePow(diffuse_factor, exponent);
    if (diffuse_factor > 0.0) result += diffuse.rgb * diffuse_source.rgb * factor * diffuse_factor;
    if (attenuation.w == 1.0 && diffuse_factor >= 0.0) {
      float3 h = NormalOr(l + e, float3(0.0, 0.0, 0.0));
      float s = GePow(dot(n, h), exponent);
      if (s > 0.0) result += specular.rgb * specular_source.rgb * factor * s;
    }
  }
  float4 lit = float4(saturate(result), saturate(alpha));

  if (mapped && !directional_on) {
    float3 sun = LightingBlocks[kSunBlockRow + 5].xyz;
    if (dot(sun, sun) > 0.5) {
      float3 u = NormalOr(b, g);
      float scale = (0.5 + 0.5 * dot(n, sun)) / max(0.5 + 0.5 * dot(u, sun), 0.1);
      lit.rgb = saturate(lit.rgb * clamp(scale, 0.0, 2.0));
    }
  }
  if ((control.y & 8u) != 0 || (control.y & 16u) != 0) {
    float3 shadow = SunShadow(p, g);
    if ((control.y & 8u) != 0) lit.rgb *= 1.0 - shadow.x;
    if ((control.y & 16u) != 0) lit = float4(shadow, 1.0);
  }
  if ((control.y & 4u) != 0) lit = float4(n * 0.5 + 0.5, 1.0);
  return lit;
}

// The palette texel at uv, `lod` the sampler's level of detail there: the
// texture's red channel indexes the palette block group of PaletteControl;
// four unfiltered reads, blended when linear.
float4 PaletteTexel(float2 uv, float lod) {
  uint width0, height0, levels;
  SourceTexture.GetDimensions(0, width0, height0, levels);
  uint level = (uint)clamp(round(lod), 0.0, (float)(levels - 1));
  uint width, height, unused;
  SourceTexture.GetDimensions(level, width, height, unused);
  width = max(width, 1u);
  height = max(height, 1u);
  bool bilinear = (PaletteControl & 0x10000u) != 0;
  float2 t = uv * float2(width, height) - (bilinear ? 0.5 : 0.0);
  float2 first = floor(t);
  float2 f = t - first;
  int2 b = (int2)first;
  int2 last = int2(width - 1, height - 1);
  int2 xs = int2(b.x, b.x + 1);
  int2 ys = int2(b.y, b.y + 1);
  xs = (PaletteControl & 0x20000u) != 0 ? clamp(xs, 0, last.x) : (xs & last.x);
  ys = (PaletteControl & 0x40000u) != 0 ? clamp(ys, 0, last.y) : (ys & last.y);
  uint group = ((PaletteControl & 0xFFFFu) - 1) * kRowsPerBlock;
  float4 c[4];
  [unroll] for (int i = 0; i < 4; ++i) {
    float red = SourceTexture.Load(int3(xs[i & 1], ys[i >> 1], level)).r;
    uint index = (uint)clamp(round(red * 255.0), 0.0, 255.0);
    c[i] = LightingBlocks[group + index];
  }
  if (!bilinear) return c[0];
  return lerp(lerp(c[0], c[1], f.x), lerp(c[2], c[3], f.x), f.y);
}

float4 ApplyTexture(float4 color, float4 texel) {
  uint function = TextureControlPacked & 7u;
  bool texture_alpha = ((TextureControlPacked >> 8) & 0xFFu) != 0;
  float modulated_alpha = texture_alpha ? color.a * texel.a : color.a;
  if (function == 0) {
    color = float4(color.rgb * texel.rgb, modulated_alpha);
  } else if (function == 1) {
    color.rgb = lerp(color.rgb, texel.rgb, texture_alpha ? texel.a : 1.0);
  } else if (function == 2) {
    color = float4(lerp(color.rgb, ColorOf24(TextureEnvPacked), texel.rgb), modulated_alpha);
  } else if (function == 3) {
    color = float4(texel.rgb, texture_alpha ? texel.a : color.a);
  } else if (function == 4) {
    color = float4(saturate(color.rgb + texel.rgb), modulated_alpha);
  }
  if (((TextureControlPacked >> 16) & 0xFFu) != 0) color.rgb = saturate(color.rgb * 2.0);
  return color;
}

bool AlphaPasses(float alpha) {
  uint mask = AlphaControlPacked >> 24;
  uint value = (uint)floor(saturate(alpha) * 255.0 + 0.5) & mask;
  uint reference = ((AlphaControlPacked >> 16) & 0xFFu) & mask;
  uint function = (AlphaControlPacked >> 8) & 7u;
  bool passes = value >= reference;
  if (function == 0) passes = false;
  else if (function == 1) passes = true;
  else if (function == 2) passes = value == reference;
  else if (function == 3) passes = value != reference;
  else if (function == 4) passes = value < reference;
  else if (function == 5) passes = value <= reference;
  else if (function == 6) passes = value > reference;
  return passes;
}

float3 Quantise(float3 v, float3 levels) {
  return floor(v * levels + 0.5) / levels;
}

float4 PSMain(PixelInput i) : SV_Target0 {
  float4 color = saturate(i.color);
  float3 dp1 = ddx(i.world_position);
  float3 dp2 = ddy(i.world_position);
  float3 g = cross(dp1, dp2);
  g = dot(g, g) > 1e-30 ? normalize(g) : float3(0.0, 1.0, 0.0);
  if (dot(g, i.world_position) > 0.0) g = -g;
  float q = abs(i.q) < 1e-20 ? 1.0 : i.q;
  float2 uv = i.uv / q;
  // Every derivative is taken here, outside flow control; the samples below
  // use them explicitly.
  float2 du1 = ddx(uv);
  float2 du2 = ddy(uv);
  float lod = SourceTexture.CalculateLevelOfDetail(SourceSampler, uv);

  bool mapped = (MaterialFlags & 1u) != 0;
  float3 normal = i.world_normal;
  if (mapped) {
    float3 t = NormalMap.SampleGrad(SourceSampler, uv, du1, du2).xyz * 2.0 - 1.0;
    float3 n = NormalOr(i.world_normal, g);
    float3 a = cross(dp2, n);
    float3 b = cross(n, dp1);
    float3 tangent = a * du1.x + b * du2.x;
    float3 bitangent = a * du1.y + b * du2.y;
    float s = max(dot(tangent, tangent), dot(bitangent, bitangent));
    if (s > 1e-30) normal = normalize((t.x * tangent + t.y * bitangent) / sqrt(s) + t.z * n);
  }
  if (LightingSlot != 0) {
    color = Light(LightingSlot - 1, color, i.world_position, normal, g, i.world_normal, mapped);
  }
  if ((TextureControlPacked >> 24) != 0) {
    float4 texel = PaletteControl != 0 ? PaletteTexel(uv, lod)
                                       : SourceTexture.SampleGrad(SourceSampler, uv, du1, du2);
    color = ApplyTexture(color, texel);
  }
  if ((FogControlPacked >> 24) != 0) {
    float f = saturate(i.fog);
    if ((MaterialFlags & 2u) != 0) f = f * f * (3.0 - 2.0 * f);
    color.rgb = lerp(ColorOf24(FogControlPacked), color.rgb, f);
  }
  if ((AlphaControlPacked & 0xFFu) != 0 && !AlphaPasses(color.a)) discard;
  color = saturate(color);
  uint format = FramebufferFormat & 3u;
  if (format == 0) {
    color = float4(Quantise(color.rgb, float3(31.0, 63.0, 31.0)), 1.0);
  } else if (format == 1) {
    color = float4(Quantise(color.rgb, float3(31.0, 31.0, 31.0)), color.a >= 0.5 ? 1.0 : 0.0);
  } else if (format == 2) {
    color = float4(Quantise(color.rgb, float3(15.0, 15.0, 15.0)),
                   floor(color.a * 15.0 + 0.5) / 15.0);
  }
  return color;
}

// ---------------------------------------------------------------- shadow --
// The shadow pass draws with rows 0..2 of DrawTransform set to the light
// matrix (rows 0..2 of the sun block) and UvScaleOffset set to the batch's.

float4 ShadowPosition(float4 p) {
  float4 p1 = float4(p.xyz, 1.0);
  return float4(dot(TransformRow0, p1), dot(TransformRow1, p1), dot(TransformRow2, p1), 1.0);
}

// The shadow pipelines' input layouts hold only these elements of the GPU
// vertex.
struct ShadowVertex {
  float4 position : POSITION0;
};

struct ShadowCutoutVertex {
  float4 position : POSITION0;
  float2 uv : TEXCOORD0;
};

float4 ShadowVS(ShadowVertex v) : SV_Position {
  return ShadowPosition(v.position);
}

struct ShadowCutoutOutput {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

ShadowCutoutOutput ShadowCutoutVS(ShadowCutoutVertex v) {
  ShadowCutoutOutput o;
  o.position = ShadowPosition(v.position);
  o.uv = v.uv * UvScaleOffset.xy + UvScaleOffset.zw;
  return o;
}

// Casters' texels below half alpha cast no shadow.
void ShadowCutoutPS(ShadowCutoutOutput i) {
  clip(SourceTexture.Sample(SourceSampler, i.uv).a - 0.5);
}
