/*
 * Computes vertex lighting from the GE registers and prepares the same lighting for the GPU.
 * build_light_set decodes the registers once into a GeLightSet with cleaned values, and the other
 * routines work from that set. light_vertex lights one vertex on the CPU, constant_normal_lighting
 * reduces directional lighting under a single normal to a colour scale and bias, and
 * build_gpu_light_block packs the set into rows with the lights moved into view space. The two CPU
 * routes share the diffuse and specular factor helpers, so a change to those affects both. The two
 * process-wide switches are atomics filled from the environment on first use unless a setter came
 * first.
 */
#include "ge/lighting.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

#include "runtime/environment.h"

namespace tervalo {
namespace {

// Exact, case-sensitive match; an unset variable matches nothing.
bool environment_equals(const char* name, const char* text) {
  std::optional<std::string> value = env_value(name);
  return value && *value == text;
}

// A register colour (red in the low byte) with the given alpha.
Color4 register_color(uint32_t word, float alpha) {
  // The word's top byte is ignored, so callers that want it as alpha must pass it themselves, as
  // light_vertex does.
  return {static_cast<float>(word & 0xFF) / 255.0f,
          static_cast<float>((word >> 8) & 0xFF) / 255.0f,
          static_cast<float>((word >> 16) & 0xFF) / 255.0f, alpha};
}

// Takes three consecutive registers as x, y and z.
Vec3 float_vector(const GeRegisters& registers, uint32_t command) {
  return {float_register(registers, command), float_register(registers, command + 1),
          float_register(registers, command + 2)};
}

// channel × 255 rounded half away from zero, within 0..255; NaN gives 0.
uint32_t channel_byte(float channel) {
  const float scaled = channel * 255.0f;
  // Written as a negated comparison so that NaN lands here too. With the upper test below, lroundf
  // only sees values between 0 and 255.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<uint32_t>(std::lroundf(scaled));
}

// Types are two-bit values, so 2 and 3 both count as spots.
bool is_spot(uint32_t type) { return type >= 2; }

// The diffuse factor of light steps 5.5 (f, or nothing when skipped).
std::optional<float> diffuse_factor(const GeLight& light, float power, float l_dot_n) {
  float f = l_dot_n;
  // Computation 2 raises the cosine to the specular power: 0.5 with power 2 gives 0.25. With power
  // 0 the factor is 1 at any angle, even for a light behind the surface.
  if (light.computation == 2) {
    if (power <= 0.0f) {
      f = 1.0f;
    } else if (f > 0.0f) {
      f = std::pow(f, power);
    } else {
      return std::nullopt;
    }
  }
  if (f > 0.0f) return f;
  return std::nullopt;
}

// The specular factor of step 5.6 (k, or nothing when skipped).
std::optional<float> specular_factor(const GeLight& light, float power, Vec3 l, Vec3 n,
                                     float l_dot_n) {
  // Only computation 1 has a highlight. The negated test rejects NaN as well, while a grazing
  // light with a cosine of exactly 0 passes.
  if (light.computation != 1 || !(l_dot_n >= 0.0f)) return std::nullopt;
  // The half vector uses a fixed +z eye direction, so the highlight does not depend on where the
  // viewer is. A light along -z cancels the sum and falls back to +z.
  const Vec3 h = normalize_or_z(l + Vec3{0.0f, 0.0f, 1.0f});
  if (power <= 0.0f) return 1.0f;
  float k = dot(h, n);
  if (!(k > 0.0f)) return std::nullopt;
  k = std::pow(k, power);
  // Checked again because a large power can underflow to zero.
  if (!(k > 0.0f)) return std::nullopt;
  return k;
}

}  // namespace

namespace {

// -1 until first used; then 0 or 1.
std::atomic<int> per_pixel_lighting_state{-1};
std::atomic<int> shadow_lighting_state{-1};

// Reads the environment at most until a value is stored. If another thread or a setter stores one
// first, the exchange fails, loads that value into `value`, and it wins over the environment.
bool read_switch(std::atomic<int>& state, const char* name) {
  int value = state.load();
  if (value < 0) {
    const int read = env_switch(name) ? 1 : 0;
    value = state.compare_exchange_strong(value, read) ? read : value;
  }
  return value != 0;
}

}  // namespace

bool per_pixel_lighting_enabled() {
  return read_switch(per_pixel_lighting_state, "KESTRIN_PER_PIXEL_LIGHTING");
}
bool shadow_lighting_enabled() { return read_switch(shadow_lighting_state, "KESTRIN_SHADOWS"); }
// Called before the first query, this keeps the environment variable from being consulted by
// read_switch.
void set_per_pixel_lighting(bool on) { per_pixel_lighting_state.store(on ? 1 : 0); }
void set_shadow_lighting(bool on) { shadow_lighting_state.store(on ? 1 : 0); }

// The squared length is tested, so vectors shorter than about 1e-15 count as zero; one whose
// square overflows to infinity takes the fallback too. The result is a usable unit vector even for
// bad input.
Vec3 normalize_or_z(Vec3 v) {
  const float d = dot(v, v);
  if (!std::isfinite(d) || d <= 1e-30f) return {0.0f, 0.0f, 1.0f};
  return v * (1.0f / std::sqrt(d));
}

// Same tests as normalize_or_z, but the fallback is the zero vector, so a caller can detect it and
// dot products with it vanish.
Vec3 normalize_or_zero(Vec3 v) {
  const float d = dot(v, v);
  if (!std::isfinite(d) || d <= 1e-30f) return {};
  return v * (1.0f / std::sqrt(d));
}

Vec3 light_direction(const GeRegisters& registers, uint32_t index) {
  // The index wraps at four. The vector is normalised whatever the light's type, so for a
  // positional light this is the direction from the origin to it.
  return normalize_or_z(float_vector(registers, 0x63 + 3 * (index & 3)));
}

GeLightSet build_light_set(const GeRegisters& registers, bool vertex_has_color) {
  GeLightSet set;
  set.enabled = (registers[0x17] & 1) != 0;
  // The rest of the set keeps its defaults, so users must test `enabled` first.
  if (!set.enabled) return set;
  // Bit 1 takes the ambient material from the vertex colour, bit 2 the diffuse and bit 4 the
  // specular. A vertex without a colour forces 0, so the register materials apply.
  set.material_update = vertex_has_color ? (registers[0x53] & 7) : 0;
  set.material_alpha = static_cast<float>(registers[0x58] & 0xFF) / 255.0f;
  set.material_ambient = register_color(registers[0x55], set.material_alpha);
  set.material_diffuse = register_color(registers[0x56], set.material_alpha);
  set.material_specular = register_color(registers[0x57], set.material_alpha);
  set.emissive = register_color(registers[0x54], 0.0f);
  set.ambient = register_color(registers[0x5C],
                               static_cast<float>(registers[0x5D] & 0xFF) / 255.0f);
  const float power = float_register(registers, 0x5B);
  // A NaN, infinite or negative power becomes 0, which the factor helpers treat as a constant
  // factor of 1.
  set.specular_power = (std::isfinite(power) && power >= 0.0f) ? power : 0.0f;
  for (uint32_t i = 0; i < 4; ++i) {
    GeLight& light = set.lights[i];
    light.enabled = (registers[0x18 + i] & 1) != 0;
    if (!light.enabled) continue;
    const uint32_t kind = registers[0x5F + i];
    // Two fields in one word: 0x0201 means computation 1 and type 2.
    light.computation = kind & 3;
    light.type = (kind >> 8) & 3;
    light.vector = float_vector(registers, 0x63 + 3 * i);
    // The same three registers hold a direction for type 0 and a position for the others, so only
    // the direction is normalised. Attenuation is read for positional lights alone.
    if (light.type == 0) {
      light.vector = normalize_or_z(light.vector);
    } else {
      light.attenuation = float_vector(registers, 0x7B + 3 * i);
    }
    if (is_spot(light.type)) {
      light.spot_direction = normalize_or_z(float_vector(registers, 0x6F + 3 * i));
      const float cutoff = float_register(registers, 0x8B + i);
      // A negative cutoff is kept, since it is compared with a cosine; only non-finite values are
      // replaced.
      light.spot_cutoff = std::isfinite(cutoff) ? cutoff : 0.0f;
      const float exponent = float_register(registers, 0x87 + i);
      light.spot_exponent = (std::isfinite(exponent) && exponent >= 0.0f) ? exponent : 0.0f;
    }
    light.ambient_color = register_color(registers[0x8F + 3 * i], 1.0f);
    light.diffuse_color = register_color(registers[0x90 + 3 * i], 1.0f);
    light.specular_color = register_color(registers[0x91 + 3 * i], 1.0f);
  }
  return set;
}

uint32_t light_vertex(uint32_t color, Vec3 position, Vec3& normal, const GeLightSet& set,
                      bool normal_ready) {
  // With lighting off the colour passes through and `normal` is not touched.
  if (!set.enabled) return color;
  const Color4 vc = register_color(color, static_cast<float>(color >> 24) / 255.0f);
  // Position, normal and light vectors must be in one space, the one before the view transform,
  // because the set holds the register vectors unchanged by it.
  const Color4& a = (set.material_update & 1) ? vc : set.material_ambient;
  const Color4& d = (set.material_update & 2) ? vc : set.material_diffuse;
  const Color4& sp = (set.material_update & 4) ? vc : set.material_specular;

  float result[4];
  for (int c = 0; c < 3; ++c) result[c] = set.emissive[c] + a[c] * set.ambient[c];
  // Alpha comes from the ambient term alone; the lights below add to the first three channels
  // only.
  result[3] = a[3] * set.ambient[3];
  // Normalises the caller's vector in place, so a caller that lights the same normal again can
  // pass normal_ready and skip the work.
  if (!normal_ready) normal = normalize_or_z(normal);
  const Vec3 n = normal;

  for (const GeLight& light : set.lights) {
    if (!light.enabled) continue;
    float att = 1.0f;
    Vec3 l = light.vector;
    if (light.type != 0) {
      const Vec3 delta = light.vector - position;
      const float dd = dot(delta, delta);
      // An overflowing distance counts as 0 instead of spreading infinity into the attenuation.
      const float dist = (std::isfinite(dd) && dd > 0.0f) ? std::sqrt(dd) : 0.0f;
      l = normalize_or_z(delta);
      // With factors (1, 0, 0.25) and distance 2 the divisor is 2 and the light arrives at half
      // strength. A divisor that is zero, negative or NaN switches the light off, and one below 1
      // can't brighten it.
      const float den = light.attenuation.x + light.attenuation.y * dist +
                        light.attenuation.z * dist * dist;
      att = den > 0.0f ? 1.0f / den : 0.0f;
      att = std::clamp(att, 0.0f, 1.0f);
    }
    if (is_spot(light.type)) {
      // `l` points from the vertex to the light, and the stored direction is compared with it as
      // it stands. At a cosine of 0.9 with cutoff 0.8 and exponent 2 the light keeps 0.81; below
      // the cutoff it is 0.
      float s = dot(l, light.spot_direction);
      if (!std::isfinite(s)) s = 0.0f;
      if (s < light.spot_cutoff) {
        att = 0.0f;
      } else if (light.spot_exponent > 0.0f) {
        att = att * (s > 0.0f ? std::pow(s, light.spot_exponent) : 0.0f);
      }
    }
    // The light's ambient part is attenuated and cut by the spot cone like the other parts, but
    // ignores the normal.
    for (int c = 0; c < 3; ++c) result[c] += a[c] * light.ambient_color[c] * att;
    const float l_dot_n = dot(l, n);
    if (std::optional<float> f = diffuse_factor(light, set.specular_power, l_dot_n)) {
      for (int c = 0; c < 3; ++c) result[c] += d[c] * light.diffuse_color[c] * *f * att;
    }
    if (std::optional<float> k = specular_factor(light, set.specular_power, l, n, l_dot_n)) {
      for (int c = 0; c < 3; ++c) result[c] += sp[c] * light.specular_color[c] * *k * att;
    }
  }
  // Clamping waits until everything is summed: two contributions of 0.7 give 1.4 and end as 255.
  return channel_byte(result[0]) | channel_byte(result[1]) << 8 |
         channel_byte(result[2]) << 16 | channel_byte(result[3]) << 24;
}

uint32_t light_vertex_from_registers(uint32_t color, bool vertex_has_color, Vec3 position,
                                     Vec3 normal, const GeRegisters& registers) {
  // Decodes the registers on each call. To light many vertices, build the set once and call
  // light_vertex directly.
  const GeLightSet set = build_light_set(registers, vertex_has_color);
  return light_vertex(color, position, normal, set, false);
}

// Finds scale and bias such that lit colour = vertex colour x scale + bias. Terms whose material
// comes from the vertex go into the scale, the rest into the bias. Neither is clamped, so sums may
// exceed 1.
bool constant_normal_lighting(const GeLightSet& set, Vec3 normal, Color4* scale,
                              Color4* bias) {
  Color4& sc = *scale;
  Color4& bi = *bias;
  sc = {0.0f, 0.0f, 0.0f, 0.0f};
  bi = {set.emissive[0], set.emissive[1], set.emissive[2], 0.0f};
  if (!set.enabled) {
    sc = {1.0f, 1.0f, 1.0f, 1.0f};
    bi = {0.0f, 0.0f, 0.0f, 0.0f};
    return true;
  }
  for (const GeLight& light : set.lights) {
    // A positional light varies with the vertex position and can't be folded. Scale and bias have
    // already been written by then, so they mean nothing after false.
    if (light.enabled && light.type != 0) return false;
  }
  const Vec3 n = normalize_or_z(normal);
  const uint32_t update = set.material_update;
  // With a vertex ambient material, global ambient 0.2 and one light's ambient 0.3, the scale gets
  // 0.5 and the bias only the emissive colour. Alpha goes to one side or the other, never both.
  if (update & 1) {
    for (int c = 0; c < 3; ++c) sc[c] += set.ambient[c];
    sc[3] = set.ambient[3];
  } else {
    for (int c = 0; c < 3; ++c) bi[c] += set.ambient[c] * set.material_ambient[c];
    bi[3] = set.ambient[3] * set.material_ambient[3];
  }
  for (const GeLight& light : set.lights) {
    if (!light.enabled) continue;
    for (int c = 0; c < 3; ++c) {
      if (update & 1) {
        sc[c] += light.ambient_color[c];
      } else {
        bi[c] += light.ambient_color[c] * set.material_ambient[c];
      }
    }
    // Uses the light vector as it is, because build_light_set has already normalised it for type
    // 0.
    const float l_dot_n = dot(light.vector, n);
    if (std::optional<float> f = diffuse_factor(light, set.specular_power, l_dot_n)) {
      for (int c = 0; c < 3; ++c) {
        if (update & 2) {
          sc[c] += *f * light.diffuse_color[c];
        } else {
          bi[c] += *f * light.diffuse_color[c] * set.material_diffuse[c];
        }
      }
    }
    if (std::optional<float> k =
            specular_factor(light, set.specular_power, light.vector, n, l_dot_n)) {
      for (int c = 0; c < 3; ++c) {
        if (update & 4) {
          sc[c] += *k * light.specular_color[c];
        } else {
          bi[c] += *k * light.specular_color[c] * set.material_specular[c];
        }
      }
    }
  }
  return true;
}

Vec3 camera_position(const Matrix12& v) {
  // Row-vector form: p' = p·R + t with R[r][c] = v[3r + c].
  const float r00 = v[0], r01 = v[1], r02 = v[2];
  const float r10 = v[3], r11 = v[4], r12 = v[5];
  const float r20 = v[6], r21 = v[7], r22 = v[8];
  // Cofactors of the first row, used for the determinant and again as the first column of the
  // inverse.
  const float c00 = r11 * r22 - r12 * r21;
  const float c01 = r12 * r20 - r10 * r22;
  const float c02 = r10 * r21 - r11 * r20;
  const float det = r00 * c00 + r01 * c01 + r02 * c02;
  // A view matrix that can't be inverted gives the origin.
  if (!std::isfinite(det) || std::fabs(det) < 1e-20f) return {};
  const float inv = 1.0f / det;
  // The inverse is the transposed cofactor matrix over the determinant.
  const float i00 = c00 * inv, i01 = (r02 * r21 - r01 * r22) * inv,
              i02 = (r01 * r12 - r02 * r11) * inv;
  const float i10 = c01 * inv, i11 = (r00 * r22 - r02 * r20) * inv,
              i12 = (r02 * r10 - r00 * r12) * inv;
  const float i20 = c02 * inv, i21 = (r01 * r20 - r00 * r21) * inv,
              i22 = (r00 * r11 - r01 * r10) * inv;
  // The camera is the point that the view maps to zero, so p = -t x inverse(R). With no rotation
  // and t = (0, 0, -10) it is (0, 0, 10); with a scale of 2 it is (0, 0, 5), which a plain
  // transpose would get wrong.
  const Vec3 t{-v[9], -v[10], -v[11]};
  // "+ 0.0f" turns a negative zero into zero (the trace prints "-0" otherwise).
  return {t.x * i00 + t.y * i10 + t.z * i20 + 0.0f, t.x * i01 + t.y * i11 + t.z * i21 + 0.0f,
          t.x * i02 + t.y * i12 + t.z * i22 + 0.0f};
}

std::optional<std::string> light_trace_line(const GeLightSet& set,
                                            const GeMatrixState& matrices,
                                            LightTraceSeen& seen) {
  // The 64-bit FNV-1a start value and prime, applied to whole 32-bit words. Only enabled lights'
  // type, computation, vector and diffuse colour are mixed in, so a change of ambient colour or
  // camera alone brings no new line.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](float value) {
    hash ^= std::bit_cast<uint32_t>(value);
    hash *= 0x100000001B3ull;
  };
  for (const GeLight& light : set.lights) {
    if (!light.enabled) continue;
    mix(static_cast<float>(light.type));
    mix(static_cast<float>(light.computation));
    mix(light.vector.x);
    mix(light.vector.y);
    mix(light.vector.z);
    for (int c = 0; c < 3; ++c) mix(light.diffuse_color[c]);
  }
  if (seen.hashes.size() >= LightTraceSeen::kMaxEntries) return std::nullopt;
  if (!seen.hashes.insert(hash).second) return std::nullopt;
  // The entry that fills the set is stored but not printed, so at most kMaxEntries - 1 lines are
  // written before a reset.
  if (seen.hashes.size() >= LightTraceSeen::kMaxEntries) return std::nullopt;

  std::ostringstream out;
  auto triple = [&out](const char* label, float x, float y, float z) {
    out << label << "=(" << x << "," << y << "," << z << ")";
  };
  out << "[light-set]";
  for (uint32_t i = 0; i < 4; ++i) {
    const GeLight& light = set.lights[i];
    if (!light.enabled) continue;
    out << " L" << i << " type=" << light.type << " comp=" << light.computation;
    triple(" vec", light.vector.x, light.vector.y, light.vector.z);
    triple(" diff", light.diffuse_color[0], light.diffuse_color[1], light.diffuse_color[2]);
    triple(" amb", light.ambient_color[0], light.ambient_color[1], light.ambient_color[2]);
  }
  const Matrix12 view = matrix_floats(matrices.view);
  const Matrix12 world = matrix_floats(matrices.world);
  const Vec3 camera = camera_position(view);
  triple(" global_amb", set.ambient[0], set.ambient[1], set.ambient[2]);
  triple(" camera", camera.x, camera.y, camera.z);
  // Elements 9 to 11 are the translation row of the 4 x 3 matrix.
  triple(" world_t", world[9], world[10], world[11]);
  return out.str();
}

namespace {
LightTraceSeen traced_light_sets;  // the configurations KESTRIN_TRACE_LIGHTS wrote
}  // namespace

// Empties the set, so configurations already written can be traced again and the limit starts
// afresh.
void reset_light_trace() { traced_light_sets.hashes.clear(); }

GpuLightBlock build_gpu_light_block(const GeLightSet& set, const GeMatrixState& matrices) {
  // These three are fixed at the first call. The shadow bit below comes from the live switch
  // instead, so set_shadow_lighting takes effect on the next block.
  static const bool trace = env_exists("KESTRIN_TRACE_LIGHTS");
  static const bool show_normals = environment_equals("KESTRIN_PER_PIXEL_LIGHTING", "normals");
  static const bool shadow_debug = environment_equals("KESTRIN_SHADOWS", "debug");
  if (trace) {
    if (std::optional<std::string> line = light_trace_line(set, matrices, traced_light_sets)) {
      std::cerr << *line << std::endl;
    }
  }

  GpuLightBlock block;
  auto& rows = block.rows;
  rows[0] = set.material_ambient;
  rows[1] = set.material_diffuse;
  rows[2] = set.material_specular;
  rows[3] = set.emissive;
  rows[4] = set.ambient;
  rows[5] = {0.0f, 0.0f, 0.0f, set.specular_power};
  uint32_t control = kLightBlockCameraEye;
  if (show_normals) control |= kLightBlockShowNormals;
  if (shadow_lighting_enabled()) control |= kLightBlockShadows;
  if (shadow_debug) control |= kLightBlockShadowDebug;
  // Two integers stored by bit pattern, so the reader must reinterpret the bits; converting them
  // as floats would give almost zero. The light type and computation further down are stored as
  // ordinary float values.
  rows[6] = {std::bit_cast<float>(set.material_update), std::bit_cast<float>(control), 0.0f,
             0.0f};

  const Matrix12 view = matrix_floats(matrices.view);
  for (uint32_t i = 0; i < 4; ++i) {
    const GeLight& light = set.lights[i];
    // A direction is only rotated and then normalised again, in case the view scales; a position
    // takes the translation too.
    const Vec3 vector = light.type == 0
                            ? normalize_or_z(transform_direction(view.data(), light.vector))
                            : transform_point(view.data(), light.vector);
    const Vec3 spot = is_spot(light.type)
                          ? normalize_or_z(transform_direction(view.data(), light.spot_direction))
                          : light.spot_direction;
    auto& r = rows;
    // Six rows for each light after seven shared ones: light 0 starts at row 7, and light 3 fills
    // rows 25 to 30.
    const uint32_t base = 7 + 6 * i;
    r[base] = {vector.x, vector.y, vector.z, static_cast<float>(light.type)};
    r[base + 1] = {light.attenuation.x, light.attenuation.y, light.attenuation.z,
                   static_cast<float>(light.computation)};
    r[base + 2] = {spot.x, spot.y, spot.z, light.spot_cutoff};
    r[base + 3] = {light.ambient_color[0], light.ambient_color[1], light.ambient_color[2],
                   light.spot_exponent};
    // Disabled lights are written as well, with their default values, so the last component is
    // what tells the reader to skip them.
    r[base + 4] = {light.diffuse_color[0], light.diffuse_color[1], light.diffuse_color[2],
                   light.enabled ? 1.0f : 0.0f};
    r[base + 5] = {light.specular_color[0], light.specular_color[1], light.specular_color[2],
                   0.0f};
  }
  return block;
}

}  // namespace tervalo
