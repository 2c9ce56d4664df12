// The present and cloud programs of the Direct3D 12 renderer, compiled at
// bring-up. PresentVS draws one full-screen triangle at depth 0, shared by
// the present and the cloud passes; PresentPS shows the display target. The
// cloud programs take CloudState (b0, 40 values), two SRVs t0..t1, one
// sampler s0 and CloudTemporalState (b2, 20 values). History texels hold
// premultiplied scattered light in rgb and transmittance in alpha; clear sky
// is (0, 0, 0, 1).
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

// ---- the cloud march ----

// One cloud layer: a horizontal slab of world height (z) and its march.
struct CloudLayer {
  float bottom, top;
  int max_steps;
  float step_min, step_max;    // the base step, dense to thin
  float growth, growth_range;  // the step grows up to `growth` times by that distance
  float distance_limit;
  float shadow_length;         // 0: unshadowed light
  float noise_scale;           // world units per noise cell
  float density_scale;
};

static const CloudLayer kLowLayer = {500.0, 900.0, 64, 5.0, 80.0, 8.0, 6000.0, 6000.0, 480.0,
                                     420.0, 0.02};
static const CloudLayer kMiddleLayer = {1500.0, 1900.0, 64, 12.0, 70.0, 8.0, 20000.0, 20000.0,
                                        240.0, 900.0, 0.012};
static const CloudLayer kHighLayer = {3500.0, 3600.0, 32, 5.0, 75.0, 500.0, 2000000.0, 60000.0,
                                      0.0, 2600.0, 0.006};

float CloudHash(float n) {
  return frac(sin(n / 1873.1873 + randomSeed) * 1332.03398875);
}

// Hashed 3D value noise in 0..1; cells step 1153 in x and 2381 in y.
float CloudNoise(float3 x) {
  float3 p = floor(x);
  float3 f = frac(x);
  f = f * f * (3.0 - 2.0 * f);
  float n = p.x * 1153.0 + p.y * 2381.0 + p.z;
  float a = lerp(CloudHash(n), CloudHash(n + 1153.0), f.x);
  float b = lerp(CloudHash(n + 2381.0), CloudHash(n + 3534.0), f.x);
  float c = lerp(CloudHash(n + 1.0), CloudHash(n + 1154.0), f.x);
  float d = lerp(CloudHash(n + 2382.0), CloudHash(n + 3535.0), f.x);
  return lerp(lerp(a, b, f.y), lerp(c, d, f.y), f.z);
}

// Density at world point p: two octaves shaped by the slab's height profile
// and the layer's coverage, drifting with time.
float CloudDensity(float3 p, CloudLayer layer, float coverage, float time) {
  float h = saturate((p.z - layer.bottom) / (layer.top - layer.bottom));
  float profile = saturate(h * 4.0) * saturate((1.0 - h) * 2.5);
  float3 q = (p + float3(time * 37.0, time * 23.0, 0.0)) / layer.noise_scale;
  float noise = CloudNoise(q) * 0.65 + CloudNoise(q * 2.03 + 17.0) * 0.35;
  float shaped = saturate((noise * profile - (1.0 - coverage)) / max(coverage, 1e-3));
  return shaped * layer.density_scale;
}

// Light reaching a layer through the model atmosphere (units of 10^6 world
// units: ground radius 6.371, atmosphere 6.421), three samples towards the sun.
float AtmosphereTransmittance(float height) {
  float3 sun = normalize(vSunLightDir + float3(0.0, 0.0, 1e-6));
  float r = 6.371 + height * 1e-6;
  float b = r * sun.z;
  float c = r * r - 6.421 * 6.421;
  float length_out = -b + sqrt(max(b * b - c, 0.0));
  float depth = 0.0;
  for (int i = 0; i < 3; ++i) {
    float t = length_out * (i + 0.5) / 3.0;
    float altitude = sqrt(r * r + t * t + 2.0 * r * t * sun.z) - 6.371;
    depth += (exp(-altitude / 0.008) + g_AtmDense * 0.1 + g_Mist * 0.02) * length_out / 3.0;
  }
  return exp(-depth * 8.0);
}

float3 CloudSunLight() {
  float f = fDayProgression >= -0.2 ? smoothstep(-0.2, -0.1, fDayProgression)
                                    : smoothstep(0.1, 0.3, -fDayProgression);
  return 685.0 * float3(1.0, 0.96, 0.949) * g_vSunColor * f;
}

// Marches one layer; rgb is its light, a its transmittance. `reached` is the
// distance beyond which a nearer, opaque layer hides everything.
float4 MarchLayer(float3 ro, float3 rd, CloudLayer layer, float coverage, float time,
                  float phase, float jitter, float reached) {
  if (abs(rd.z) < 1e-6 || coverage <= 0.0) return float4(0.0, 0.0, 0.0, 1.0);
  float start_z = clamp(ro.z, layer.bottom, layer.top);
  float t_enter = (start_z - ro.z) / rd.z;
  float t_exit = ((rd.z > 0.0 ? layer.top : layer.bottom) - ro.z) / rd.z;
  if (t_enter < 0.0 || t_exit <= t_enter) return float4(0.0, 0.0, 0.0, 1.0);
  float t_end = min(min(t_exit, layer.distance_limit), reached);

  float3 sun_light = CloudSunLight();
  bool shadowed = layer.shadow_length > 0.0;
  if (shadowed) {
    sun_light *= AtmosphereTransmittance(0.5 * (layer.bottom + layer.top)) / 300.0;
  } else {
    sun_light *= 0.5 / 300.0;
  }
  uint light_steps = clamp((g_Settings >> 8) & 15u, 2u, 8u);
  float3 sun = normalize(vSunLightDir + float3(0.0, 0.0, 1e-6));

  float t = t_enter;
  float optical = 0.0;
  float light = 0.0;
  float previous = 0.0;
  float transmittance = 1.0;
  bool first = true;
  for (int i = 0; i < layer.max_steps; ++i) {
    if (t >= t_end || transmittance <= 0.0) break;
    float growth = 1.0 + (layer.growth - 1.0) * saturate(t / layer.growth_range);
    float3 p = ro + rd * t;
    float density = CloudDensity(p, layer, coverage, time);
    float base_step = lerp(layer.step_max, layer.step_min, saturate(density * 40.0)) * growth;
    if (first) {
      t += base_step * jitter;  // the jittered start, averaged out by the history
      first = false;
      continue;
    }
    optical += (density + previous) * base_step * 0.5;
    previous = density;
    transmittance = (exp(-optical) - 0.2) / 0.8;
    if (optical < 2.3) {
      float shadow_depth = 0.0;
      if (shadowed) {
        float step = layer.shadow_length / light_steps;
        for (uint j = 0; j < light_steps; ++j) {
          shadow_depth += CloudDensity(p + sun * step * (j + 0.5), layer, coverage, time) * step;
        }
      }
      light += density * base_step * exp(-shadow_depth - optical);
    }
    t += base_step;
  }
  transmittance = saturate(transmittance);
  float3 ambient = (0.2 + 0.2 * smoothstep(-0.03, 0.05, fDayProgression)) * g_vCloudBaseColor;
  float3 colour = sun_light * 0.5 * light * phase + ambient * (1.0 - transmittance);
  return float4(colour, transmittance);
}

float4 CloudMarchPS(PresentOutput i) : SV_Target0 {
  if ((g_Settings & 0x10000u) == 0u) return float4(0.0, 0.0, 0.0, 1.0);
  float2 pixel = floor(i.position.xy);
  float2 sparse_uv = (pixel * 2.0 + CloudSubPixel + 0.5) * CloudTexelSize;
  float2 full_uv = (pixel + 0.5) * CloudTexelSize;
  float2 uv = lerp(sparse_uv, full_uv, saturate(CloudFullResolutionMarch));
  float3 rd = normalize(CloudRayForward + CloudRayRight * (2.0 * uv.x - 1.0) +
                        CloudRayUp * (1.0 - 2.0 * uv.y));
  float3 ro = CloudCameraPosition;
  float time = 1000.0 + g_Time * g_CloudSpeed / 100.0;
  float cos_sun = dot(rd, normalize(vSunLightDir + float3(0.0, 0.0, 1e-6)));
  float phase = 1.0 + 1.6 * exp(20.0 * (cos_sun - 1.0));
  float jitter = CloudNoise(float3(pixel * 0.37 + g_Time * 3.1, 0.5));
  uint layers = clamp(g_Settings & 3u, 1u, 3u);

  float3 colour = float3(0.0, 0.0, 0.0);
  float transmittance = 1.0;
  float reached = 1e30;
  CloudLayer order[3] = {kLowLayer, kMiddleLayer, kHighLayer};
  float coverage[3] = {g_CloudCoverage.x, g_CloudCoverage.y, g_CloudCoverage.z};
  bool enabled[3] = {true, layers >= 3u, layers >= 2u};
  [unroll] for (int k = 0; k < 3; ++k) {
    if (!enabled[k] || transmittance <= 0.01) continue;
    float4 layer = MarchLayer(ro, rd, order[k], coverage[k], time, phase, jitter, reached);
    colour += layer.rgb * transmittance;
    transmittance *= layer.a;
    if (transmittance <= 0.01 && abs(rd.z) >= 1e-6) {
      reached = min(reached, (clamp(ro.z, order[k].bottom, order[k].top) - ro.z) / rd.z);
    }
  }
  return float4(colour, saturate(transmittance));
}

// ---- the temporal resolve ----

// The distance along rd to the nearest enabled slab (1..50000, 50000 on a miss).
float NearestSlabDistance(float3 ro, float3 rd) {
  if (abs(rd.z) < 1e-6) return 50000.0;
  uint layers = clamp(g_Settings & 3u, 1u, 3u);
  float best = 50000.0;
  CloudLayer order[3] = {kLowLayer, kMiddleLayer, kHighLayer};
  bool enabled[3] = {true, layers >= 3u, layers >= 2u};
  [unroll] for (int k = 0; k < 3; ++k) {
    if (!enabled[k]) continue;
    float t = (clamp(ro.z, order[k].bottom, order[k].top) - ro.z) / rd.z;
    if (t >= 0.0) best = min(best, t);
  }
  return clamp(best, 1.0, 50000.0);
}

float4 MarchTexel(int2 texel) {
  uint w, h;
  SourceTexture.GetDimensions(w, h);
  return SourceTexture.Load(int3(clamp(texel, int2(0, 0), int2(w - 1, h - 1)), 0));
}

float4 CloudTemporalResolvePS(PresentOutput i) : SV_Target0 {
  int2 p = int2(floor(i.position.xy));
  float2 uv = (float2(p) + 0.5) * CloudTexelSize;
  float4 c = MarchTexel(p / 2);
  float fresh = all((p & 1) == int2(CloudSubPixel)) ? 1.0 : 0.0;

  // The bilinear reconstruction from the four march texels around the shifted uv.
  float2 march_pos = (uv - (CloudSubPixel - 0.5) * CloudTexelSize) / (2.0 * CloudTexelSize) - 0.5;
  int2 base = int2(floor(march_pos));
  float2 f = march_pos - floor(march_pos);
  float4 t00 = MarchTexel(base), t10 = MarchTexel(base + int2(1, 0));
  float4 t01 = MarchTexel(base + int2(0, 1)), t11 = MarchTexel(base + int2(1, 1));
  float4 spatial = lerp(lerp(t00, t10, f.x), lerp(t01, t11, f.x), f.y);

  // Where this pixel's ray meets the nearest slab, seen from the previous camera.
  float3 rd = normalize(CloudRayForward + CloudRayRight * (2.0 * uv.x - 1.0) +
                        CloudRayUp * (1.0 - 2.0 * uv.y));
  float3 world = CloudCameraPosition + rd * NearestSlabDistance(CloudCameraPosition, rd);
  float3 d = world - CloudPadding;
  // d = a forward + b right + c up, with right scaled by (2u - 1), up by (1 - 2v).
  float3x3 basis = float3x3(PrevCloudRayForward, PrevCloudRayRight, PrevCloudRayUp);
  float det = determinant(transpose(basis));
  det = abs(det) < 1e-8 ? (det < 0.0 ? -1e-8 : 1e-8) : det;
  float a = determinant(transpose(float3x3(d, PrevCloudRayRight, PrevCloudRayUp))) / det;
  float b = determinant(transpose(float3x3(PrevCloudRayForward, d, PrevCloudRayUp))) / det;
  float e = determinant(transpose(float3x3(PrevCloudRayForward, PrevCloudRayRight, d))) / det;
  float2 previous_uv = float2((b / max(abs(a), 1e-8) + 1.0) * 0.5,
                              (1.0 - e / max(abs(a), 1e-8)) * 0.5);
  float inside = all(previous_uv >= 0.0) && all(previous_uv <= 1.0) ? 1.0 : 0.0;
  float valid = CloudHistoryValid * inside * (a > 1e-8 ? 1.0 : 0.0);
  float4 history = SecondTexture.SampleLevel(SourceSampler, previous_uv, 0.0);

  // Pull the history towards the neighbourhood's box.
  float4 low = min(min(min(t00, t10), min(t01, t11)), c);
  float4 high = max(max(max(t00, t10), max(t01, t11)), c);
  float4 span = high - low;
  float4 excess = max(low - history, history - high);
  float4 allowed = max(span * CloudClampExpand, 4.0);
  float pull = saturate(max(max(excess.r / allowed.r, excess.g / allowed.g),
                            max(excess.b / allowed.b, excess.a / allowed.a)));
  history = lerp(history, (low + high) * 0.5, pull);

  float weight = lerp(1.0 - CloudSpatialMix, CloudTemporalBlend, fresh) * valid;
  return lerp(lerp(spatial, c, fresh), history, weight);
}

// ---- the composite ----

float4 CloudCompositePS(PresentOutput i) : SV_Target0 {
  uint w, h;
  SourceTexture.GetDimensions(w, h);
  float2 pos = i.uv * float2(w, h) - 0.5;
  int2 base = int2(floor(pos));
  float2 f = pos - floor(pos);
  int2 top = int2(w - 1, h - 1);
  float4 s00 = SourceTexture.Load(int3(clamp(base, int2(0, 0), top), 0));
  float4 s10 = SourceTexture.Load(int3(clamp(base + int2(1, 0), int2(0, 0), top), 0));
  float4 s01 = SourceTexture.Load(int3(clamp(base + int2(0, 1), int2(0, 0), top), 0));
  float4 s11 = SourceTexture.Load(int3(clamp(base + int2(1, 1), int2(0, 0), top), 0));
  float4 history = lerp(lerp(s00, s10, f.x), lerp(s01, s11, f.x), f.y);
  return float4(history.rgb * g_Opacity * g_Brightness, saturate((1.0 - history.a) * g_Opacity));
}
