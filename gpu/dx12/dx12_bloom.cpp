/*
 * Turns the bloom settings and the index of the last written target into a list of draws that
 * run_bloom_pass replays in order. The two bloom targets swap roles on each call, so the bright
 * pass can read the previous result while it writes the other target. A blur iteration goes out to
 * that previous target and back, so the composite finds its input in the current target whatever
 * the iteration count.
 */
#include "gpu/dx12/dx12_bloom.h"

namespace tervalo {
namespace {

Dx12BloomSurface bloom_surface(uint32_t index) {
  return index == 0 ? Dx12BloomSurface::Bloom0 : Dx12BloomSurface::Bloom1;
}

Dx12BloomParams blur_params(float du, float dv) {
  Dx12BloomParams p;
  p.uv_offset[0] = du;
  p.uv_offset[1] = dv;
  for (float& c : p.output_colour) c = 1.0f;
  p.input_scale = 1.0f;
  p.saturation = 0.5f;
  p.accum_fade = 1.0f;
  p.flags = kBloomFourTap;
  return p;
}

}  // namespace

bool dx12_bloom_allowed(bool bloom_ready, bool targets_available, bool target_has_msaa,
                        uint32_t msaa_count) {
  return bloom_ready && targets_available && target_has_msaa == (msaa_count >= 2);
}

Dx12BloomPlan plan_bloom_pass(const BloomSettings& settings, uint32_t previous_current,
                              bool history_valid, uint32_t bloom_width, uint32_t bloom_height,
                              uint32_t render_width, uint32_t render_height) {
  Dx12BloomPlan plan;
  // Any non-zero index gives 0, so current stays 0 or 1 and 1 - current names the other target.
  plan.current = previous_current == 0 ? 1 : 0;
  const Dx12BloomSurface c = bloom_surface(plan.current);
  const Dx12BloomSurface p = bloom_surface(1 - plan.current);

  Dx12BloomDraw bright{Dx12BloomSurface::Display, c, false, bloom_width, bloom_height, {}};
  for (int i = 0; i < 3; ++i) bright.params.input_threshold[i] = settings.threshold[i];
  for (float& v : bright.params.output_colour) v = 1.0f;
  bright.params.input_scale = settings.bright_pass_scale;
  bright.params.saturation = settings.saturation;
  bright.params.accum_fade = settings.accumulation_fade;
  // Until a pass has run, the other target holds no bloom to add, so the accumulate bit stays out;
  // with history the flags are 2 | 4 = 6.
  bright.params.flags =
      settings.accumulate && history_valid ? kBloomBrightPass | kBloomAccumulate : kBloomBrightPass;
  plan.draws.push_back(bright);

  const float step = settings.blur_step * 0.0025f;
  // Zero or negative iterations add no blur, and the composite reads the bright pass directly. Two
  // iterations give 1 + 4 + 1 = 6 draws.
  for (int32_t i = 0; i < settings.blur_iterations; ++i) {
    plan.draws.push_back({c, p, false, bloom_width, bloom_height, blur_params(step, 0.0f)});
    plan.draws.push_back({p, c, false, bloom_width, bloom_height, blur_params(0.0f, step)});
  }

  Dx12BloomDraw composite{c, Dx12BloomSurface::Display, true, render_width, render_height, {}};
  for (int i = 0; i < 3; ++i) {
    composite.params.output_colour[i] = settings.intensity * settings.tint[i];
  }
  composite.params.output_colour[3] = 1.0f;
  composite.params.input_scale = 1.0f;
  composite.params.saturation = 0.5f;
  composite.params.accum_fade = 1.0f;
  plan.draws.push_back(composite);
  return plan;
}

}  // namespace tervalo
