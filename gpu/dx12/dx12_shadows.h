#pragma once

// The Direct3D 12 renderer's sun shadows and bloom settings, and the pure
// half of the sun shadow: the caster test, the sun direction taken from the
// casters' directional lights, the light matrix with the sun block the
// pixel shader reads, and the plan of the shadow pass's draws.
//
// The settings instances are made on first use (thread-safe static
// initialisation) from the environment; afterwards only their enabled flags
// change, through the run-time switches.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "gpu/dx12/dx12_batch.h"
#include "gpu/dx12/dx12_state.h"

namespace tervalo {

// Reads one environment variable; null when it is not set.
using Dx12EnvReader = std::function<const char*(const char*)>;

struct ShadowSettings {
  bool enabled = false;
  uint32_t map_size = 2048;
  float radius = 30.0f;
  float depth_range = 150.0f;
  float bias = 0.0006f;
  float slope_bias = 0.003f;
  float filter_radius = 1.5f;  // texels
  float strength = 0.75f;
};

struct BloomSettings {
  bool enabled = false;
  float intensity = 1.0f;
  std::array<float, 3> threshold{0.75f, 0.75f, 0.75f};
  std::array<float, 3> tint{1.0f, 1.0f, 1.0f};
  float blur_step = 2.0f;  // in units of 0.0025 of the texture
  int32_t blur_iterations = 2;
  float saturation = 0.5f;
  bool accumulate = false;
  float accumulation_fade = 0.3f;
  float bright_pass_scale = 0.5f;
};

// An effect's on-switch: set, nonempty and not "0".
bool dx12_env_switch(const char* value);
// The leading number of `value` (as strtof reads it) when it is finite and
// within lo..hi; otherwise nothing.
std::optional<float> dx12_env_number(const char* value, float lo, float hi);

// KESTRIN_SHADOWS, _SHADOW_SIZE, _RADIUS, _BIAS, _SLOPE_BIAS, _FILTER and
// _STRENGTH; a value out of range or not a number keeps the default.
ShadowSettings read_shadow_settings(const Dx12EnvReader& env);
// KESTRIN_BLOOM, _INTENSITY, _THRESHOLD and _ACCUMULATE.
BloomSettings read_bloom_settings(const Dx12EnvReader& env);
// KESTRIN_SHADOW_FLIP: its first character is "1".
bool read_shadow_flip(const Dx12EnvReader& env);

// The process-wide instances, read from the environment on first use.
ShadowSettings& shadow_settings();
BloomSettings& bloom_settings();
bool shadow_flip();

// The run-time switch: sets the enabled flag. Off stops the shadow's use
// (releasing nothing); on, with a device and the resources not ready,
// builds them, writing "[shadows] unavailable: " and the reason to
// standard error when that fails.
void dx12_set_shadows_enabled(bool on);

// Whether a batch casts a sun shadow: hardware-transformed, not packed, a
// lighting slot within the recorded blocks with a light on, depth writes,
// blend class 0, no render-target sampling, neither through nor clear, and
// drawn into the display framebuffer (`display_address`, AND 0x1FFFF0).
bool shadow_caster_test(const Dx12Batch& batch, std::span<const uint8_t> light_blocks,
                        uint32_t display_address);

// The indices of the batches that pass the caster test, in order.
std::vector<uint32_t> dx12_shadow_casters(std::span<const Dx12Batch> batches,
                                          std::span<const uint8_t> light_blocks,
                                          uint32_t display_address);

// The unit direction towards the sun: the casters' directional lights that
// are on, each weighted by the luminance of its diffuse colour, a block
// counted once for each run of casters sharing it; negated by `flip`.
// Nothing when the sum is shorter than 1e-6 or not finite.
std::optional<std::array<float, 3>> dx12_sun_direction(std::span<const Dx12Batch> batches,
                                                       std::span<const uint8_t> light_blocks,
                                                       uint32_t display_address, bool flip);
// The frame's walk: the casters (as dx12_shadow_casters, into `casters`,
// whose capacity is kept) and the sun direction, found in one pass over the
// batches while each caster's lighting block is at hand.
std::optional<std::array<float, 3>> dx12_sun_and_casters(std::span<const Dx12Batch> batches,
                                                         std::span<const uint8_t> light_blocks,
                                                         uint32_t display_address, bool flip,
                                                         std::vector<uint32_t>* casters);

// The sun block (lighting block 4096), rows of four floats. Rows 0..2 are
// the light matrix of camera-relative positions.
using Dx12SunBlock = std::array<float, 24>;
// All zero without a sun; row 3.x is 1 when the shadow pass runs.
Dx12SunBlock build_sun_block(const std::optional<std::array<float, 3>>& sun,
                             const ShadowSettings& settings, bool pass_runs);

// One draw of the shadow pass.
struct Dx12ShadowDraw {
  uint32_t batch = 0;     // index in the frame's batches
  bool cutout = false;    // the cutout pipeline, with the batch's texture
  bool send_constants = false;  // UvScaleOffset differs from the last sent
  bool strip = false;           // primitive 4
};
// The draws of the shadow pass in order. `has_gpu_texture` tells whether a
// batch's texture cache entry has a GPU resource.
std::vector<Dx12ShadowDraw> plan_shadow_draws(
    std::span<const Dx12Batch> batches, std::span<const uint32_t> casters,
    const std::function<bool(const Dx12Batch&)>& has_gpu_texture);
std::vector<Dx12ShadowDraw> plan_shadow_draws(
    std::span<const Dx12Batch> batches, std::span<const uint8_t> light_blocks,
    uint32_t display_address, const std::function<bool(const Dx12Batch&)>& has_gpu_texture);

}  // namespace tervalo
