/*
 * Works out on the CPU which batches cast a sun shadow, where the sun stands and how its view is
 * laid out, and reads the shadow and bloom settings from the environment. dx12_sun_and_casters
 * turns a frame's batches and lighting blocks into caster indices and a sun direction.
 * build_sun_block makes the matrix and constants from the direction, and plan_shadow_draws makes
 * the draw list from the indices. Those steps work from their arguments alone, while the settings
 * are read on first use and then kept for the life of the process.
 */
#include "gpu/dx12/dx12_shadows.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tervalo {
namespace {

// The mask dx12_set_display_framebuffer applies, so both sides of the comparison have the same
// form: 0x04088000 becomes 0x088000.
constexpr uint32_t kTargetMask = 0x1FFFF0;

const char* process_env(const char* name) { return std::getenv(name); }

// A missing or refused value leaves the field at its default.
void read_number(const Dx12EnvReader& env, const char* name, float lo, float hi, float* field) {
  if (const auto value = dx12_env_number(env(name), lo, hi)) *field = *value;
}

// Copied bytewise because the block is a plain byte array with no promise of float alignment.
float load_float(const uint8_t* bytes) {
  float value = 0.0f;
  std::memcpy(&value, bytes, sizeof(float));
  return value;
}

// Whether one of a lighting block's four lights is on (diffuse row w).
bool any_light_on(const uint8_t* block) {
  // A row is 16 bytes and w is at byte 12 of it: light 0 reads byte 11 * 16 + 12 = 188 and light 3
  // reads byte 476.
  for (uint32_t light = 0; light < 4; ++light) {
    if (load_float(block + (11 + 6 * light) * 16 + 12) != 0.0f) return true;
  }
  return false;
}

// The caster test short of the lights: the batch's own fields and a slot
// within the recorded blocks.
bool state_casts(const Dx12Batch& batch, std::span<const uint8_t> light_blocks,
                 uint32_t display_address) {
  const uint32_t slot = batch.native.lighting_slot;
  const GeDrawState& st = batch.state;
  // Slots count from 1, and 0 means no lighting block. The upper bound keeps later reads inside
  // light_blocks: slot 3 needs three whole blocks recorded.
  return batch.hardware && !batch.packed && slot != 0 &&
         slot <= light_blocks.size() / kDx12LightBlockBytes && st.depth_write != 0 &&
         !batch.samples_target && st.through == 0 && st.clear == 0 &&
         (st.fb_address & kTargetMask) == display_address && batch.blend_class() == 0;
}

}  // namespace

// On for anything but unset, empty or exactly "0", so "false" and "00" both switch it on.
bool dx12_env_switch(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// Out-of-range values are refused, not clamped, so the caller keeps its default. Parsing stops at
// the first character that does not fit: "12abc" reads as 12, while "abc" gives nothing.
std::optional<float> dx12_env_number(const char* value, float lo, float hi) {
  if (value == nullptr) return std::nullopt;
  char* end = nullptr;
  const float number = std::strtof(value, &end);
  if (end == value || !std::isfinite(number) || number < lo || number > hi) return std::nullopt;
  return number;
}

ShadowSettings read_shadow_settings(const Dx12EnvReader& env) {
  ShadowSettings s;
  s.enabled = dx12_env_switch(env("KESTRIN_SHADOWS"));
  if (const auto size = dx12_env_number(env("KESTRIN_SHADOW_SIZE"), 512.0f, 8192.0f)) {
    // The fraction is dropped: 1500.7 gives 1500.
    s.map_size = static_cast<uint32_t>(*size);
  }
  read_number(env, "KESTRIN_SHADOW_RADIUS", 2.0f, 500.0f, &s.radius);
  read_number(env, "KESTRIN_SHADOW_BIAS", 0.0f, 0.1f, &s.bias);
  read_number(env, "KESTRIN_SHADOW_SLOPE_BIAS", 0.0f, 0.1f, &s.slope_bias);
  read_number(env, "KESTRIN_SHADOW_FILTER", 0.0f, 8.0f, &s.filter_radius);
  read_number(env, "KESTRIN_SHADOW_STRENGTH", 0.0f, 1.0f, &s.strength);
  return s;
}

BloomSettings read_bloom_settings(const Dx12EnvReader& env) {
  BloomSettings s;
  s.enabled = dx12_env_switch(env("KESTRIN_BLOOM"));
  read_number(env, "KESTRIN_BLOOM_INTENSITY", 0.0f, 8.0f, &s.intensity);
  if (const auto threshold = dx12_env_number(env("KESTRIN_BLOOM_THRESHOLD"), 0.0f, 1.0f)) {
    // One number sets the threshold of all three channels.
    s.threshold = {*threshold, *threshold, *threshold};
  }
  if (const auto accumulate = dx12_env_number(env("KESTRIN_BLOOM_ACCUMULATE"), 0.0f, 1.0f)) {
    // Any accepted value except 0 switches it on, so 0.5 does too; an unset variable keeps the
    // default.
    s.accumulate = *accumulate != 0.0f;
  }
  return s;
}

// Only the first character counts: "1" and "10" flip, "true" does not, unlike with
// dx12_env_switch.
bool read_shadow_flip(const Dx12EnvReader& env) {
  const char* value = env("KESTRIN_SHADOW_FLIP");
  return value != nullptr && value[0] == '1';
}

// The environment is read at the first call only. The reference is writable, and
// dx12_set_shadows_enabled changes the running settings through it.
ShadowSettings& shadow_settings() {
  static ShadowSettings settings = read_shadow_settings(process_env);
  return settings;
}

BloomSettings& bloom_settings() {
  static BloomSettings settings = read_bloom_settings(process_env);
  return settings;
}

bool shadow_flip() {
  static const bool flip = read_shadow_flip(process_env);
  return flip;
}

bool shadow_caster_test(const Dx12Batch& batch, std::span<const uint8_t> light_blocks,
                        uint32_t display_address) {
  // state_casts has to come first: it rejects slot 0 and slots past the end, either of which would
  // put the block pointer outside light_blocks.
  return state_casts(batch, light_blocks, display_address) &&
         any_light_on(light_blocks.data() +
                      (batch.native.lighting_slot - 1) * size_t{kDx12LightBlockBytes});
}

// The indices come out in ascending order, so casters keep the order of the batches.
std::vector<uint32_t> dx12_shadow_casters(std::span<const Dx12Batch> batches,
                                          std::span<const uint8_t> light_blocks,
                                          uint32_t display_address) {
  std::vector<uint32_t> casters;
  casters.reserve(batches.size());
  for (uint32_t i = 0; i < batches.size(); ++i) {
    if (shadow_caster_test(batches[i], light_blocks, display_address)) casters.push_back(i);
  }
  return casters;
}

namespace {

// Adds the directional lights of a block that are on, each weighted by the
// luminance of its diffuse colour, to `sum`.
void add_sun_lights(const uint8_t* block, double sum[3]) {
  for (uint32_t light = 0; light < 4; ++light) {
    // Each light takes six rows: light 1 has its vector in row 13 and its diffuse colour in row
    // 17.
    const uint8_t* vector = block + (7 + 6 * light) * 16;
    const uint8_t* diffuse = block + (11 + 6 * light) * 16;
    // Skips lights that are off, and those whose vector has a non-zero w, which marks a light that
    // is not directional.
    if (load_float(diffuse + 12) == 0.0f || load_float(vector + 12) != 0.0f) continue;
    // The weights add up to 1: a white light of (1, 1, 1) counts fully, a pure blue one only 0.06.
    const double weight = 0.27 * load_float(diffuse) + 0.67 * load_float(diffuse + 4) +
                          0.06 * load_float(diffuse + 8);
    for (uint32_t c = 0; c < 3; ++c) sum[c] += weight * load_float(vector + 4 * c);
  }
}

// The unit sun direction of a light sum, negated by `flip`.
std::optional<std::array<float, 3>> sun_of(const double sum[3], bool flip) {
  // With no directional light, or with lights that cancel out, the length is near zero and there
  // is no sun.
  const double m = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  // A NaN or infinite light gives no sun rather than a direction of NaNs.
  if (!std::isfinite(m) || !(m > 1e-6)) return std::nullopt;
  // A sum of (0, 3, 4) has length 5 and gives (0, 0.6, 0.8), or (0, -0.6, -0.8) when flipped.
  const double sign = flip ? -1.0 : 1.0;
  return std::array<float, 3>{static_cast<float>(sign * sum[0] / m),
                              static_cast<float>(sign * sum[1] / m),
                              static_cast<float>(sign * sum[2] / m)};
}

}  // namespace

// One walk yields both results, and casters matches what dx12_shadow_casters returns. The list can
// be filled even when no sun comes back, for example when the lights that are on are not
// directional.
std::optional<std::array<float, 3>> dx12_sun_and_casters(std::span<const Dx12Batch> batches,
                                                         std::span<const uint8_t> light_blocks,
                                                         uint32_t display_address, bool flip,
                                                         std::vector<uint32_t>* casters) {
  casters->clear();
  double sum[3] = {0.0, 0.0, 0.0};
  uint32_t previous_slot = 0;
  const uint32_t count = static_cast<uint32_t>(batches.size());
  for (uint32_t i = 0; i < count; ++i) {
    const Dx12Batch& batch = batches[i];
    if (!state_casts(batch, light_blocks, display_address)) continue;
    const uint32_t slot = batch.native.lighting_slot;
    const uint8_t* block = light_blocks.data() + (slot - 1) * size_t{kDx12LightBlockBytes};
    if (!any_light_on(block)) continue;
    casters->push_back(i);
    // Batches in a row that share a block add its lights once. Only neighbours are compared, so
    // slots 1, 1, 2, 1 count block 1 twice. The starting 0 never matches, since state_casts
    // refuses slot 0.
    if (slot == previous_slot) continue;
    previous_slot = slot;
    add_sun_lights(block, sum);
  }
  return sun_of(sum, flip);
}

std::optional<std::array<float, 3>> dx12_sun_direction(std::span<const Dx12Batch> batches,
                                                       std::span<const uint8_t> light_blocks,
                                                       uint32_t display_address, bool flip) {
  std::vector<uint32_t> casters;
  return dx12_sun_and_casters(batches, light_blocks, display_address, flip, &casters);
}

// Without a sun the whole block is zero, including the pass flag at index 12. The direction must
// have unit length, as sun_of returns it, because it is used as an axis without being normalised
// again.
Dx12SunBlock build_sun_block(const std::optional<std::array<float, 3>>& sun,
                             const ShadowSettings& settings, bool pass_runs) {
  Dx12SunBlock block{};
  if (!sun) return block;
  const double s[3] = {(*sun)[0], (*sun)[1], (*sun)[2]};
  // The helper axis must not run along the sun, or the cross product shrinks towards zero and the
  // division by length blows up. A sun at (0, 1, 0) therefore uses the X axis, giving right = (0,
  // 0, 1) and up2 = (1, 0, 0).
  const bool steep = std::fabs((*sun)[1]) >= 0.95f;
  const double up[3] = {steep ? 1.0 : 0.0, steep ? 0.0 : 1.0,
                        0.0};
  double right[3] = {up[1] * s[2] - up[2] * s[1], up[2] * s[0] - up[0] * s[2],
                     up[0] * s[1] - up[1] * s[0]};
  const double length =
      std::sqrt(right[0] * right[0] + right[1] * right[1] + right[2] * right[2]);
  for (double& c : right) c /= length;
  const double up2[3] = {s[1] * right[2] - s[2] * right[1], s[2] * right[0] - s[0] * right[2],
                         s[0] * right[1] - s[1] * right[0]};
  const double radius = settings.radius;
  const double depth = 2.0 * settings.depth_range;
  for (int c = 0; c < 3; ++c) {
    // With a radius of 50, a point 50 units along right lands at 1, the edge of the map.
    block[c] = static_cast<float>(right[c] / radius);
    block[4 + c] = static_cast<float>(up2[c] / radius);
    // Depth falls towards the sun, so the nearest surface wins the LESS test. With the 0.5 in
    // block[11], the origin lies at mid-depth, a point depth_range towards the sun at 0 and one
    // equally far behind at 1.
    block[8 + c] = static_cast<float>(-s[c] / depth);
    block[20 + c] = (*sun)[c];
  }
  block[11] = 0.5f;
  block[12] = pass_runs ? 1.0f : 0.0f;
  block[13] = static_cast<float>(settings.map_size);
  block[14] = settings.bias;
  block[15] = settings.filter_radius;
  block[16] = settings.slope_bias;
  block[17] = settings.strength;
  return block;
}

// Gives one draw per caster, in the same order. That order matters, because send_constants is
// relative to the draw before: skipping or reordering draws would leave the wrong texture scale
// and offset bound.
std::vector<Dx12ShadowDraw> plan_shadow_draws(
    std::span<const Dx12Batch> batches, std::span<const uint32_t> casters,
    const std::function<bool(const Dx12Batch&)>& has_gpu_texture) {
  std::vector<Dx12ShadowDraw> draws;
  draws.reserve(casters.size());
  float sent[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  for (const uint32_t index : casters) {
    const Dx12Batch& batch = batches[index];
    Dx12ShadowDraw draw;
    draw.batch = index;
    draw.cutout = batch.state.alpha_test != 0 && batch.state.textured != 0 && has_gpu_texture(batch);
    const float uv[4] = {batch.native.uv_scale[0], batch.native.uv_scale[1],
                         batch.native.uv_offset[0], batch.native.uv_offset[1]};
    // Two neighbouring casters with the same scale and offset send them once; a change in any of
    // the four values sends them again.
    for (int c = 0; c < 4; ++c) draw.send_constants = draw.send_constants || uv[c] != sent[c];
    if (draw.send_constants) std::memcpy(sent, uv, sizeof(uv));
    draw.strip = batch.native.primitive == 4;
    draws.push_back(draw);
  }
  return draws;
}

std::vector<Dx12ShadowDraw> plan_shadow_draws(
    std::span<const Dx12Batch> batches, std::span<const uint8_t> light_blocks,
    uint32_t display_address, const std::function<bool(const Dx12Batch&)>& has_gpu_texture) {
  return plan_shadow_draws(batches, dx12_shadow_casters(batches, light_blocks, display_address),
                           has_gpu_texture);
}

}  // namespace tervalo
