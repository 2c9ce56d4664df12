#pragma once

// The plan of the Direct3D 12 renderer's bloom pass: when it may run, and
// its passes in order (bright pass, blur pairs, additive composite) with
// their sources, destinations, viewports and constants. Pure.

#include <cstdint>
#include <vector>

#include "gpu/dx12/dx12_shadows.h"

namespace tervalo {

// The 16 root constants at b1 the bloom shader reads.
struct Dx12BloomParams {
  float uv_offset[2] = {};
  float secondary_uv_offset[2] = {};
  float input_threshold[4] = {};
  float output_colour[4] = {};
  float input_scale = 0.0f;
  float saturation = 0.0f;
  float accum_fade = 0.0f;
  uint32_t flags = 0;  // bit 0 four-tap blur, bit 1 bright pass, bit 2 accumulate
};
static_assert(sizeof(Dx12BloomParams) == 16 * 4, "16 root constants");

inline constexpr uint32_t kBloomFourTap = 1;
inline constexpr uint32_t kBloomBrightPass = 2;
inline constexpr uint32_t kBloomAccumulate = 4;

// Where a bloom draw reads or writes: a bloom target, or the display target.
enum class Dx12BloomSurface : uint32_t { Bloom0, Bloom1, Display };

struct Dx12BloomDraw {
  Dx12BloomSurface source = Dx12BloomSurface::Display;
  Dx12BloomSurface destination = Dx12BloomSurface::Bloom0;
  bool composite = false;  // the composite pipeline, else the bloom one
  uint32_t viewport_width = 0;
  uint32_t viewport_height = 0;
  Dx12BloomParams params;
};

struct Dx12BloomPlan {
  uint32_t current = 0;  // the target written last once the pass is done
  std::vector<Dx12BloomDraw> draws;
};

// The run-time switch: sets the enabled flag; on, with a device and the
// pipelines not ready, builds them, writing "[velmor-post] bloom
// unavailable: " and the reason to standard error when that fails. Off
// releases nothing.
void dx12_set_bloom_enabled(bool on);

// Whether the bloom pass may run: bloom ready, its targets available, and
// the display target has an MSAA colour resource exactly when the renderer
// uses 2 or more samples.
bool dx12_bloom_allowed(bool bloom_ready, bool targets_available, bool target_has_msaa,
                        uint32_t msaa_count);

// The draws of one pass. `previous_current` is the index written last,
// `history_valid` whether a bloom pass ran before in this run.
Dx12BloomPlan plan_bloom_pass(const BloomSettings& settings, uint32_t previous_current,
                              bool history_valid, uint32_t bloom_width, uint32_t bloom_height,
                              uint32_t render_width, uint32_t render_height);

}  // namespace tervalo
