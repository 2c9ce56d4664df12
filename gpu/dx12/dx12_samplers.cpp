// The sampler cache of the Direct3D 12 renderer: one sampler per distinct
// sampling description, in the shader-visible sampler heap.

#include <algorithm>

#include "gpu/dx12/dx12_samplers.h"
#include "gpu/dx12/dx12_state.h"
#include "settings/host_settings.h"

namespace tervalo {
namespace {

// The running hash is shifted into the result, so the order of calls matters: the same values
// folded in another order give another key.
uint64_t combine(uint64_t h, uint64_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

}  // namespace

Dx12SamplerDesc dx12_sampler_desc(const GeDrawState& state, uint32_t anisotropic_setting) {
  const uint32_t anisotropy = std::clamp<uint32_t>(anisotropic_setting, 1, 16);
  Dx12SamplerDesc desc;
  if (anisotropy >= 2 && state.mipmapped) {
    desc.filter = 0x55;
  } else {
    // Linear minification and magnification without mipmaps give 0x10 | 0x04 = 0x14. The mip bit
    // needs both flags, so mip_linear has no effect on a state that is not mipmapped.
    desc.filter = (state.min_linear ? 0x10 : 0) | (state.mag_linear ? 0x04 : 0) |
                  (state.mipmapped && state.mip_linear ? 0x01 : 0);
  }
  desc.address_u = state.clamp_s ? 3 : 1;
  desc.address_v = state.clamp_t ? 3 : 1;
  desc.address_w = 3;
  // The bias counts sixteenths of a level: -8 becomes -0.5.
  desc.lod_bias = static_cast<float>(state.level_bias) / 16.0f;
  desc.max_anisotropy = anisotropy;
  desc.comparison = 8;
  desc.min_lod = 0.0f;
  desc.max_lod = static_cast<float>(std::max<uint32_t>(1, state.max_level + 1));
  if (state.level_mode == 1) {
    desc.min_lod = desc.max_lod = static_cast<float>(state.constant_level);
  }
  return desc;
}

// The linear flags and mipmapped are not folded in by themselves, because they reach the
// description only through filter.
uint64_t dx12_sampler_key(const GeDrawState& state, uint32_t filter) {
  uint64_t h = filter;
  h = combine(h, state.clamp_s ? 1 : 0);
  h = combine(h, state.clamp_t ? 1 : 0);
  h = combine(h, state.level_mode);
  h = combine(h, static_cast<uint32_t>(state.level_bias));
  h = combine(h, state.constant_level);
  h = combine(h, state.max_level);
  return h;
}

// A hit returns the stored slot without touching the heap. With a full heap or no device the
// result is slot 0 and nothing is cached.
uint32_t Dx12GeState::sampler_slot(const GeDrawState& state) {
  const Dx12SamplerDesc desc =
      dx12_sampler_desc(state, host_settings().Rendering.AnisotropicFiltering);
  const uint64_t key = dx12_sampler_key(state, desc.filter);
  const auto found = sampler_map.find(key);
  if (found != sampler_map.end()) return found->second;
  if (next_sampler_slot >= kDx12SamplerCapacity || !device) return 0;
  const uint32_t slot = next_sampler_slot++;
  dx12_api()->create_sampler(device.get(), desc, sampler_handle(slot));
  sampler_map.emplace(key, slot);
  status.sampler_count = sampler_map.size() + 1;
  return slot;
}

// Shares the batches' cache, so a changed UpscaleFilter simply selects another slot. Clamping
// keeps filtering at the picture's edge from blending in the opposite edge.
uint32_t Dx12GeState::present_sampler() {
  GeDrawState state;
  const bool bilinear = host_settings().Display.UpscaleFilter == UpscaleFilter::Bilinear;
  state.min_linear = bilinear ? 1 : 0;
  state.mag_linear = bilinear ? 1 : 0;
  state.clamp_s = 1;
  state.clamp_t = 1;
  return sampler_slot(state);
}

// Linear whatever UpscaleFilter says, unlike present_sampler.
uint32_t Dx12GeState::cloud_sampler() {
  GeDrawState state;
  state.min_linear = 1;
  state.mag_linear = 1;
  state.clamp_s = 1;
  state.clamp_t = 1;
  return sampler_slot(state);
}

}  // namespace tervalo
