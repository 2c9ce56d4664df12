#pragma once

// Vertex lighting as the GE does it: the light set that the lighting
// registers describe, its evaluation per vertex (or per fragment), the
// constant-normal reduction the GPU applies as a colour scale and bias, and
// the lighting block of the GPU's per-pixel lighting.
//
// Non-finite register values are absorbed, never passed on as a crash:
// degenerate vectors become (0, 0, 1), invalid specular powers, spot
// cutoffs and exponents become 0, a non-positive attenuation denominator
// switches the light off for that vertex, and colour channels that come out
// NaN are 0.
//
// Thread rule: every function is reentrant except build_gpu_light_block's
// trace, which belongs to the thread that runs GE lists. The two switches are
// atomic and may be set from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "ge/ge_math.h"
#include "ge/ge_state.h"

namespace tervalo {

// v / |v|; (0, 0, 1) when v·v is not finite or at most 1e-30.
Vec3 normalize_or_z(Vec3 v);
// The same with (0, 0, 0) for a degenerate vector.
Vec3 normalize_or_zero(Vec3 v);

using Color4 = std::array<float, 4>;  // red, green, blue, alpha in 0..1

struct GeLight {
  bool enabled = false;
  uint32_t computation = 0;  // 0 ambient+diffuse, 1 +specular, 2 powered diffuse
  uint32_t type = 0;         // 0 directional, 1 point, 2 and 3 spot
  Vec3 vector;               // direction towards the light, or its position
  Vec3 attenuation;          // constant, linear, quadratic (point and spot)
  Vec3 spot_direction;       // normalised (spot)
  float spot_cutoff = 0.0f;
  float spot_exponent = 0.0f;
  Color4 ambient_color{};
  Color4 diffuse_color{};
  Color4 specular_color{};
};

struct GeLightSet {
  bool enabled = false;          // register 0x17 bit 0; all else zero when false
  uint32_t material_update = 0;  // register 0x53 & 7 when the vertex has a colour
  float material_alpha = 0.0f;
  Color4 material_ambient{};
  Color4 material_diffuse{};
  Color4 material_specular{};
  Color4 emissive{};
  Color4 ambient{};
  float specular_power = 0.0f;
  std::array<GeLight, 4> lights{};
};

// The normalised vector of light `index` (0..3), (0, 0, 1) when degenerate.
Vec3 light_direction(const GeRegisters& registers, uint32_t index);

GeLightSet build_light_set(const GeRegisters& registers, bool vertex_has_color);

// The lit ABGR8888 colour of a vertex with colour `color` at `position`.
// Unless `normal_ready`, `normal` is normalised first and written back.
uint32_t light_vertex(uint32_t color, Vec3 position, Vec3& normal,
                      const GeLightSet& set, bool normal_ready);

// build_light_set, then light_vertex with the normal not yet normalised (the
// caller's normal is left alone). The slow form: one set per call.
uint32_t light_vertex_from_registers(uint32_t color, bool vertex_has_color,
                                     Vec3 position, Vec3 normal,
                                     const GeRegisters& registers);

// The whole draw's lighting for one constant normal as a colour scale and
// bias (colour = saturate(vertex colour × scale + bias), per channel).
// False, with scale and bias unspecified, when an enabled light is not
// directional: the lighting then depends on the position.
bool constant_normal_lighting(const GeLightSet& set, Vec3 normal, Color4* scale,
                              Color4* bias);

// The 512-byte lighting block of the GPU's per-pixel lighting: 32 rows of
// four floats, row 6 holding integer bit patterns (mask, control bits).
struct GpuLightBlock {
  std::array<std::array<float, 4>, 32> rows{};
};
static_assert(sizeof(GpuLightBlock) == 512, "the shader reads 512 bytes");

// Control bits of row 6.
enum : uint32_t {
  kLightBlockCameraEye = 1,    // always: the eye vector comes from the camera
  kLightBlockShowNormals = 4,  // KESTRIN_PER_PIXEL_LIGHTING is "normals"
  kLightBlockShadows = 8,      // shadow_lighting_enabled()
  kLightBlockShadowDebug = 16, // KESTRIN_SHADOWS is "debug"
};

// Builds the block for the view matrix of `matrices`. When
// KESTRIN_TRACE_LIGHTS is set (read once), first writes the "[light-set]"
// line of a light configuration not seen before to stderr.
GpuLightBlock build_gpu_light_block(const GeLightSet& set,
                                    const GeMatrixState& matrices);

// The world position that the view matrix maps to the origin; (0, 0, 0)
// when its 3×3 part is singular or not finite.
Vec3 camera_position(const Matrix12& view);

// The light configurations already traced: at most 400 hashes.
struct LightTraceSeen {
  static constexpr size_t kMaxEntries = 400;
  std::unordered_set<uint64_t> hashes;
};

// The "[light-set]" line (without line end) for a configuration not yet in
// `seen`, which then records it; nothing when it was seen or `seen` is full
// (the 400th new configuration is recorded but not written).
std::optional<std::string> light_trace_line(const GeLightSet& set,
                                            const GeMatrixState& matrices,
                                            LightTraceSeen& seen);

// Tests: forgets the configurations build_gpu_light_block has traced.
void reset_light_trace();

// The run-time lighting switches, read when first used from
// KESTRIN_PER_PIXEL_LIGHTING and KESTRIN_SHADOWS (on when set, not empty and
// not "0"), so that the settings file's export reaches them, and changed by
// the PC settings bridge. Any thread.
bool per_pixel_lighting_enabled();
bool shadow_lighting_enabled();
void set_per_pixel_lighting(bool on);
void set_shadow_lighting(bool on);

}  // namespace tervalo
